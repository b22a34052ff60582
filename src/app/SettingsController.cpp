/*
 * Backs the settings screen: the account's email, sign-out, and a connection test whose result
 * text and colour stay visible. Services come through the constructor or through attach(app), and
 * both paths go through init, which re-emits userChanged as accountChanged. test() sets testing
 * and starts runTest. When the request ends, runTest writes the status, clears testing and emits
 * testFinished.
 */
#include "SettingsController.h"

#include "AccountBackend.h"
#include "AppContext.h"
#include "core/Error.h"
#include "QuestionAnalysis.h"
#include "TavilTheme.h"

SettingsController::SettingsController(QObject *parent) : ScreenController(parent)
{}

SettingsController::SettingsController(AccountBackend *account, QuestionAnalysis *analysis, QObject *parent) :
    ScreenController(parent)
{
    init(account, analysis);
}

void SettingsController::attach(AppContext &app)
{
    init(app.account(), app.analysis());
}

// Shared by both wiring paths. A null account leaves the account row at "No account" with sign-out
// disabled.
void SettingsController::init(AccountBackend *account, QuestionAnalysis *analysis)
{
    m_account = account;
    m_analysis = analysis;
    if (m_account)
        connect(m_account, &AccountBackend::userChanged, this, &SettingsController::accountChanged);
}

// Any status starting with "Connected" is mint. Everything else, empty text included, is warm.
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
    const auto user = m_account ? m_account->user() : std::nullopt;
    return user ? user->email : QStringLiteral("No account");
}

bool SettingsController::canSignOut() const
{
    return m_account && m_account->user().has_value();
}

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

// A press while a test runs, or with no analysis service, does nothing.
void SettingsController::test()
{
    if (m_testing || !m_analysis)
        return;
    setTesting(true); // the previous status stays visible meanwhile
    runTest(this, m_analysis);
}

// Static, with a QPointer rather than this, so the controller may be destroyed while the request
// is in flight; its result is then dropped. Any exception becomes the status text through
// errorDescription.
QCoro::Task<> SettingsController::runTest(QPointer<SettingsController> self, QuestionAnalysis *analysis)
{
    QString result;
    try {
        co_await analysis->testConnection();
        result = QStringLiteral("Connected to Lernox Cloud.");
    } catch (...) {
        result = errorDescription(std::current_exception());
    }
    if (!self)
        co_return;
    self->setStatus(result);
    self->setTesting(false);
    emit self->testFinished();
}

// The lambda takes the backend as a parameter, not a capture, because a coroutine lambda's
// captures live in the temporary closure, which is gone once the first suspension returns.
void SettingsController::signOut()
{
    if (!canSignOut())
        return;
    // Sign-out never fails visibly; the account row follows the published user.
    [](AccountBackend *account) -> QCoro::Task<> { co_await account->signOut(); }(m_account);
}
