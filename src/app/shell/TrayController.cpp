/*
 * Decides what closing the last window does: with a tray it keeps the entry visible and shows the
 * background notice once per settings store, otherwise it asks to quit. The menu's Show and
 * Capture go to OutsideRequests with an empty activation token.
 */
#include "TrayController.h"

#include "AppWindows.h"
#include "OutsideRequests.h"
#include "TrayEntry.h"

#include <QSettings>
#include <memory>

namespace {

std::unique_ptr<QSettings> openSettings(const QString &file)
{
    if (file.isEmpty())
        return std::make_unique<QSettings>();
    return std::make_unique<QSettings>(file, QSettings::IniFormat);
}

} // namespace

TrayController::TrayController(TrayEntry *tray, AppWindows *windows, OutsideRequests *requests,
                               const QString &settingsFile, QObject *parent) :
    QObject(parent),
    m_tray(tray), m_settingsFile(settingsFile)
{
    if (windows)
        connect(windows, &AppWindows::lastWindowClosed, this, &TrayController::lastWindowClosed);
    if (m_tray) {
        connect(m_tray, &TrayEntry::quitRequested, this, &TrayController::quitRequested);
        if (requests) {
            connect(m_tray, &TrayEntry::showRequested, requests, [requests] { requests->show({}); });
            connect(m_tray, &TrayEntry::captureRequested, requests, [requests] { requests->capture({}); });
        }
    }
}

bool TrayController::start()
{
    if (!keepsRunning())
        return false;
    m_tray->setVisible(true);
    return true;
}

bool TrayController::keepsRunning() const
{
    // m_tray is a QPointer, so an entry destroyed elsewhere reads as null and makes this false
    // instead of being used.
    return m_tray && m_tray->isAvailable();
}

void TrayController::lastWindowClosed()
{
    // Asked now, not at start: a panel that came up after Lernox (a log-in start) counts.
    if (!keepsRunning()) {
        emit quitRequested();
        return;
    }
    if (!m_tray->isVisible())
        m_tray->setVisible(true);
    const auto settings = openSettings(m_settingsFile);
    // The flag is read before the message and set after it, so the notice appears on the first
    // such close per settings store and never again; a missing key reads as false.
    if (settings->value(noticeShownKey).toBool())
        return;
    m_tray->showMessage(noticeTitle(), noticeText());
    settings->setValue(noticeShownKey, true);
}
