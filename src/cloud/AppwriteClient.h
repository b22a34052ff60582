#pragma once

#include "SessionStore.h"
#include "core/Error.h"
#include "net/HttpMessage.h"

#include <QCoroTask>
#include <QStringList>
#include <QUrl>
#include <memory>
#include <optional>
#include <random>

// An error answer of the Appwrite API, or an answer it could not read. description() is the
// server's `message`, as Appwrite's own SDKs show it.
class AppwriteError : public lernox::Error {
public:
    AppwriteError(int status, QString type, QString message) :
        lernox::Error(std::move(message)), m_status(status), m_type(std::move(type))
    {}
    int status() const { return m_status; } // 0 when the answer itself was unreadable
    const QString &type() const { return m_type; }

private:
    int m_status;
    QString m_type;
};

struct AppwriteAccount {
    QString id;
    QString email;
    QString name;
    QStringList labels;
};

// The two members of an execution record the protocol reads.
struct AppwriteExecution {
    int responseStatusCode = 0;
    QString responseBody;
};

// Appwrite's ID.unique(): hex seconds, five hex digits of microseconds, seven random hex digits.
QString appwriteUniqueId(qint64 microsecondsSinceEpoch, quint32 random);
QString appwriteUniqueId();

// A small native Appwrite client: Account (get, create, email session, delete current session)
// and Functions (synchronous execution). It speaks as a native SDK does: project and response
// format headers, JSON bodies, no Origin, and it holds the session it was given or signed in with.
// What a student reads when Lernox Cloud cannot be reached at all (no network, no server,
// no answer); the network's own words name hosts and ports.
inline constexpr const char *unreachableMessage = "Lernox Cloud is not reachable. Try again when you are online.";
inline bool isUnreachable(net::HttpError::Kind kind)
{
    using Kind = net::HttpError::Kind;
    return kind == Kind::HostNotFound || kind == Kind::ConnectionRefused || kind == Kind::TimedOut ||
        kind == Kind::Network;
}

class AppwriteClient {
public:
    AppwriteClient(QUrl endpoint, QString project, std::shared_ptr<net::HttpTransport> transport);

    const QUrl &endpoint() const { return m_endpoint; }
    const QString &project() const { return m_project; }

    const std::optional<SessionCredential> &session() const { return m_session; }
    void setSession(std::optional<SessionCredential> session) { m_session = std::move(session); }

    // Throw AppwriteError for error answers and net::HttpError for transport failures.
    QCoro::Task<AppwriteAccount> getAccount();
    QCoro::Task<> createAccount(QString userId, QString email, QString password, QString name);
    // Sent without the held session (Appwrite refuses a login from a signed-in caller);
    // on success the new session is held and returned.
    QCoro::Task<SessionCredential> createEmailPasswordSession(QString email, QString password);
    // Ends the held session on the server; the client forgets it whatever the answer.
    QCoro::Task<> deleteCurrentSession();
    QCoro::Task<AppwriteExecution> createExecution(QString functionId, QString body);

    // The name of the session cookie of this project.
    QByteArray sessionCookieName() const;

private:
    enum class SendSession { Yes, No };
    QCoro::Task<net::HttpResponse> call(QByteArray method, QString path, QByteArray body, SendSession sendSession);
    std::optional<SessionCredential> sessionFrom(const net::HttpResponse &response) const;

    QUrl m_endpoint;
    QString m_project;
    std::shared_ptr<net::HttpTransport> m_transport;
    std::optional<SessionCredential> m_session;
};
