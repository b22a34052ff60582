/*
 * Backs the settings screen: the account's email, sign-out, and a connection test. The default
 * constructor takes the account and analysis services from AppServices::shared(), and userChanged
 * is re-emitted as accountChanged. test() marks testing and starts runTest. When the request ends,
 * runTest sets the status text, clears testing and emits testFinished, and statusColor follows
 * that text.
 */
#include "SettingsModel.h"

#include "AccountBackend.h"
#include "AppServices.h"
#include "ErrorText.h"
#include "QuestionAnalysis.h"
#include "TavilTheme.h"

SettingsModel::SettingsModel(QObject *parent) :
    SettingsModel(AppServices::shared().account, AppServices::shared().analysis, parent)
{}

SettingsModel::SettingsModel(AccountBackend *account, QuestionAnalysis *analysis, QObject *parent) :
    QObject(parent), m_account(account), m_analysis(analysis)
{
    if (m_account)
        connect(m_account, &AccountBackend::userChanged, this, &SettingsModel::accountChanged);
}

// A status starting with "Connected" is mint; any other text, empty included, is warm.
QColor SettingsModel::colorForStatus(const QString &status)
{
    return status.startsWith(QLatin1String("Connected")) ? TavilTheme::mint() : TavilTheme::warm();
}

QColor SettingsModel::statusColor() const
{
    return colorForStatus(m_status);
}

QString SettingsModel::accountText() const
{
    const auto user = m_account ? m_account->user() : std::nullopt;
    return user ? user->email : QStringLiteral("No account");
}

bool SettingsModel::canSignOut() const
{
    return m_account && m_account->user().has_value();
}

void SettingsModel::setStatus(const QString &v)
{
    if (v == m_status)
        return;
    m_status = v;
    emit statusChanged();
}

void SettingsModel::setTesting(bool v)
{
    if (v == m_testing)
        return;
    m_testing = v;
    emit testingChanged();
}

// Ignored while a test is already running or when no analysis service was given.
void SettingsModel::test()
{
    if (m_testing || !m_analysis)
        return;
    setTesting(true); // the previous status stays visible meanwhile
    runTest(this, m_analysis);
}

// Holds the model through a QPointer, so a model destroyed mid-request makes the result vanish.
// Any thrown error becomes the status through errorDescription.
QCoro::Task<> SettingsModel::runTest(QPointer<SettingsModel> self, QuestionAnalysis *analysis)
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

// The backend arrives as a parameter because a coroutine lambda's captures would live in the
// temporary closure that dies after the first suspension.
void SettingsModel::signOut()
{
    if (!canSignOut())
        return;
    // Sign-out never fails visibly; the account row follows the published user.
    [](AccountBackend *account) -> QCoro::Task<> { co_await account->signOut(); }(m_account);
}
