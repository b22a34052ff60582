/*
 * Backs the sign-in and create-account form. The setters store each field and signal its change.
 * canSubmit allows a submit only with a non-empty email, a password long enough and no request in
 * flight. submit then starts a coroutine on the account backend. When the call ends, the coroutine
 * shows any failure as the message, clears working and emits finished, but only while the model
 * still exists.
 */
#include "AccountGateModel.h"

#include "AccountBackend.h"
#include "AppServices.h"
#include "ErrorText.h"

#include <QTextBoundaryFinder>
#include <optional>

namespace {
// Characters as the student sees them (grapheme clusters), not UTF-16 units.
int characterCount(const QString &text)
{
    // Counts the grapheme boundaries after position 0, so an e followed by a combining accent
    // counts as 1 and an empty text counts as 0.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    while (finder.toNextBoundary() > 0)
        ++count;
    return count;
}
} // namespace

// Takes the backend from the shared services. If main has not set it, it stays null and submit
// does nothing.
AccountGateModel::AccountGateModel(QObject *parent) : AccountGateModel(AppServices::shared().account, parent)
{}

AccountGateModel::AccountGateModel(AccountBackend *account, QObject *parent) : QObject(parent), m_account(account)
{}

void AccountGateModel::setMode(int mode)
{
    // Any mode other than 0 is stored as 1, so only two values ever reach m_mode.
    mode = mode == 0 ? 0 : 1;
    if (mode == m_mode)
        return;
    m_mode = mode; // fields and message stay as typed
    emit modeChanged();
}

void AccountGateModel::setName(const QString &v)
{
    if (v == m_name)
        return;
    m_name = v;
    emit nameChanged();
}

void AccountGateModel::setEmail(const QString &v)
{
    if (v == m_email)
        return;
    m_email = v;
    emit emailChanged();
    // canSubmit depends on the email and the password, so both setters signal it; the name setter
    // does not.
    emit canSubmitChanged();
}

void AccountGateModel::setPassword(const QString &v)
{
    if (v == m_password)
        return;
    m_password = v;
    emit passwordChanged();
    emit canSubmitChanged();
}

bool AccountGateModel::canSubmit() const
{
    // Only emptiness of the email is checked; a blank email goes to the server.
    return !m_email.isEmpty() && characterCount(m_password) >= minimumPasswordLength && !m_working;
}

QString AccountGateModel::submitTitle() const
{
    return createMode() ? QStringLiteral("Create account") : QStringLiteral("Sign in");
}

void AccountGateModel::setWorking(bool v)
{
    if (v == m_working)
        return;
    m_working = v;
    emit workingChanged();
    emit canSubmitChanged();
}

void AccountGateModel::setMessage(const QString &v)
{
    if (v == m_message)
        return;
    m_message = v;
    emit messageChanged();
}

void AccountGateModel::submit()
{
    if (!canSubmit() || !m_account)
        return;
    // Setting working first turns canSubmit false, so a second submit is ignored until run clears
    // it.
    setWorking(true);
    setMessage(QString());
    // Name and email trimmed of white space and line breaks; the password exactly as typed.
    run(this, m_account, createMode(), m_name.trimmed(), m_email.trimmed(), m_password);
}

// self is a guarded pointer and the fields arrive as copies, so nothing the coroutine reads after
// its awaits belongs to a model that may have been deleted.
QCoro::Task<> AccountGateModel::run(QPointer<AccountGateModel> self, AccountBackend *account, bool create, QString name,
                                    QString email, QString password)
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
    // The model can be deleted while the request runs; its result is then dropped.
    if (!self)
        co_return;
    if (failure)
        self->setMessage(*failure);
    self->setWorking(false);
    emit self->finished();
}
