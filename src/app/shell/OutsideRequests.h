#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <optional>

class AccountBackend;
class GlobalHotKeyManager;

// Requests from outside the windows (a later `lernox --capture` or `--show` over the
// session bus, this start's own command line, the tray's menu), routed to the hot-key
// manager. Only a signed-in window takes a capture, so one that comes while the account
// is still being restored brings the window forward at once and captures when the
// account is known.
class OutsideRequests : public QObject {
    Q_OBJECT
public:
    OutsideRequests(GlobalHotKeyManager *hotKey, AccountBackend *account, QObject *parent = nullptr);

    void capture(const QString &activationToken);
    void show(const QString &activationToken);
    bool isCapturePending() const { return m_pendingCapture.has_value(); }

private:
    void accountKnown();

    GlobalHotKeyManager *m_hotKey;
    QPointer<AccountBackend> m_account;
    std::optional<QString> m_pendingCapture; // the token of the capture waiting for the account
};
