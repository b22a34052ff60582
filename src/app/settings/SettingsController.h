#pragma once

#include "ScreenController.h"

#include "AppContext.h"
#include "platform/HotKeyBackend.h"

#include <QColor>
#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

class AccountBackend;
class GlobalHotKeyManager;
class QuestionAnalysis;

// State of the settings window: the connection test, the signed-in account and sign-out,
// the capture shortcut as the desktop assigned it, and the start at log-in.
class SettingsController : public ScreenController {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString status READ status NOTIFY statusChanged)
    Q_PROPERTY(QColor statusColor READ statusColor NOTIFY statusChanged)
    Q_PROPERTY(bool testing READ testing NOTIFY testingChanged)
    Q_PROPERTY(QString accountText READ accountText NOTIFY accountChanged)
    Q_PROPERTY(bool canSignOut READ canSignOut NOTIFY accountChanged)
    Q_PROPERTY(QString shortcutText READ shortcutText NOTIFY shortcutChanged)
    Q_PROPERTY(bool shortcutSet READ shortcutSet NOTIFY shortcutChanged)
    Q_PROPERTY(QString shortcutHelp READ shortcutHelp NOTIFY shortcutChanged)
    Q_PROPERTY(bool startAtLogin READ startAtLogin WRITE setStartAtLogin NOTIFY startAtLoginChanged)
    Q_PROPERTY(QString startAtLoginError READ startAtLoginError NOTIFY startAtLoginChanged)

public:
    // From QML: the services arrive with `app`.
    explicit SettingsController(QObject *parent = nullptr);
    SettingsController(AccountBackend *account, QuestionAnalysis *analysis, GlobalHotKeyManager *hotKey = nullptr,
                       QObject *parent = nullptr);

    QString status() const { return m_status; }
    // Mint when the text begins with "Connected", warm otherwise: the colour follows the prefix only.
    QColor statusColor() const;
    static QColor colorForStatus(const QString &status);
    bool testing() const { return m_testing; }
    QString accountText() const;
    bool canSignOut() const;
    // The capture shortcut: what the desktop assigned ("Ctrl+Shift+U" until it says),
    // or "Not set — how to set it" where Lernox could not get one.
    QString shortcutText() const;
    bool shortcutSet() const;
    QString shortcutHelp() const;
    static QString shortcutText(HotKeyState state, const QString &trigger);
    static QString shortcutHelp(HotKeyState state);
    // The XDG autostart entry; a failed change keeps the old state and says why.
    bool startAtLogin() const { return m_startAtLogin; }
    void setStartAtLogin(bool enabled);
    QString startAtLoginError() const { return m_startAtLoginError; }

    Q_INVOKABLE void test();
    Q_INVOKABLE void signOut();

signals:
    void statusChanged();
    void testingChanged();
    void accountChanged();
    void testFinished();
    void shortcutChanged();
    void startAtLoginChanged();

protected:
    void attach(AppContext &app) override;

private:
    static QCoro::Task<> runTest(QPointer<SettingsController> self, QuestionAnalysis *analysis);
    void setStatus(const QString &v);
    void setTesting(bool v);
    void init(AccountBackend *account, QuestionAnalysis *analysis, GlobalHotKeyManager *hotKey);
    HotKeyState hotKeyState() const;
    AccountBackend *m_account = nullptr;
    QuestionAnalysis *m_analysis = nullptr;
    QPointer<GlobalHotKeyManager> m_hotKey;
    bool m_startAtLogin = false;
    QString m_startAtLoginError;
    QString m_status;
    bool m_testing = false;
};
