#pragma once

#include "core/Error.h"

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QPair>
#include <QUrl>
#include <QCoroTask>
#include <any>
#include <functional>

// Plain HTTP/1.1 message types shared by the client and the server halves.
namespace net {

using Headers = QList<QPair<QByteArray, QByteArray>>;

// Case-insensitive header lookup; the first match, or empty.
QByteArray headerValue(const Headers &headers, const QByteArray &name);
QList<QByteArray> headerValues(const Headers &headers, const QByteArray &name);

struct HttpRequest {
    QByteArray method = "GET";
    QUrl url;
    Headers headers;
    QByteArray body;
    QByteArray header(const QByteArray &name) const { return headerValue(headers, name); }
};

struct HttpResponse {
    int status = 0;
    QByteArray reason;
    Headers headers;
    QByteArray body; // already decompressed
    // Server side: run on the connection's own thread just before the answer is sent
    // (HttpServer with I/O threads), for work that need not hold up the server's thread.
    std::function<void(HttpResponse &)> finish;
    QByteArray header(const QByteArray &name) const { return headerValue(headers, name); }
};

// The one error of the HTTP layer; description() is readable by a person.
class HttpError : public lernox::Error {
public:
    enum class Kind { HostNotFound, ConnectionRefused, Tls, TimedOut, TooLarge, Malformed, Network };
    HttpError(Kind kind, QString description) : lernox::Error(std::move(description)), m_kind(kind) {}
    Kind kind() const { return m_kind; }

private:
    Kind m_kind;
};

// Client seam: the real client and test fakes implement it.
class HttpTransport {
public:
    virtual ~HttpTransport() = default;
    // Throws HttpError.
    virtual QCoro::Task<HttpResponse> send(HttpRequest request) = 0;
};

// A request as the server half received it.
struct ServerRequest {
    QByteArray method;
    QByteArray target; // path and query as sent
    QByteArray path;   // percent-decoded path without the query
    QByteArray query;  // raw query without '?'
    Headers headers;
    QByteArray body; // already decompressed
    QHostAddress peer;
    std::any prepared; // what the server's preparer made of it on the connection's thread
    QByteArray header(const QByteArray &name) const { return headerValue(headers, name); }
};

using ServerHandler = std::function<QCoro::Task<HttpResponse>(ServerRequest)>;
// Called on the connection's thread with each complete request before the handler gets
// it: work that need not wait for the server's thread. It must be safe on any thread.
using ServerPreparer = std::function<void(ServerRequest &)>;

} // namespace net
