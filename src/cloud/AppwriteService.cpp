/*
 * Keeps the signed-in user in step with the session held by the client and the session store, and
 * turns each cloud operation into one execution of the configured function. Each operation builds
 * a map of members and calls execute<T>, which sends it through executeRaw and decodes the typed
 * reply from the execution's body. The session methods share the client's held session with the
 * store: restoreSession loads it at start-up, signIn saves it, and signOut or a 401 on restore
 * removes it. restoreSession guards against the service being destroyed while it is suspended.
 */
#include "AppwriteService.h"

#include "core/Base64.h"

#include <QJsonArray>
#include <QPointer>
#include <QTimer>
#include <cmath>

AppwriteService::AppwriteService(QUrl endpoint, QString project, QString functionId,
                                 std::shared_ptr<net::HttpTransport> transport,
                                 std::shared_ptr<SessionStore> sessionStore, QObject *parent) :
    QObject(parent),
    m_client(std::move(endpoint), std::move(project), std::move(transport)), m_functionId(std::move(functionId)),
    m_sessionStore(std::move(sessionStore))
{
    // The returned task is not kept; restoreSession runs on by itself and updates the properties
    // when it finishes.
    QTimer::singleShot(0, this, [this] { restoreSession(); });
}

void AppwriteService::setUser(std::optional<LernoxUser> user)
{
    // Emits userChanged only on a real change, which also drives the signedIn property, since both
    // share that signal.
    if (m_user == user)
        return;
    m_user = std::move(user);
    emit userChanged();
}

QCoro::Task<> AppwriteService::restoreSession()
{
    // The service may be destroyed while this coroutine is suspended, so the guard is checked
    // after each co_await before any member is touched.
    QPointer<AppwriteService> self(this);
    std::optional<LernoxUser> restored;
    bool sessionGone = false;
    try {
        std::optional<SessionCredential> stored = co_await m_sessionStore->load();
        if (!self)
            co_return;
        if (stored) {
            // getAccount sends the held session, so it must be set before the call; a 401 answer
            // then means the stored session is no longer valid.
            m_client.setSession(stored);
            const AppwriteAccount account = co_await m_client.getAccount();
            restored = LernoxUser::fromAccount(account.id, account.email, account.name, account.labels);
        }
    } catch (const AppwriteError &error) {
        // 401: the stored session is gone (expired, deleted elsewhere). Other failures
        // (offline, server trouble) keep it for the next start.
        sessionGone = error.status() == 401;
    } catch (...) {}
    if (!self)
        co_return;
    // Only a 401 clears the session in both places. Example: a 503 answer or a transport error
    // keeps the stored session and leaves the user signed out until the next start.
    if (sessionGone) {
        m_client.setSession(std::nullopt);
        co_await m_sessionStore->remove();
        if (!self)
            co_return;
    }
    // Reached on every path the guards allow, so the restoring flag always drops to false; without
    // a stored session, restored is empty and the user stays signed out.
    setUser(restored);
    m_isRestoringSession = false;
    emit isRestoringSessionChanged();
}

QCoro::Task<> AppwriteService::signIn(QString email, QString password)
{
    // From here on the client holds the new session, so the getAccount below runs as that user;
    // the session is stored before the account is read.
    const SessionCredential credential = co_await m_client.createEmailPasswordSession(email, password);
    co_await m_sessionStore->save(credential);
    const AppwriteAccount account = co_await m_client.getAccount();
    setUser(LernoxUser::fromAccount(account.id, account.email, account.name, account.labels));
}

QCoro::Task<> AppwriteService::createAccount(QString name, QString email, QString password)
{
    // The ID is made locally in Appwrite's unique-ID form; creating the account does not sign in,
    // so a sign-in with the same credentials follows.
    co_await m_client.createAccount(appwriteUniqueId(), email, password, name);
    co_await signIn(email, password);
}

QCoro::Task<> AppwriteService::signOut()
{
    try {
        co_await m_client.deleteCurrentSession();
    } catch (...) {
        // Offline or already expired: signing out still happens locally.
    }
    // Cleared even when the server call failed, so no trace of the session stays in the client,
    // the store or the user.
    m_client.setSession(std::nullopt);
    co_await m_sessionStore->remove();
    setUser(std::nullopt);
}

QCoro::Task<std::pair<int, QByteArray>> AppwriteService::executeRaw(QString action, QVariantMap body)
{
    // Inserted after the caller's members, so it replaces any "action" member already in body.
    body.insert(QStringLiteral("action"), action);
    // JSON has no NaN or infinity, so such a top-level number stops the call here, naming its
    // member, before any request is sent.
    for (auto it = body.cbegin(); it != body.cend(); ++it) {
        const QVariant &value = it.value();
        if (value.typeId() == QMetaType::Double && !std::isfinite(value.toDouble()))
            throw CloudEncodingError(QStringLiteral("\"%1\" is not a finite number").arg(it.key()));
    }
    const QByteArray json = QJsonDocument(QJsonObject::fromVariantMap(body)).toJson(QJsonDocument::Compact);
    // A byte sequence that is not valid UTF-8 stops the call instead of being silently replaced.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = utf8(json);
    if (utf8.hasError())
        throw LernoxCloudError::invalidResponse();

    const AppwriteExecution execution = co_await m_client.createExecution(m_functionId, text);
    // The body is turned back into UTF-8 bytes for the decoder; the status is kept so execute can
    // tell success from failure.
    co_return std::pair{execution.responseStatusCode, execution.responseBody.toUtf8()};
}

// ---------------------------------------------------------------- operations
// (Request maps are built before the co_await: GCC 12 miscompiles braced QStringLiteral
// initialisers inside a co_await expression.)

namespace {

// Builds a request map from Latin-1 keys; if a key repeats, its last value wins.
QVariantMap members(std::initializer_list<std::pair<const char *, QVariant>> list)
{
    QVariantMap map;
    for (const auto &[key, value] : list)
        map.insert(QString::fromLatin1(key), value);
    return map;
}

} // namespace

QCoro::Task<QList<double>> AppwriteService::embedding(QString text, QString inputType)
{
    QVariantMap body = members({{"text", text}, {"inputType", inputType}});
    const auto reply = co_await execute<EmbeddingResponse>(QStringLiteral("embedding"), std::move(body));
    co_return reply.embedding;
}

QCoro::Task<QList<GlobalBankQuestion>> AppwriteService::globalBank(QString query, int count)
{
    QVariantMap body = members({{"query", query}, {"count", count}});
    const auto reply = co_await execute<GlobalQuizResponse>(QStringLiteral("globalBank"), std::move(body));
    co_return reply.questions;
}

QCoro::Task<QList<GlobalBankQuestion>> AppwriteService::globalQuiz(QString query, int count, QStringList excludingIDs)
{
    QVariantMap body = members({{"query", query}, {"count", count}, {"excludingIDs", excludingIDs}});
    const auto reply = co_await execute<GlobalQuizResponse>(QStringLiteral("globalQuiz"), std::move(body));
    co_return reply.questions;
}

QCoro::Task<QuestionSubmission> AppwriteService::submitQuestion(std::optional<QByteArray> imageData, QString note,
                                                                QString context, QString sourceURL, int trouble,
                                                                double durationSeconds)
{
    // Checked before any network use; the image then travels as Base64 text inside the JSON body.
    if (!imageData)
        throw LernoxCloudError::server(QStringLiteral("A question image is required."));
    QVariantMap body = members({{"imageBase64", QString::fromLatin1(imageData->toBase64())},
                                {"note", note},
                                {"context", context},
                                {"sourceURL", sourceURL},
                                {"trouble", trouble},
                                {"durationSeconds", durationSeconds}});
    co_return co_await execute<QuestionSubmission>(QStringLiteral("submitQuestion"), std::move(body));
}

QCoro::Task<QByteArray> AppwriteService::globalQuestionImage(QString questionID)
{
    QVariantMap body = members({{"questionID", questionID}});
    const auto reply = co_await execute<ImageResponse>(QStringLiteral("globalQuestionImage"), std::move(body));
    // toLatin1 turns characters outside Latin-1 into '?', which the strict decoder refuses too.
    const auto bytes = strictBase64Decode(reply.imageBase64.toLatin1());
    // Malformed Base64 counts as an unreadable reply.
    if (!bytes)
        throw LernoxCloudError::invalidResponse();
    co_return *bytes;
}

QCoro::Task<AnswerGrade> AppwriteService::gradeAnswer(QString questionID, QString answer, double durationSeconds,
                                                      int trouble)
{
    QVariantMap body = members(
        {{"questionID", questionID}, {"answer", answer}, {"durationSeconds", durationSeconds}, {"trouble", trouble}});
    co_return co_await execute<AnswerGrade>(QStringLiteral("gradeAnswer"), std::move(body));
}

QCoro::Task<AdminOverview> AppwriteService::adminOverview()
{
    co_return co_await execute<AdminOverview>(QStringLiteral("adminOverview"), QVariantMap());
}

QCoro::Task<> AppwriteService::ping()
{
    co_await execute<ProbeResponse>(QStringLiteral("ping"), QVariantMap());
}
