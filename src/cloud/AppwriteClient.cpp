/*
 * Talks to an Appwrite server over an injected HTTP transport for the account, its email-password
 * session and function executions. Every request goes through call, which builds the URL and
 * headers, attaches the stored session credential when asked, and turns answers outside 2xx into
 * AppwriteError. createEmailPasswordSession stores the credential it reads from the response,
 * later calls with SendSession::Yes carry it, and deleteCurrentSession drops it, so calls that
 * need a session must follow a sign-in. Decoders turn a malformed body into an "unreadable answer"
 * error that carries the HTTP status.
 */
#include "AppwriteClient.h"

#include "CloudDecoding.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>

#include <chrono>

#ifndef LERNOX_VERSION
// The default when the build defines no version; it is joined to other string literals in the
// User-Agent header, so any definition must be a string literal.
#define LERNOX_VERSION "0.0.0"
#endif

namespace {

// The response format our decoders are written for; older servers down-convert, newer ones warn.
constexpr char kResponseFormat[] = "1.6.0";

QString fallbackMessage(int status)
{
    return QStringLiteral("The server answered with HTTP %1.").arg(status);
}

AppwriteError unreadable(int status)
{
    return AppwriteError(status, QString(), QStringLiteral("The server returned an unreadable answer."));
}

} // namespace

QString appwriteUniqueId(qint64 microsecondsSinceEpoch, quint32 random)
{
    const qint64 seconds = microsecondsSinceEpoch / 1000000;
    const qint64 micros = microsecondsSinceEpoch % 1000000;
    // Seconds in hex, then the microsecond remainder in five hex digits and 28 random bits in
    // seven. Example: 1500000 µs with random 0 gives "1" + "7a120" + "0000000".
    return QString::number(seconds, 16) + QStringLiteral("%1").arg(micros, 5, 16, QLatin1Char('0')) +
        QStringLiteral("%1").arg(random & 0xFFFFFFF, 7, 16, QLatin1Char('0'));
}

QString appwriteUniqueId()
{
    const auto now =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch());
    return appwriteUniqueId(now.count(), QRandomGenerator::system()->generate());
}

AppwriteClient::AppwriteClient(QUrl endpoint, QString project, std::shared_ptr<net::HttpTransport> transport) :
    m_endpoint(std::move(endpoint)), m_project(std::move(project)), m_transport(std::move(transport))
{}

QByteArray AppwriteClient::sessionCookieName() const
{
    return "a_session_" + m_project.toUtf8();
}

QCoro::Task<net::HttpResponse> AppwriteClient::call(QByteArray method, QString path, QByteArray body,
                                                    SendSession sendSession)
{
    net::HttpRequest request;
    request.method = method;
    QString base = m_endpoint.toString(QUrl::FullyEncoded);
    // Trailing slashes are stripped because every path starts with one: an endpoint ending in
    // "/v1/" plus "/account" becomes ".../v1/account", with no double slash.
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    request.url = QUrl(base + path, QUrl::StrictMode);
    request.headers = {
        {"X-Appwrite-Project", m_project.toUtf8()},
        {"X-Appwrite-Response-Format", kResponseFormat},
        {"Content-Type", "application/json"},
        {"x-sdk-name", "Lernox"},
        {"x-sdk-platform", "client"},
        {"x-sdk-language", "cpp"},
        {"x-sdk-version", LERNOX_VERSION},
        {"User-Agent", "Lernox/" LERNOX_VERSION " (Linux)"},
    };
    if (sendSession == SendSession::Yes && m_session) {
        // A cookie credential already holds "name=value" and is sent as it is; a fallback token is
        // wrapped in a compact JSON object keyed by the session cookie name.
        if (m_session->kind == SessionCredential::Kind::Cookie) {
            request.headers.append({"Cookie", m_session->value});
        } else {
            QJsonObject fallback{{QString::fromUtf8(sessionCookieName()), QString::fromUtf8(m_session->value)}};
            request.headers.append({"X-Fallback-Cookies", QJsonDocument(fallback).toJson(QJsonDocument::Compact)});
        }
    }
    request.body = std::move(body);

    net::HttpResponse response;
    try {
        response = co_await m_transport->send(std::move(request));
    } catch (const net::HttpError &e) {
        // The student needs what failed and what to do, not a host and port; the kind stays
        // for whoever decides on it.
        if (isUnreachable(e.kind()))
            throw net::HttpError(e.kind(), QString::fromLatin1(unreachableMessage));
        throw;
    }
    // Any 2xx answer is returned untouched; decoding is left to each caller.
    if (response.status >= 200 && response.status <= 299)
        co_return response;

    // Appwrite's error JSON: {"message", "code", "type", "version"}.
    const QJsonDocument document = QJsonDocument::fromJson(response.body);
    // A body that is not a JSON object yields an empty object, so the fallback message below is
    // used.
    const QJsonObject error = document.object();
    const QJsonValue message = error.value(QLatin1String("message"));
    if (message.isString() && !message.toString().isEmpty())
        throw AppwriteError(response.status, error.value(QLatin1String("type")).toString(), message.toString());
    throw AppwriteError(response.status, QString(), fallbackMessage(response.status));
}

std::optional<SessionCredential> AppwriteClient::sessionFrom(const net::HttpResponse &response) const
{
    const QByteArray name = sessionCookieName();
    // A native caller gets the raw token here, the way the web SDK keeps it.
    const QJsonObject fallback = QJsonDocument::fromJson(response.header("X-Fallback-Cookies")).object();
    const QJsonValue token = fallback.value(QString::fromUtf8(name));
    // The round trip through serialize and deserialize accepts only a credential that can be
    // stored and read back.
    if (token.isString() && !token.toString().isEmpty()) {
        SessionCredential credential{SessionCredential::Kind::FallbackToken, token.toString().toUtf8()};
        if (SessionCredential::deserialize(credential.serialize()))
            return credential;
    }
    // Otherwise the cookie, kept exactly as sent: its value is URL-encoded by the server.
    for (const QByteArray &line : net::headerValues(response.headers, "Set-Cookie")) {
        // The part before the first ';' is the name=value pair; a line with no ';' is kept whole,
        // since left(-1) returns everything.
        const QByteArray pair = line.left(line.indexOf(';')).trimmed();
        // The prefix check requires the exact cookie name and a non-empty value after '='.
        if (pair.startsWith(name + '=') && pair.size() > name.size() + 1) {
            SessionCredential credential{SessionCredential::Kind::Cookie, pair};
            if (SessionCredential::deserialize(credential.serialize()))
                return credential;
        }
    }
    // No usable token or cookie; createEmailPasswordSession turns this into an error.
    return std::nullopt;
}

QCoro::Task<AppwriteAccount> AppwriteClient::getAccount()
{
    const net::HttpResponse response = co_await call("GET", QStringLiteral("/account"), {}, SendSession::Yes);
    // Only decoding is guarded here; transport errors and AppwriteError from call propagate
    // unchanged.
    try {
        const auto reader = CloudDecoding::parseObject(response.body);
        co_return AppwriteAccount{reader.string("$id"), reader.string("email"), reader.string("name"),
                                  reader.stringArray("labels")};
    } catch (const CloudDecodingError &) {
        throw unreadable(response.status);
    }
}

QCoro::Task<> AppwriteClient::createAccount(QString userId, QString email, QString password, QString name)
{
    QJsonObject body{
        {QStringLiteral("userId"), userId}, {QStringLiteral("email"), email}, {QStringLiteral("password"), password}};
    // Appwrite's SDKs leave out an empty name rather than send "".
    if (!name.isEmpty())
        body.insert(QStringLiteral("name"), name);
    // Sent without a session; the response body is ignored and only a failure throws.
    co_await call("POST", QStringLiteral("/account"), QJsonDocument(body).toJson(QJsonDocument::Compact),
                  SendSession::No);
}

QCoro::Task<SessionCredential> AppwriteClient::createEmailPasswordSession(QString email, QString password)
{
    const QJsonObject body{{QStringLiteral("email"), email}, {QStringLiteral("password"), password}};
    const net::HttpResponse response =
        co_await call("POST", QStringLiteral("/account/sessions/email"),
                      QJsonDocument(body).toJson(QJsonDocument::Compact), SendSession::No);
    auto credential = sessionFrom(response);
    if (!credential)
        throw AppwriteError(response.status, QString(), QStringLiteral("The server did not return a session."));
    // Stored before returning, so later SendSession::Yes calls carry it.
    m_session = credential;
    co_return *credential;
}

QCoro::Task<> AppwriteClient::deleteCurrentSession()
{
    if (!m_session)
        co_return;
    try {
        co_await call("DELETE", QStringLiteral("/account/sessions/current"), "{}", SendSession::Yes);
    } catch (...) {
        m_session.reset();
        throw;
    }
    m_session.reset();
}

QCoro::Task<AppwriteExecution> AppwriteClient::createExecution(QString functionId, QString body)
{
    // With async false the server answers with the finished execution, whose responseStatusCode
    // and responseBody are decoded below.
    const QJsonObject request{{QStringLiteral("body"), body}, {QStringLiteral("async"), false}};
    // The function ID is percent-encoded so it cannot add path segments.
    const QString path =
        QStringLiteral("/functions/%1/executions").arg(QString::fromLatin1(QUrl::toPercentEncoding(functionId)));
    const net::HttpResponse response =
        co_await call("POST", path, QJsonDocument(request).toJson(QJsonDocument::Compact), SendSession::Yes);
    try {
        const auto reader = CloudDecoding::parseObject(response.body);
        co_return AppwriteExecution{reader.integer("responseStatusCode"), reader.string("responseBody")};
    } catch (const CloudDecodingError &) {
        throw unreadable(response.status);
    }
}
