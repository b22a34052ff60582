#include "AccountGateController.h"

#include "AccountBackend.h"
#include "AppContext.h"
#include "core/Error.h"

#include <QTextBoundaryFinder>
#include <optional>

namespace {
// Characters as the student sees them (grapheme clusters), not UTF-16 units.
int characterCount(const QString &text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    while (finder.toNextBoundary() > 0)
        ++count;
    return count;
}
} // namespace

AccountGateController::AccountGateController(QObject *parent) : ScreenController(parent)
{}

AccountGateController::AccountGateController(AccountBackend *account, QObject *parent) :
    ScreenController(parent), m_account(account)
{}

void AccountGateController::attach(AppContext &app)
{
    m_account = app.account();
}

void AccountGateController::setMode(int mode)
{
    mode = mode == 0 ? 0 : 1;
    if (mode == m_mode)
        return;
    m_mode = mode; // the fields stay as typed
    emit modeChanged();
    // A failure of the other form ("Invalid credentials" after a sign-in) says nothing about this one.
    if (!m_message.isEmpty()) {
        m_message.clear();
        emit messageChanged();
    }
}

void AccountGateController::setName(const QString &v)
{
    if (v == m_name)
        return;
    m_name = v;
    emit nameChanged();
}

void AccountGateController::setEmail(const QString &v)
{
    if (v == m_email)
        return;
    m_email = v;
    emit emailChanged();
    emit canSubmitChanged();
}

void AccountGateController::setPassword(const QString &v)
{
    if (v == m_password)
        return;
    m_password = v;
    emit passwordChanged();
    emit canSubmitChanged();
}

bool AccountGateController::canSubmit() const
{
    // Only emptiness of the email is checked; a blank email goes to the server.
    return !m_email.isEmpty() && characterCount(m_password) >= minimumPasswordLength && !m_working;
}

QString AccountGateController::submitTitle() const
{
    return createMode() ? QStringLiteral("Create account") : QStringLiteral("Sign in");
}

void AccountGateController::setWorking(bool v)
{
    if (v == m_working)
        return;
    m_working = v;
    emit workingChanged();
    emit canSubmitChanged();
}

void AccountGateController::setMessage(const QString &v)
{
    if (v == m_message)
        return;
    m_message = v;
    emit messageChanged();
}

void AccountGateController::submit()
{
    if (!canSubmit() || !m_account)
        return;
    setWorking(true);
    setMessage(QString());
    // Name and email trimmed of white space and line breaks; the password exactly as typed.
    run(this, m_account, createMode(), m_name.trimmed(), m_email.trimmed(), m_password);
}

QCoro::Task<> AccountGateController::run(QPointer<AccountGateController> self, AccountBackend *account, bool create,
                                         QString name, QString email, QString password)
{
    std::optional<QString> failure;
    try {
        if (create)
            co_await account->createAccount(name, email, password);
        else
            co_await account->signIn(email, password);
    } catch (...) {
        failure = errorDescription(std::current_exception());
    }
    if (!self)
        co_return;
    if (failure)
        self->setMessage(*failure);
    self->setWorking(false);
    emit self->finished();
}
