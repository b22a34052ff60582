/*
 * Serves an Appwrite-style HTTP surface: account creation and lookup, email sessions, and
 * synchronous executions of one in-process function. respond wraps route, turns store failures and
 * other exceptions into error replies, and logs one line per request. route matches the path,
 * checks the project, resolves the caller from the session token and then dispatches to a handler.
 * Store reads and writes go through m_work, and password hashing goes to the m_hashing pool, so
 * none of them block the calling thread. Rate-limited handlers copy the limit headers onto every
 * reply they return.
 */
#include "AppwriteApi.h"

#include "AppwriteFormat.h"
#include "SessionCookies.h"
#include "CloudLog.h"

#include <QCoroFuture>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QUrlQuery>
#include <QtConcurrent>

namespace cloud {

namespace {

const QByteArray jsonType = "application/json; charset=UTF-8";

QPair<QByteArray, QByteArray> header(const QByteArray &name, const QByteArray &value)
{
    return {name, value};
}

net::HttpResponse jsonResponse(int status, const QJsonObject &object)
{
    net::HttpResponse response;
    response.status = status;
    response.headers.append(header("Content-Type", jsonType));
    response.body = phpJson(object);
    return response;
}

net::HttpResponse invalidParam(const QString &param, const QString &text)
{
    // Gives the Appwrite message form, for example "Invalid `email` param: Value must be a valid
    // email address".
    return appwriteError(400, QStringLiteral("general_argument_invalid"),
                         QStringLiteral("Invalid `%1` param: %2").arg(param, text));
}

net::HttpResponse missingParam(const QString &param)
{
    return appwriteError(400, QStringLiteral("general_argument_invalid"),
                         QStringLiteral("Param \"%1\" is not optional.").arg(param));
}

// Every answer of a rate-limited route carries the limit's headers.
auto carrying(net::Headers headers)
{
    // The headers are moved into the closure once. Each call appends them to the response it
    // receives, so one withRate value covers every later return of a handler.
    return [headers = std::move(headers)](net::HttpResponse response) {
        response.headers.append(headers);
        return response;
    };
}

net::HttpResponse userExists()
{
    return appwriteError(409, QStringLiteral("user_already_exists"),
                         QStringLiteral("A user with the same id, email, or phone already exists in this project."));
}

net::HttpResponse unauthorizedScope()
{
    return appwriteError(401, QStringLiteral("general_unauthorized_scope"),
                         QStringLiteral("User (role: guests) missing scope (account)"));
}

// Whether path is prefix, one non-empty segment without '/', then suffix; sets the segment.
bool pathSegment(QStringView path, QStringView prefix, QStringView suffix, QString *segment)
{
    // The size test requires a segment of at least one character. With prefix "/v1/functions/" and
    // suffix "/executions", "/v1/functions/abc/executions" yields "abc".
    // "/v1/functions//executions" fails the size test, and "/v1/functions/a/b/executions" fails
    // the slash test.
    if (path.size() <= prefix.size() + suffix.size() || !path.startsWith(prefix) || !path.endsWith(suffix))
        return false;
    const QStringView middle = path.sliced(prefix.size(), path.size() - prefix.size() - suffix.size());
    if (middle.contains(u'/'))
        return false;
    *segment = middle.toString();
    return true;
}

QJsonObject bodyParams(const net::ServerRequest &request)
{
    // Invalid JSON and non-object JSON both give an empty object, so handlers report the missing
    // params rather than a parse error.
    const QJsonDocument document = QJsonDocument::fromJson(request.body);
    return document.isObject() ? document.object() : QJsonObject();
}

} // namespace

net::HttpResponse appwriteError(int status, const QString &type, const QString &message)
{
    // The "code" field repeats the HTTP status, and "version" is the fixed appwriteVersion string.
    net::HttpResponse response = jsonResponse(status,
                                              QJsonObject{
                                                  {QStringLiteral("message"), message},
                                                  {QStringLiteral("code"), status},
                                                  {QStringLiteral("type"), type},
                                                  {QStringLiteral("version"), QString::fromLatin1(appwriteVersion)},
                                              });
    // Error replies tell clients and proxies not to cache them.
    response.headers.append(header("Cache-Control", "no-cache, no-store, must-revalidate"));
    return response;
}

AppwriteApi::AppwriteApi(CloudStore &store, TavilFunction &function, PasswordHasher hasher, Clock clock,
                         AppwriteConfig config) :
    m_store(store),
    m_function(function), m_hasher(hasher), m_clock(std::move(clock)), m_config(std::move(config)),
    m_work(function.storeWork()), m_limiter(store), m_cookies(m_config.projectId, m_config.secureCookies)
{
    // The hashing pool has at least one thread, even when the ideal thread count comes out lower.
    m_hashing.setMaxThreadCount(std::max(1, QThread::idealThreadCount()));
    // This hash of a random value, which no real password matches, is verified in createSession
    // when the email is unknown. The reply then costs a password check either way.
    m_dummyHash = m_hasher.hash(randomHex(16));
}

net::ServerHandler AppwriteApi::handler()
{
    // finish is false here, so response.finish is left for the server to run where the answer is
    // sent.
    return [this](net::ServerRequest request) { return respond(std::move(request), false); };
}

net::ServerPreparer AppwriteApi::preparer()
{
    // The execution's JSON is read where the request arrived.
    return [](net::ServerRequest &request) {
        // Only requests shaped like executions are parsed early. createExecution still parses the
        // body itself when nothing was prepared.
        if (request.method == "POST" && request.path.endsWith("/executions"))
            request.prepared = QJsonDocument::fromJson(request.body);
    };
}

QCoro::Task<net::HttpResponse> AppwriteApi::handle(net::ServerRequest request)
{
    // In-process callers get the finished response, with the body already written by the finish
    // step.
    auto task = respond(std::move(request), true);
    co_return co_await task;
}

QByteArray AppwriteApi::sessionToken(const QString &userId, const QByteArray &secret)
{
    // Base64 of the JSON object {id, secret}. identify decodes it the same way, and only a SHA-256
    // of the secret is ever compared with the store.
    const QJsonObject object{{QStringLiteral("id"), userId}, {QStringLiteral("secret"), QString::fromLatin1(secret)}};
    return phpJson(object).toBase64();
}

QCoro::Task<net::HttpResponse> AppwriteApi::respond(net::ServerRequest request, bool finish)
{
    QElapsedTimer timer;
    timer.start();
    const QByteArray method = request.method;
    const QByteArray path = request.path;
    const QString peer = clientAddress(request);
    net::HttpResponse response;
    try {
        // GCC 12 destroys temporaries of a co_await full-expression twice: build tasks
        // in their own statement.
        auto task = route(std::move(request));
        response = co_await task;
    } catch (const StoreUnavailableError &error) {
        // Nothing of the request was saved: the client may send it again shortly.
        qWarning("storage unavailable on %s %s: %s", method.constData(), path.constData(), error.what());
        // Only the storage-unavailable case gets 503 with Retry-After. Other store errors and
        // exceptions become a plain 500 without detail.
        response =
            appwriteError(503, QStringLiteral("general_server_error"),
                          QStringLiteral("Lernox Cloud could not reach its storage. Please try again in a moment."));
        response.headers.append(header("Retry-After", QByteArray::number(m_retryAfterSeconds)));
    } catch (const StoreError &error) {
        qWarning("storage failure on %s %s: %s", method.constData(), path.constData(), error.what());
        response = appwriteError(500, QStringLiteral("general_unknown"), QStringLiteral("Server Error"));
    } catch (const std::exception &error) {
        qWarning("failure on %s %s: %s", method.constData(), path.constData(), error.what());
        response = appwriteError(500, QStringLiteral("general_unknown"), QStringLiteral("Server Error"));
    }
    // std::exchange empties response.finish before calling it, so the body writer runs at most
    // once.
    if (finish && response.finish)
        std::exchange(response.finish, {})(response);
    if (m_config.logRequests) { // never the query, headers or body: they can carry secrets
        QByteArray line = peer.toUtf8();
        // The extra 32 bytes cover the separators, the status, the elapsed milliseconds and "ms".
        line.reserve(line.size() + method.size() + path.size() + 32);
        line += ' ';
        line += method;
        line += ' ';
        line += path;
        line += ' ';
        line += QByteArray::number(response.status);
        line += ' ';
        line += QByteArray::number(timer.elapsed());
        line += "ms";
        logInfo(line);
    }
    co_return response;
}

QCoro::Task<net::HttpResponse> AppwriteApi::route(net::ServerRequest request)
{
    const QString path = QString::fromUtf8(request.path);
    const QByteArray method = request.method;

    enum class Route { None, CreateAccount, GetAccount, CreateSession, DeleteSession, Execute };
    Route routeKind = Route::None;
    QString argument;
    // Both session-creation paths lead to the same handler. For deletion the empty suffix accepts
    // any single segment after "/v1/account/sessions/", including "current".
    if (path == QLatin1String("/v1/account") && method == "POST")
        routeKind = Route::CreateAccount;
    else if (path == QLatin1String("/v1/account") && method == "GET")
        routeKind = Route::GetAccount;
    else if ((path == QLatin1String("/v1/account/sessions/email") || path == QLatin1String("/v1/account/sessions")) &&
             method == "POST")
        routeKind = Route::CreateSession;
    else if (method == "DELETE" && pathSegment(path, u"/v1/account/sessions/", u"", &argument))
        routeKind = Route::DeleteSession;
    else if (method == "POST" && pathSegment(path, u"/v1/functions/", u"/executions", &argument))
        routeKind = Route::Execute;
    // An unknown route gets 404 before the project is checked, so it never sees the project errors
    // below.
    if (routeKind == Route::None)
        co_return appwriteError(404, QStringLiteral("general_route_not_found"), QStringLiteral("Not Found"));

    // The header wins. The "project" query parameter is read only when the header is absent or
    // empty.
    QByteArray project = request.header("X-Appwrite-Project");
    if (project.isEmpty())
        project = QUrlQuery(QString::fromUtf8(request.query)).queryItemValue(QStringLiteral("project")).toUtf8();
    if (project.isEmpty())
        co_return appwriteError(401, QStringLiteral("general_access_forbidden"),
                                QStringLiteral("No Appwrite project was specified. Please specify your project ID when "
                                               "initializing your Appwrite SDK."));
    if (QString::fromUtf8(project) != m_config.projectId)
        co_return appwriteError(
            404, QStringLiteral("project_not_found"),
            QStringLiteral("Project with the requested ID could not be found. Please check the value "
                           "of the X-Appwrite-Project header to ensure the correct project ID is being "
                           "used."));

    // The caller is resolved for every route, CreateAccount included. A blocked user with a live
    // session is therefore refused on every route before its handler runs.
    auto identifying = identify(sessionTokenOf(request));
    const Caller caller = co_await identifying;
    if (caller.user && !caller.user->status)
        co_return appwriteError(401, QStringLiteral("user_blocked"),
                                QStringLiteral("The current user has been blocked."));

    switch (routeKind) {
    case Route::CreateAccount: {
        auto task = createAccount(std::move(request));
        co_return co_await task;
    }
    case Route::GetAccount: co_return getAccount(caller);
    case Route::CreateSession: {
        auto task = createSession(std::move(request), caller);
        co_return co_await task;
    }
    case Route::DeleteSession: {
        auto task = deleteSession(std::move(request), caller, argument);
        co_return co_await task;
    }
    case Route::Execute: {
        auto task = createExecution(std::move(request), caller, argument);
        co_return co_await task;
    }
    // This case is never reached, because None already returned above. The final 404 only keeps
    // every path returning a value.
    case Route::None: break;
    }
    co_return appwriteError(404, QStringLiteral("general_route_not_found"), QStringLiteral("Not Found"));
}

QString AppwriteApi::clientAddress(const net::ServerRequest &request) const
{
    // X-Forwarded-For is honoured only from a listed proxy. For other peers the socket address
    // stands.
    if (!m_config.trustedProxies.contains(request.peer))
        return request.peer.toString();
    // The proxy appends the address it saw; anything before that came from the client.
    const QList<QByteArray> forwarded = request.header("X-Forwarded-For").split(',');
    QHostAddress client;
    if (!client.setAddress(QString::fromLatin1(forwarded.last().trimmed())))
        return request.peer.toString();
    return client.toString();
}

QByteArray AppwriteApi::sessionTokenOf(const net::ServerRequest &request) const
{
    // Precedence: the session cookie, then the X-Appwrite-Session header, then the cookie helper's
    // fallback header. The first non-empty one wins.
    QByteArray token = m_cookies.fromCookies(request);
    if (token.isEmpty())
        token = request.header("X-Appwrite-Session");
    if (token.isEmpty())
        token = m_cookies.fromFallbackHeader(request);
    return token;
}

QCoro::Task<AppwriteApi::Caller> AppwriteApi::identify(QByteArray token)
{
    // Empty or oversized tokens make the caller a guest without decoding.
    if (token.isEmpty() || token.size() > 4096)
        co_return Caller{};
    // What a token names depends on the token alone: worked out once per token.
    auto named = m_tokens.constFind(token);
    if (named == m_tokens.cend()) {
        const auto decoded = QByteArray::fromBase64Encoding(token, QByteArray::AbortOnBase64DecodingErrors);
        // Tokens that are not valid base64 make a guest, and they are not cached.
        if (!decoded)
            co_return Caller{};
        const QJsonObject object = QJsonDocument::fromJson(decoded.decoded).object();
        const QString id = object.value(QStringLiteral("id")).toString();
        const QByteArray secret = object.value(QStringLiteral("secret")).toString().toLatin1();
        if (id.isEmpty() || secret.isEmpty())
            co_return Caller{};
        // At 10,000 entries the whole cache is dropped rather than trimmed, so later tokens are
        // decoded and hashed again.
        if (m_tokens.size() >= 10'000)
            m_tokens.clear();
        named = m_tokens.insert(token, {id, sha256Hex(secret)});
    }
    const QString userId = named->first;
    const QByteArray secretHash = named->second;
    // Most requests find their session in memory; the others wait for the store, off this thread.
    std::optional<std::optional<std::pair<SessionRow, UserRow>>> known =
        m_store.knownSessionWithUser(userId, secretHash);
    if (!known) {
        auto reading =
            m_work.lookup([this, userId, secretHash] { return m_store.sessionWithUser(userId, secretHash); });
        known.emplace(co_await reading);
    }
    std::optional<std::pair<SessionRow, UserRow>> &found = *known;
    // Anything that does not match, expired included, is a guest.
    if (!found || found->first.expire <= m_clock())
        co_return Caller{};
    co_return Caller{std::move(found->second), std::move(found->first)};
}

QCoro::Task<bool> AppwriteApi::rateLimited(QString key, int limit, net::HttpResponse *response)
{
    const QDateTime now = m_clock();
    // Counting runs through m_work like the store calls, and each key's count starts with the
    // route name. Account creation, email sessions and deletion therefore never share a counter.
    auto counting = m_work.run([this, key, limit, now] { return m_limiter.hit(key, limit, now); });
    const RateLimiter::Verdict verdict = co_await counting;
    const net::Headers headers = {
        {"X-RateLimit-Limit", QByteArray::number(verdict.limit)},
        {"X-RateLimit-Remaining", QByteArray::number(verdict.remaining)},
        {"X-RateLimit-Reset", QByteArray::number(verdict.reset)},
    };
    // On refusal the response becomes a 429. In both cases it gets the limit headers, so an
    // allowed request leaves only headers there for carrying to copy. The return value is true
    // when refused.
    if (!verdict.allowed) {
        *response =
            appwriteError(429, QStringLiteral("general_rate_limit_exceeded"),
                          QStringLiteral("Rate limit for the current endpoint has been exceeded. Please try again "
                                         "after some time."));
    }
    response->headers.append(headers);
    co_return !verdict.allowed;
}

QJsonObject AppwriteApi::accountJson(const UserRow &user) const
{
    // The target id comes from the first 20 hex characters of SHA-256 over the user id plus
    // "#email". It stays the same for a user without being stored.
    const QString targetId = QString::fromLatin1(sha256Hex(user.id.toUtf8() + "#email").left(20));
    const QJsonObject target{
        {QStringLiteral("$id"), targetId},
        {QStringLiteral("$createdAt"), appwriteDate(user.createdAt)},
        {QStringLiteral("$updatedAt"), appwriteDate(user.createdAt)},
        {QStringLiteral("name"), QString()},
        {QStringLiteral("userId"), user.id},
        {QStringLiteral("providerId"), QJsonValue(QJsonValue::Null)},
        {QStringLiteral("providerType"), QStringLiteral("email")},
        {QStringLiteral("identifier"), user.email},
        {QStringLiteral("expired"), false},
    };
    return QJsonObject{
        {QStringLiteral("$id"), user.id},
        {QStringLiteral("$createdAt"), appwriteDate(user.createdAt)},
        {QStringLiteral("$updatedAt"), appwriteDate(user.updatedAt)},
        {QStringLiteral("name"), user.name},
        {QStringLiteral("registration"), appwriteDate(user.createdAt)},
        {QStringLiteral("status"), user.status},
        {QStringLiteral("labels"), QJsonArray::fromStringList(user.labels)},
        {QStringLiteral("passwordUpdate"), appwriteDate(user.passwordUpdatedAt)},
        {QStringLiteral("email"), user.email},
        {QStringLiteral("phone"), QString()},
        {QStringLiteral("emailVerification"), false},
        {QStringLiteral("phoneVerification"), false},
        {QStringLiteral("mfa"), false},
        {QStringLiteral("prefs"), QJsonObject()},
        {QStringLiteral("targets"), QJsonArray{target}},
        {QStringLiteral("accessedAt"), appwriteDate(user.accessedAt)},
    };
}

QCoro::Task<net::HttpResponse> AppwriteApi::createAccount(net::ServerRequest request)
{
    net::HttpResponse limited;
    // The limit is checked before any validation, so malformed attempts from one address count
    // toward its 10 per window too.
    auto limiting = rateLimited(QStringLiteral("account.create|") + clientAddress(request), 10, &limited);
    if (co_await limiting)
        co_return limited;
    const auto withRate = carrying(limited.headers);

    const QJsonObject params = bodyParams(request);
    // An absent param and a JSON null are both reported as missing. Other wrong types are reported
    // by the checks that follow.
    for (const char *name : {"userId", "email", "password"})
        if (!params.contains(QLatin1String(name)) || params.value(QLatin1String(name)).isNull())
            co_return withRate(missingParam(QLatin1String(name)));
    const QJsonValue userIdValue = params.value(QStringLiteral("userId"));
    QString userId = userIdValue.toString();
    if (!userIdValue.isString() || (userId != QLatin1String("unique()") && !isValidCustomId(userId)))
        co_return withRate(
            invalidParam(QStringLiteral("userId"),
                         QStringLiteral("Parameter must contain at most 36 chars. Valid chars are a-z, A-Z, "
                                        "0-9, period, hyphen, and underscore. Can't start with a special char")));
    const QJsonValue emailValue = params.value(QStringLiteral("email"));
    if (!emailValue.isString() || !isValidEmail(emailValue.toString()))
        co_return withRate(
            invalidParam(QStringLiteral("email"), QStringLiteral("Value must be a valid email address")));
    const QJsonValue passwordValue = params.value(QStringLiteral("password"));
    // The length is counted in UTF-8 bytes. "éééé" is four characters but eight bytes, so it
    // passes the minimum of 8.
    const QByteArray password = passwordValue.toString().toUtf8();
    if (!passwordValue.isString() || password.size() < 8 || password.size() > 256)
        co_return withRate(
            invalidParam(QStringLiteral("password"),
                         QStringLiteral("Password must be between 8 and 265 characters long, and should not "
                                        "be one of the commonly used password.")));
    const QJsonValue nameValue = params.value(QStringLiteral("name"));
    // An absent or null name is accepted and stored as an empty string, since toString of either
    // gives "".
    if (!nameValue.isUndefined() && !nameValue.isNull() &&
        (!nameValue.isString() || !isValidName(nameValue.toString())))
        co_return withRate(invalidParam(QStringLiteral("name"),
                                        QStringLiteral("Value must be a valid string and no longer than 128 chars")));

    const QDateTime now = m_clock();
    if (userId == QLatin1String("unique()"))
        userId = uniqueId(now);
    // The email is lowercased before the existence check and before storage, so addresses
    // differing only in case collide.
    const QString email = emailValue.toString().toLower();
    auto checking = m_work.run([this, userId, email] {
        return m_store.userById(userId).has_value() || m_store.userByEmail(email).has_value();
    });
    // Taken ids or emails are refused before the costly hash. The DuplicateUserError catch below
    // still covers a race during hashing.
    if (co_await checking)
        co_return withRate(userExists());

    // Copies of the hasher and password go into the task, so the worker thread never reads this
    // object's members.
    const PasswordHasher hasher = m_hasher;
    QFuture<QByteArray> hashing = QtConcurrent::run(
        &m_hashing, m_function.atWorkerPriority([hasher, password] { return hasher.hash(password); }));
    const QByteArray hash = co_await hashing;

    UserRow user;
    user.id = userId;
    user.email = email;
    user.name = nameValue.toString();
    user.passwordHash = hash;
    user.status = true;
    user.createdAt = user.updatedAt = user.passwordUpdatedAt = user.accessedAt = now;
    try {
        // A request that races this one to the same id or email can still insert first, which is
        // why the duplicate error is caught here.
        auto inserting = m_work.run([this, user] { m_store.insertUser(user); });
        co_await inserting;
    } catch (const DuplicateUserError &) {
        // Another request took the id or email while the hash was computed.
        co_return withRate(userExists());
    }
    qInfo("account created: %s", qPrintable(user.id));
    co_return withRate(jsonResponse(201, accountJson(user)));
}

QCoro::Task<net::HttpResponse> AppwriteApi::createSession(net::ServerRequest request, Caller caller)
{
    const QJsonObject params = bodyParams(request);
    const QString email = params.value(QStringLiteral("email")).toString().toLower();
    net::HttpResponse limited;
    // The key uses the lowercased email before validation. Requests with no or non-string email
    // all share the "session.email|" counter.
    auto limiting = rateLimited(QStringLiteral("session.email|") + email, 10, &limited);
    if (co_await limiting)
        co_return limited;
    const auto withRate = carrying(limited.headers);
    // A caller who already holds a valid session cannot open another. The rate-limit hit has
    // already been counted by then.
    if (caller.session)
        co_return withRate(
            appwriteError(401, QStringLiteral("user_session_already_exists"),
                          QStringLiteral("Creation of a session is prohibited when a session is active.")));
    for (const char *name : {"email", "password"})
        if (!params.contains(QLatin1String(name)) || params.value(QLatin1String(name)).isNull())
            co_return withRate(missingParam(QLatin1String(name)));
    if (!params.value(QStringLiteral("email")).isString() || !isValidEmail(email))
        co_return withRate(
            invalidParam(QStringLiteral("email"), QStringLiteral("Value must be a valid email address")));
    const QJsonValue passwordValue = params.value(QStringLiteral("password"));
    const QByteArray password = passwordValue.toString().toUtf8();
    if (!passwordValue.isString() || password.size() < 8 || password.size() > 256)
        co_return withRate(invalidParam(QStringLiteral("password"),
                                        QStringLiteral("Password must be between 8 and 256 characters long.")));

    auto reading = m_work.run([this, email] { return m_store.userByEmail(email); });
    const std::optional<UserRow> user = co_await reading;
    const PasswordHasher hasher = m_hasher;
    // The dummy hash lets an unknown email still go through a full verify.
    const QByteArray storedHash = user ? user->passwordHash : m_dummyHash;
    QFuture<bool> verifying = QtConcurrent::run(&m_hashing, m_function.atWorkerPriority([hasher, storedHash, password] {
        return hasher.verify(storedHash, password);
    }));
    const bool verified = co_await verifying;
    // An unknown email and a wrong password give the same reply.
    if (!user || !verified)
        co_return withRate(appwriteError(401, QStringLiteral("user_invalid_credentials"),
                                         QStringLiteral("Invalid credentials. Please check the email and password.")));
    // The blocked status is revealed only after the password checks out.
    if (!user->status)
        co_return withRate(
            appwriteError(401, QStringLiteral("user_blocked"), QStringLiteral("The current user has been blocked.")));

    const QDateTime now = m_clock();
    const QByteArray secret = randomHex(128); // 256 hex characters, as Appwrite makes them
    SessionRow session;
    session.id = uniqueId(now);
    session.userId = user->id;
    // Only the hash of the secret is stored. The raw secret leaves the server solely inside the
    // token set in the cookie.
    session.secretHash = sha256Hex(secret);
    session.createdAt = now;
    session.expire = now.addSecs(m_config.sessionSeconds);
    session.ip = clientAddress(request);
    // The user agent is cut to its first 512 bytes before storage.
    session.userAgent = QString::fromUtf8(request.header("User-Agent").left(512));
    auto inserting =
        m_work.run([this, session, most = m_config.maxSessionsPerUser] { m_store.insertSession(session, most); });
    co_await inserting;
    qInfo("session created for account %s", qPrintable(user->id));

    const QByteArray token = sessionToken(user->id, secret);
    QJsonObject json{
        {QStringLiteral("$id"), session.id},
        {QStringLiteral("$createdAt"), appwriteDate(now)},
        {QStringLiteral("$updatedAt"), appwriteDate(now)},
        {QStringLiteral("userId"), user->id},
        {QStringLiteral("expire"), appwriteDate(session.expire)},
        {QStringLiteral("provider"), QStringLiteral("email")},
        {QStringLiteral("providerUid"), user->email},
        {QStringLiteral("providerAccessToken"), QString()},
        {QStringLiteral("providerAccessTokenExpiry"), QString()},
        {QStringLiteral("providerRefreshToken"), QString()},
        {QStringLiteral("ip"), session.ip},
        {QStringLiteral("countryCode"), QStringLiteral("--")},
        {QStringLiteral("countryName"), QStringLiteral("Unknown")},
        {QStringLiteral("current"), true},
        {QStringLiteral("factors"), QJsonArray{QStringLiteral("password")}},
        // Only API-key callers see the secret; a session caller gets it in the cookie.
        {QStringLiteral("secret"), QString()},
        {QStringLiteral("mfaUpdatedAt"), QString()},
    };
    // Device and client fields are always present and empty, since no user-agent parsing is done.
    for (const char *field :
         {"osCode", "osName", "osVersion", "clientType", "clientCode", "clientName", "clientVersion", "clientEngine",
          "clientEngineVersion", "deviceName", "deviceBrand", "deviceModel"})
        json.insert(QLatin1String(field), QString());
    net::HttpResponse response = withRate(jsonResponse(201, json));

    // The token is delivered through the cookie, with the same expiry as the stored session.
    m_cookies.set(response, request, token, session.expire, m_config.sessionSeconds);
    co_return response;
}

net::HttpResponse AppwriteApi::getAccount(const Caller &caller)
{
    if (!caller.user)
        return unauthorizedScope();
    return jsonResponse(200, accountJson(*caller.user));
}

QCoro::Task<net::HttpResponse> AppwriteApi::deleteSession(net::ServerRequest request, Caller caller, QString sessionId)
{
    net::HttpResponse response;
    // This route allows 100 per client address per window, counted before the session checks.
    auto limiting = rateLimited(QStringLiteral("session.delete|") + clientAddress(request), 100, &response);
    if (co_await limiting)
        co_return response;
    const auto withRate = carrying(response.headers);
    if (!caller.session)
        co_return withRate(unauthorizedScope());
    // Only "current" or the caller's own session id is accepted. Any other id gets 404, whether or
    // not that session exists.
    if (sessionId != QLatin1String("current") && sessionId != caller.session->id)
        co_return withRate(appwriteError(404, QStringLiteral("user_session_not_found"),
                                         QStringLiteral("The current user session could not be found.")));
    auto deleting = m_work.run([this, id = caller.session->id] { m_store.deleteSession(id); });
    co_await deleting;
    net::HttpResponse gone;
    gone.status = 204;
    response = withRate(std::move(gone));
    // The cookies are cleared on the 204 reply, so the client drops the token it was holding.
    m_cookies.clear(response, request);
    co_return response;
}

QCoro::Task<net::HttpResponse> AppwriteApi::createExecution(net::ServerRequest request, Caller caller,
                                                            QString functionId)
{
    // Read by the server's preparer where the request arrived, when it has one.
    const auto *prepared = std::any_cast<QJsonDocument>(&request.prepared);
    // The body is parsed once: the preparer's document is reused when present.
    const QJsonDocument document = prepared ? *prepared : QJsonDocument::fromJson(request.body);
    // An empty or whitespace-only body is allowed and gives an empty object, so every param takes
    // its default.
    if (!request.body.trimmed().isEmpty() && !document.isObject())
        co_return appwriteError(400, QStringLiteral("general_argument_invalid"),
                                QStringLiteral("The request body is not a valid JSON object."));
    const QJsonObject params = document.object();

    const QJsonValue bodyValue = params.value(QStringLiteral("body"));
    if (!bodyValue.isUndefined() && !bodyValue.isNull() &&
        (!bodyValue.isString() || bodyValue.toString().size() > m_config.maxExecutionBody))
        co_return invalidParam(
            QStringLiteral("body"),
            QStringLiteral("Value must be a valid string and at least 0 chars and no longer than %1 chars")
                .arg(m_config.maxExecutionBody));
    const QJsonValue asyncValue = params.value(QStringLiteral("async"));
    // async counts as true for JSON true, the string "true" or the number 1. For example "yes" or
    // 0 leave it false, because toInt of a non-number is 0.
    const bool async = asyncValue.isBool()
        ? asyncValue.toBool()
        : (asyncValue.toString() == QLatin1String("true") || asyncValue.toInt() == 1);
    if (async)
        co_return appwriteError(400, QStringLiteral("general_bad_request"),
                                QStringLiteral("Lernox Cloud runs functions synchronously only; send async false."));
    // An absent path defaults to "/" and an absent method to "POST". A non-string method becomes
    // "POST" too.
    const QString executionPath = params.value(QStringLiteral("path")).toString(QStringLiteral("/"));
    const QString executionMethod = params.value(QStringLiteral("method")).toString(QStringLiteral("POST"));
    static const QStringList methods = {QStringLiteral("GET"),   QStringLiteral("POST"),   QStringLiteral("PUT"),
                                        QStringLiteral("PATCH"), QStringLiteral("DELETE"), QStringLiteral("OPTIONS")};
    if (!methods.contains(executionMethod))
        co_return invalidParam(QStringLiteral("method"),
                               QStringLiteral("Value must be one of (%1)").arg(methods.join(u',')));
    if (executionPath.size() > 2048)
        co_return invalidParam(QStringLiteral("path"),
                               QStringLiteral("Value must be a valid string and no longer than 2048 chars"));

    // Caller headers: any x-appwrite-* name, whatever its case, is dropped, so the
    // function learns who calls from the session alone.
    QJsonValue headersValue = params.value(QStringLiteral("headers"));
    // A header object may also arrive as a JSON string. A string that is not a JSON object parses
    // to an empty object and passes.
    if (headersValue.isString())
        headersValue = QJsonDocument::fromJson(headersValue.toString().toUtf8()).object();
    QJsonArray requestHeaders;
    {
        static const QRegularExpression keyPattern(
            QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z0-9](?:[A-Za-z0-9-]*[A-Za-z0-9])?")));
        const QJsonObject headers = headersValue.toObject();
        qsizetype total = 0;
        bool valid = headersValue.isUndefined() || headersValue.isNull() || headersValue.isObject();
        valid = valid && headers.size() <= 100;
        for (auto it = headers.begin(); valid && it != headers.end(); ++it) {
            const QString key = it.key().toLower();
            // Appwrite headers are skipped before the size and name checks, so they neither count
            // toward the 16384 total nor fail validation.
            if (key.startsWith(QLatin1String("x-appwrite-")))
                continue;
            total += it.key().size() + it.value().toString().size();
            // The total counts UTF-16 characters of names and values of the non-Appwrite headers
            // seen so far, and it must stay below 16384. Once valid turns false, the loop stops.
            valid = keyPattern.match(it.key()).hasMatch() && it.value().isString() && total < 16384;
            static const QStringList kept = {QStringLiteral("content-type"), QStringLiteral("agent"),
                                             QStringLiteral("content-length"), QStringLiteral("host")};
            // Only these four lowercased names are recorded with the execution. Other valid
            // headers are accepted but dropped.
            if (valid && kept.contains(key))
                requestHeaders.append(
                    QJsonObject{{QStringLiteral("name"), key}, {QStringLiteral("value"), it.value().toString()}});
        }
        if (!valid)
            co_return invalidParam(
                QStringLiteral("headers"),
                QStringLiteral("Invalid headers: Alphanumeric characters or hyphens only, cannot start "
                               "with \"x-appwrite\", maximum 100 keys, and total size 16384."));
    }

    // Param validation comes first, so a bad request to an unknown function gets 400 rather than
    // 404. Guests are refused only after both checks.
    if (functionId != m_config.functionId)
        co_return appwriteError(404, QStringLiteral("function_not_found"),
                                QStringLiteral("Function with the requested ID could not be found."));
    if (!caller.user)
        co_return appwriteError(
            401, QStringLiteral("user_unauthorized"),
            QStringLiteral("Missing \"execute\" permission for role \"users\". Only "
                           "\"[\"any\",\"guests\"]\" scopes are allowed and \"[\"users\"]\" was given."));

    const QDateTime started = m_clock();
    QElapsedTimer timer;
    timer.start();
    // The function receives the user id from the session and the body string. An absent or null
    // body reaches it as empty bytes.
    auto running = m_function.run(caller.user->id, bodyValue.toString().toUtf8());
    const FunctionReply reply = co_await running;
    // The duration is in seconds, taken from the nanosecond timer.
    const double duration = double(timer.nsecsElapsed()) / 1e9;
    const QDateTime finished = m_clock();

    ExecutionRecord execution{.started = started,
                              .finished = finished,
                              .duration = duration,
                              .userId = caller.user->id,
                              .functionId = functionId,
                              .requestHeaders = requestHeaders,
                              .requestMethod = executionMethod,
                              .requestPath = executionPath,
                              .responseStatus = reply.status,
                              .responseBody = reply.body};
    net::HttpResponse response;
    response.status = 201;
    response.headers.append(header("Content-Type", jsonType));
    // Written where the answer is sent (an I/O thread of the server), not on the thread
    // every request passes through.
    response.finish = [execution = std::move(execution)](net::HttpResponse &answer) {
        answer.body = executionJson(execution);
    };
    co_return response;
}

} // namespace cloud
