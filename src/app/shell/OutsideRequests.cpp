/*
 * Turns capture and show requests from outside the process into hot key manager calls, holding a
 * capture back while the account's session is being restored and running it once the account
 * reports that restoring is over.
 */
#include "OutsideRequests.h"

#include "AccountBackend.h"
#include "platform/GlobalHotKeyManager.h"

OutsideRequests::OutsideRequests(GlobalHotKeyManager *hotKey, AccountBackend *account, QObject *parent) :
    QObject(parent), m_hotKey(hotKey), m_account(account)
{
    if (m_account)
        connect(m_account, &AccountBackend::isRestoringSessionChanged, this, &OutsideRequests::accountKnown);
}

void OutsideRequests::capture(const QString &activationToken)
{
    if (!m_hotKey)
        return;
    if (m_account && m_account->isRestoringSession()) {
        // Several requests meanwhile are one capture of what the clipboard holds then.
        m_pendingCapture = activationToken;
        // The window is shown at once; only the capture waits. Example: tokens A then B while
        // restoring leave B for the single capture.
        m_hotKey->requestShow(activationToken);
        return;
    }
    m_hotKey->requestCapture(activationToken);
}

void OutsideRequests::show(const QString &activationToken)
{
    if (m_hotKey)
        m_hotKey->requestShow(activationToken);
}

void OutsideRequests::accountKnown()
{
    // Runs on each change of the restoring flag; with nothing pending, or while still restoring,
    // it waits for the next change.
    if (!m_pendingCapture || (m_account && m_account->isRestoringSession()))
        return;
    // Cleared before the call, so a repeated signal does not capture twice.
    const QString token = *std::exchange(m_pendingCapture, std::nullopt);
    m_hotKey->requestCapture(token);
}
