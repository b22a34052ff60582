/*
 * Answers Appwrite-style REST requests in memory so the cloud client can be tested without a
 * backend. handle checks the project header, finds the caller's session from the cookie or the
 * X-Fallback-Cookies JSON header, then dispatches on path and method to account lookup, sign-up,
 * email login, logout or a function execution whose reply comes from the test's function callback.
 * Accounts, the token-to-user session map and the serial counter persist across calls, so a login
 * must come before any request that needs a user. DirectTransport hands client requests to such a
 * handler in-process, splitting the URL into encoded target, decoded path and encoded query.
 */
#include "FakeAppwrite.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QUrl>

// Builds a reply with a compact JSON body and a single Content-Type header; callers append further
// headers such as Set-Cookie afterwards.
net::HttpResponse FakeAppwrite::json(int status, const QJsonObject &object)
{
    net::HttpResponse response;
    response.status = status;
    response.headers = {{"Content-Type", "application/json; charset=utf-8"}};
    response.body = QJsonDocument(object).toJson(QJsonDocument::Compact);
    return response;
}

// Error bodies repeat the HTTP status in code and carry the error type string next to the
// human-readable message, which the client may surface.
net::HttpResponse FakeAppwrite::error(int status, const QString &type, const QString &message)
{
    return json(status, {{"message", message}, {"code", status}, {"type", type}, {"version", "1.6.2"}});
}

// The decimal serial leads the bytes so each login gets a distinct token; for example, serial 3
// gives the byte "3" followed by the fixed suffix, then Base64.
QByteArray FakeAppwrite::makeToken(int serial)
{
    // base64 of bytes chosen to produce '+' and '/' and padding.
    QByteArray raw = QByteArray::number(serial) + QByteArray("\xfb\xef\xff\xfe\x3e", 5);
    return raw.toBase64();
}

// Returns the user id for the first cookie of this project whose percent-decoded value is a live
// session. If no cookie matches, it reads the token under the same cookie name from the JSON
// object in X-Fallback-Cookies, and returns nullopt when neither names a live session.
std::optional<QString> FakeAppwrite::sessionUser(const net::ServerRequest &request) const
{
    const QByteArray cookieName = "a_session_" + project.toUtf8();
    // Cookie first, URL-decoded as Appwrite does; then the fallback header.
    for (const QByteArray &cookie : request.header("Cookie").split(';')) {
        const QByteArray pair = cookie.trimmed();
        if (pair.startsWith(cookieName + '=')) {
            // Login sends the token percent-encoded in the cookie, so it must be decoded here
            // before the map lookup.
            const QByteArray token = QByteArray::fromPercentEncoding(pair.mid(cookieName.size() + 1));
            if (sessions.contains(token))
                return sessions.value(token);
        }
    }
    const QJsonObject fallback = QJsonDocument::fromJson(request.header("X-Fallback-Cookies")).object();
    const QByteArray token = fallback.value(QString::fromUtf8(cookieName)).toString().toUtf8();
    if (sessions.contains(token))
        return sessions.value(token);
    return std::nullopt;
}

QCoro::Task<net::HttpResponse> FakeAppwrite::handle(net::ServerRequest request)
{
    // Every request is logged before any check, so tests can inspect refused ones too.
    requests.append(request);
    // A wrong or missing project header fails every route with 404, before the session is even
    // looked up.
    if (request.header("X-Appwrite-Project") != project.toUtf8())
        co_return error(404, "project_not_found", "Project with the requested ID could not be found.");
    const QByteArray path = request.path;
    const auto user = sessionUser(request);
    // Shapes an Account the way the account endpoint returns it; status is always true and prefs
    // always empty.
    const auto accountJson = [](const Account &a) {
        return QJsonObject{{"$id", a.id},    {"email", a.email},
                           {"name", a.name}, {"labels", QJsonArray::fromStringList(a.labels)},
                           {"status", true}, {"prefs", QJsonObject()}};
    };
    // A body that is not a JSON object yields an empty object, so the later value() calls return
    // empty strings.
    const QJsonObject body = QJsonDocument::fromJson(request.body).object();

    if (path == "/v1/account" && request.method == "GET") {
        for (const Account &a : accounts)
            if (user && a.id == *user)
                co_return json(200, accountJson(a));
        co_return error(401, "general_unauthorized_scope", "User (role: guests) missing scope (account)");
    }
    if (path == "/v1/account" && request.method == "POST") {
        const QString email = body.value("email").toString().toLower();
        // Sign-up is refused with 409 if either the email or the requested userId is already
        // taken.
        for (const Account &a : accounts)
            if (a.email == email || a.id == body.value("userId").toString())
                co_return error(409, "user_already_exists",
                                "A user with the same id, email, or phone already exists in this project.");
        // New accounts start with no labels.
        Account a{body.value("userId").toString(),
                  email,
                  body.value("password").toString(),
                  body.value("name").toString(),
                  {}};
        accounts.append(a);
        co_return json(201, accountJson(a));
    }
    if (path == "/v1/account/sessions/email" && request.method == "POST") {
        // A login while a session is already active is refused with 401 before credentials are
        // checked.
        if (user)
            co_return error(401, "user_session_already_exists",
                            "Creation of a session is prohibited when a session is active.");
        for (const Account &a : accounts) {
            if (a.email == body.value("email").toString().toLower() &&
                a.password == body.value("password").toString()) {
                // The serial is bumped before use, so the first session gets token serial 1 and id
                // "s1".
                const QByteArray token = makeToken(++m_serial);
                sessions.insert(token, a.id);
                const QByteArray cookieName = "a_session_" + project.toUtf8();
                net::HttpResponse response =
                    json(201, {{"$id", "s" + QString::number(m_serial)}, {"userId", a.id}, {"secret", ""}});
                // The cookie carries the percent-encoded token, while the fallback header carries
                // the raw token inside JSON; sessionUser decodes the first and reads the second as
                // is.
                const QByteArray encoded = token.toPercentEncoding();
                response.headers.append(
                    {"Set-Cookie", cookieName + "=" + encoded + "; path=/; httponly; samesite=None"});
                // The _legacy cookie carries the same token without samesite; sessionUser only
                // reads the plain cookie name.
                response.headers.append({"Set-Cookie", cookieName + "_legacy=" + encoded + "; path=/; httponly"});
                if (sendFallbackHeader)
                    response.headers.append(
                        {"X-Fallback-Cookies",
                         QJsonDocument(QJsonObject{{QString::fromUtf8(cookieName), QString::fromUtf8(token)}})
                             .toJson(QJsonDocument::Compact)});
                co_return response;
            }
        }
        co_return error(401, "user_invalid_credentials", "Invalid credentials. Please check the email and password.");
    }
    if (path == "/v1/account/sessions/current" && request.method == "DELETE") {
        if (!user)
            co_return error(401, "general_unauthorized_scope", "User (role: guests) missing scope (account)");
        // Removes every session of this user, not just the one used; erase returns the next
        // iterator, which keeps the loop valid.
        for (auto it = sessions.begin(); it != sessions.end();) {
            it = it.value() == *user ? sessions.erase(it) : std::next(it);
        }
        net::HttpResponse response;
        response.status = 204;
        // Answers 204 with no body and sets the fallback header to an empty JSON array.
        response.headers = {{"X-Fallback-Cookies", "[]"}};
        co_return response;
    }
    // Function executions need no session; the route matches only the configured functionId.
    if (path == "/v1/functions/" + functionId.toUtf8() + "/executions" && request.method == "POST") {
        // The execution request wraps the function input as a JSON string inside body, so it is
        // parsed twice.
        const QJsonObject input = QJsonDocument::fromJson(body.value("body").toString().toUtf8()).object();
        const auto [status, reply] = function(input);
        // Statuses of 500 and above are reported as failed executions, yet the outer reply is
        // still 201; the function's own status and body travel in responseStatusCode and
        // responseBody.
        co_return json(201,
                       {{"$id", "e1"},
                        {"functionId", functionId},
                        {"status", status < 500 ? "completed" : "failed"},
                        {"responseStatusCode", status},
                        {"responseBody", QString::fromUtf8(reply)},
                        {"responseHeaders", QJsonArray()},
                        {"logs", ""},
                        {"errors", ""},
                        {"duration", 0.01}});
    }
    // Any other path or method combination falls through to 404.
    co_return error(404, "general_route_not_found", "Not Found");
}

net::ServerHandler FakeAppwrite::handler()
{
    // Captures this, so the FakeAppwrite must outlive the returned handler.
    return [this](net::ServerRequest request) { return handle(std::move(request)); };
}

// Records the request, then either throws the configured failure or rebuilds it as a server
// request and awaits the handler directly.
QCoro::Task<net::HttpResponse> DirectTransport::send(net::HttpRequest request)
{
    sent.append(request);
    if (failure)
        throw *failure;
    net::ServerRequest serverRequest;
    serverRequest.method = request.method;
    // target keeps percent-escapes while path is decoded, which is the split a socket server
    // produces; FakeAppwrite matches routes on the decoded path.
    serverRequest.target = request.url.path(QUrl::FullyEncoded).toUtf8();
    serverRequest.path = request.url.path(QUrl::FullyDecoded).toUtf8();
    serverRequest.query = request.url.query(QUrl::FullyEncoded).toUtf8();
    serverRequest.headers = request.headers;
    serverRequest.body = request.body;
    co_return co_await m_handler(std::move(serverRequest));
}
