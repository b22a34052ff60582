/*
 * Forwards the study-session sheet's fields to a StudySession and re-emits the session's changes
 * as its own changed signal, so every property is re-read. Both constructors end in init; the QML
 * one reaches it through attach once the app's services exist.
 */
#include "SessionSetupController.h"

#include "AppContext.h"
#include "StudySession.h"

SessionSetupController::SessionSetupController(QObject *parent) : ScreenController(parent)
{}

void SessionSetupController::attach(AppContext &app)
{
    init(app.session());
}

SessionSetupController::SessionSetupController(StudySession *session, QObject *parent) : ScreenController(parent)
{
    init(session);
}

void SessionSetupController::init(StudySession *session)
{
    m_session = session;
    // With no session the connection is skipped and every getter falls back to empty or false, yet
    // changed still fires.
    if (session)
        connect(session, &StudySession::changed, this, &SessionSetupController::changed);
    emit changed();
}

QString SessionSetupController::context() const
{
    return m_session ? m_session->context() : QString();
}

void SessionSetupController::setContext(const QString &v)
{
    if (m_session)
        m_session->setContext(v); // stored as typed, never trimmed
}

QString SessionSetupController::url() const
{
    return m_session ? m_session->url() : QString();
}

void SessionSetupController::setUrl(const QString &v)
{
    if (m_session)
        m_session->setUrl(v);
}

bool SessionSetupController::active() const
{
    return m_session && m_session->active();
}

bool SessionSetupController::canSave() const
{
    // Example: a context of "  \n" trims to empty, so Save stays off.
    return !context().trimmed().isEmpty();
}

QString SessionSetupController::saveTitle() const
{
    return active() ? QStringLiteral("Save") : QStringLiteral("Start session");
}

void SessionSetupController::save()
{
    // A blank context or a missing session leaves the sheet open; otherwise the session becomes
    // active and the sheet closes.
    if (!canSave() || !m_session)
        return;
    m_session->setActive(true);
    emit closeRequested();
}

void SessionSetupController::endSession()
{
    if (m_session)
        m_session->setActive(false);
    emit closeRequested();
}

void SessionSetupController::cancel()
{
    emit closeRequested();
}
