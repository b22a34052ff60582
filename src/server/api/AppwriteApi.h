#pragma once

#include "CloudClock.h"
#include "CloudStore.h"
#include "PasswordHasher.h"
#include "RateLimiter.h"
#include "SessionCookies.h"
#include "TavilFunction.h"
#include "net/HttpMessage.h"

#include <QCoroTask>
#include <QHostAddress>
#include <QJsonObject>
#include <QThreadPool>

namespace cloud {

struct AppwriteConfig {
    QString projectId = QStringLiteral("lernox");
    QString functionId = QStringLiteral("tavil-api");
    qint64 sessionSeconds = 31'536'000; // 365 days
    int maxSessionsPerUser = 10;
    bool secureCookies = false;           // set when served over TLS
    qint64 maxExecutionBody = 20'000'000; // a 10 MiB image as base64 with its JSON envelope
    bool logRequests = false;
    // Requests from these addresses (a load balancer in front) carry the client's
    // address as the last entry of X-Forwarded-For; rate limits count that address.
    QList<QHostAddress> trustedProxies;
};

// The subset of Appwrite's REST API that Lernox uses, served from our own store:
// accounts, email sessions, and synchronous executions of the in-process function.
// Status codes, error types and messages, cookies and headers follow Appwrite 1.6.
// Runs on one thread and never waits there: store calls go to the function's store
// threads. A store that cannot be reached gives 503 with Retry-After.
class AppwriteApi {
public:
    AppwriteApi(CloudStore &store, TavilFunction &function, PasswordHasher hasher, Clock clock = systemClock(),
                AppwriteConfig config = {});

    // The whole answer.
    QCoro::Task<net::HttpResponse> handle(net::ServerRequest request);
    // For an HttpServer: answers may leave their finishing to the server's I/O threads,
    // and the preparer reads execution bodies there.
    net::ServerHandler handler();
    static net::ServerPreparer preparer();

    // The raw session token (base64 of {"id","secret"}) for a user id and secret.
    static QByteArray sessionToken(const QString &userId, const QByteArray &secret);

private:
    struct Caller {
        std::optional<UserRow> user;
        std::optional<SessionRow> session;
    };

    QCoro::Task<net::HttpResponse> respond(net::ServerRequest request, bool finish);
    QCoro::Task<net::HttpResponse> route(net::ServerRequest request);
    QCoro::Task<net::HttpResponse> createAccount(net::ServerRequest request);
    QCoro::Task<net::HttpResponse> createSession(net::ServerRequest request, Caller caller);
    net::HttpResponse getAccount(const Caller &caller);
    QCoro::Task<net::HttpResponse> deleteSession(net::ServerRequest request, Caller caller, QString sessionId);
    QCoro::Task<net::HttpResponse> createExecution(net::ServerRequest request, Caller caller, QString functionId);

    // The session token a request carries, empty when none.
    QByteArray sessionTokenOf(const net::ServerRequest &request) const;
    QCoro::Task<Caller> identify(QByteArray token);
    QString clientAddress(const net::ServerRequest &request) const;
    QJsonObject accountJson(const UserRow &user) const;
    // Counts the request under key; true (and response set to 429) when over the limit.
    // The rate headers are added to response either way.
    QCoro::Task<bool> rateLimited(QString key, int limit, net::HttpResponse *response);

    CloudStore &m_store;
    TavilFunction &m_function;
    PasswordHasher m_hasher;
    Clock m_clock;
    AppwriteConfig m_config;
    StoreWork &m_work;
    RateLimiter m_limiter;
    QByteArray m_dummyHash; // verified against for unknown emails, so timing does not tell
    // Password hashing has threads of its own: a sign-in never waits behind analyses or grading.
    QThreadPool m_hashing;
    // Session tokens already read: the user id and the secret's hash each names.
    QHash<QByteArray, std::pair<QString, QByteArray>> m_tokens;
    SessionCookies m_cookies;
    int m_retryAfterSeconds = 5;
};

// An Appwrite error response: {"message","code","type","version"}.
net::HttpResponse appwriteError(int status, const QString &type, const QString &message);

} // namespace cloud
