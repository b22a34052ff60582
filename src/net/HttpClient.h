#pragma once

#include "HttpMessage.h"

#include <QHash>
#include <QObject>
#include <QSslCertificate>
#include <chrono>
#include <memory>

class QTcpSocket;

namespace net {

struct HttpClientOptions {
    std::chrono::milliseconds connectTimeout{15'000};
    // The longest wait for the next bytes of an answer (or for the request to move).
    std::chrono::milliseconds readTimeout{30'000};
    qsizetype maxHeaderBytes = 64 * 1024; // names and values together
    int maxHeaderCount = 100;
    qsizetype maxBodyBytes = 32 * 1024 * 1024; // as received and after decompression
    // Trusted in addition to the system's CAs (tests use self-signed certificates).
    QList<QSslCertificate> extraCaCertificates;
};

// HTTP/1.1 client for coroutines on the main thread. Keeps one idle connection
// per scheme, host and port for reuse; TLS verifies the certificate chain and
// the host name. Answers come back with gzip/deflate bodies decoded (the
// Content-Encoding header is then removed). Every failure is an HttpError.
// The client must outlive the requests it runs.
class HttpClient : public QObject, public HttpTransport {
    Q_OBJECT
public:
    explicit HttpClient(HttpClientOptions options = {}, QObject *parent = nullptr);
    ~HttpClient() override;

    QCoro::Task<HttpResponse> send(HttpRequest request) override;

    const HttpClientOptions &options() const { return m_options; }
    void setOptions(HttpClientOptions options) { m_options = std::move(options); }
    // Connections opened so far (keep-alive reuse does not count).
    int connectionsOpened() const { return m_connectionsOpened; }
    void closeIdleConnections();

private:
    struct Target;
    struct SocketDeleter {
        void operator()(QTcpSocket *socket) const;
    };
    using SocketPtr = std::unique_ptr<QTcpSocket, SocketDeleter>;

    SocketPtr takeIdle(const QString &key);
    void putIdle(const QString &key, SocketPtr socket);
    static QCoro::Task<SocketPtr> connectTo(Target target, HttpClientOptions options);

    HttpClientOptions m_options;
    QHash<QString, QTcpSocket *> m_idle;
    int m_connectionsOpened = 0;
};

} // namespace net
