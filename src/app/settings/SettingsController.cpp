/*
 * Backs the settings screen: the account row, the global shortcut row, the start-at-login switch
 * and the cloud connection test. Its collaborators come from AppContext through attach, or through
 * the constructor, and their change signals are forwarded as the controller's own. Reads go to the
 * collaborators each time; only the status, the testing flag and the start-at-login state are kept
 * here. The connection test runs as a coroutine and reports back only if the controller still
 * exists.
 */
#include "SettingsController.h"

#include "AccountBackend.h"
#include "AppContext.h"
#include "AutostartEntry.h"
#include "core/Error.h"
#include "QuestionAnalysis.h"
#include "TavilTheme.h"
#include "platform/GlobalHotKeyManager.h"

#include <QCoreApplication>

// Collaborators stay null until attach() supplies them.
SettingsController::SettingsController(QObject *parent) : ScreenController(parent)
{}

SettingsController::SettingsController(AccountBackend *account, QuestionAnalysis *analysis, GlobalHotKeyManager *hotKey,
                                       QObject *parent) :
    ScreenController(parent)
{
    init(account, analysis, hotKey);
}

void SettingsController::attach(AppContext &app)
{
    init(app.account(), app.analysis(), app.hotKey());
}

// Any pointer may be null; each reader treats a missing collaborator as its default.
void SettingsController::init(AccountBackend *account, QuestionAnalysis *analysis, GlobalHotKeyManager *hotKey)
{
    m_account = account;
    m_analysis = analysis;
    m_hotKey = hotKey;
    if (m_account)
        connect(m_account, &AccountBackend::userChanged, this, &SettingsController::accountChanged);
    if (m_hotKey) {
        connect(m_hotKey, &GlobalHotKeyManager::stateChanged, this, &SettingsController::shortcutChanged);
        connect(m_hotKey, &GlobalHotKeyManager::triggerChanged, this, &SettingsController::shortcutChanged);
    }
    // The autostart entry is read once here and again after each change.
    m_startAtLogin = AutostartEntry::isEnabled();
}

HotKeyState SettingsController::hotKeyState() const
{
    // Without a manager (a test of other rows) the shortcut reads as the default.
    return m_hotKey ? m_hotKey->state() : HotKeyState::Unarmed;
}

// For example, Armed with an empty trigger reads "Ctrl+Shift+U", while Taken reads "Not set — how
// to set it" whatever the trigger.
QString SettingsController::shortcutText(HotKeyState state, const QString &trigger)
{
    if (state == HotKeyState::Taken || state == HotKeyState::Unavailable)
        return QStringLiteral("Not set — how to set it");
    return trigger.isEmpty() ? QStringLiteral("Ctrl+Shift+U") : trigger;
}

QString SettingsController::shortcutHelp(HotKeyState state)
{
    static const QString bindIt =
        QStringLiteral("Bind the command lernox --capture to a key in your desktop's "
                       "keyboard settings:\n"
                       "GNOME: Settings › Keyboard › Custom Shortcuts\n"
                       "KDE: System Settings › Shortcuts › Add Command\n"
                       "sway: bindsym Ctrl+Shift+u exec lernox --capture in ~/.config/sway/config");
    switch (state) {
    case HotKeyState::Taken: return QStringLiteral("Another program already holds Ctrl+Shift+U. ") + bindIt;
    case HotKeyState::Unavailable:
        return QStringLiteral("This desktop does not let Lernox hold a shortcut itself. ") + bindIt;
    case HotKeyState::Pending: return QStringLiteral("Waiting for the desktop to confirm the shortcut.");
    case HotKeyState::Unarmed:
    case HotKeyState::Armed: break;
    }
    // Unarmed and Armed share the default message.
    return QStringLiteral("This is a system-wide shortcut. Lernox can be in the background.");
}

QString SettingsController::shortcutText() const
{
    return shortcutText(hotKeyState(), m_hotKey ? m_hotKey->trigger() : QString());
}

// Only Taken and Unavailable count as unset, so Pending reads as set.
bool SettingsController::shortcutSet() const
{
    const HotKeyState state = hotKeyState();
    return state != HotKeyState::Taken && state != HotKeyState::Unavailable;
}

QString SettingsController::shortcutHelp() const
{
    return shortcutHelp(hotKeyState());
}

void SettingsController::setStartAtLogin(bool enabled)
{
    QString error;
    // The running executable's path is what the entry starts; on success any error text is
    // cleared.
    if (AutostartEntry::setEnabled(enabled, QCoreApplication::applicationFilePath(), &error))
        error.clear();
    // What the file says now, whether or not the change went through.
    m_startAtLogin = AutostartEntry::isEnabled();
    m_startAtLoginError = error;
    emit startAtLoginChanged();
}

// The test's success line starts with "Connected" and shows mint; anything else, an empty status
// included, shows warm.
QColor SettingsController::colorForStatus(const QString &status)
{
    return status.startsWith(QLatin1String("Connected")) ? TavilTheme::mint() : TavilTheme::warm();
}

QColor SettingsController::statusColor() const
{
    return colorForStatus(m_status);
}

QString SettingsController::accountText() const
{
    // A missing account backend reads the same as no signed-in user.
    const auto user = m_account ? m_account->user() : std::nullopt;
    return user ? user->email : QStringLiteral("No account");
}

bool SettingsController::canSignOut() const
{
    return m_account && m_account->user().has_value();
}

// Emits only on a real change, so repeated values cause no redraw.
void SettingsController::setStatus(const QString &v)
{
    if (v == m_status)
        return;
    m_status = v;
    emit statusChanged();
}

void SettingsController::setTesting(bool v)
{
    if (v == m_testing)
        return;
    m_testing = v;
    emit testingChanged();
}

void SettingsController::test()
{
    // Ignored while a test runs or when there is no analysis service.
    if (m_testing || !m_analysis)
        return;
    setTesting(true); // the previous status stays visible meanwhile
    // The returned task is not awaited; the coroutine finishes on its own.
    runTest(this, m_analysis);
}

// self is guarded because the controller may be destroyed while the test is awaited; only after
// the check are its setters called.
QCoro::Task<> SettingsController::runTest(QPointer<SettingsController> self, QuestionAnalysis *analysis)
{
    QString result;
    try {
        co_await analysis->testConnection();
        result = QStringLiteral("Connected to Lernox Cloud.");
    } catch (...) {
        // Any exception becomes the status text, so a failure shows as a message rather than
        // escaping.
        result = errorDescription(std::current_exception());
    }
    if (!self)
        co_return;
    self->setStatus(result);
    self->setTesting(false);
    emit self->testFinished();
}

void SettingsController::signOut()
{
    if (!canSignOut())
        return;
    // Sign-out never fails visibly; the account row follows the published user.
    [](AccountBackend *account) -> QCoro::Task<> { co_await account->signOut(); }(m_account);
}
