#pragma once

#include "HttpMessage.h"

#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QSslCertificate>
#include <QSslKey>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

class QTcpSocket;

namespace net {

struct HttpServerLimits {
    qsizetype maxUrlBytes = 8 * 1024;          // request target; longer gives 414
    qsizetype maxHeaderBytes = 32 * 1024;      // names and values together; more gives 431
    int maxHeaderCount = 100;                  // more gives 431
    qsizetype maxBodyBytes = 16 * 1024 * 1024; // as sent and after decompression; more gives 413
    // A connection with no request in progress is closed after this long.
    std::chrono::milliseconds idleTimeout{60'000};
    // A request must arrive whole within this long of its first byte; else 408.
    std::chrono::milliseconds requestTimeout{30'000};
    int maxConnections = 512; // more are refused at once
    // More from one client address are refused with 503, so one address cannot
    // take every connection.
    int maxConnectionsPerAddress = 128;
    QList<QHostAddress> uncappedAddresses; // not held to that cap (trusted proxies)
    // Request bytes held by all connections together (bodies being received or
    // handled); a request that would pass it is answered 503.
    qsizetype maxBufferedBytes = 64 * 1024 * 1024;
    // Sent with every 503 as Retry-After.
    std::chrono::seconds retryAfter{5};
    // Threads that read, parse and write the connections (each its own event loop;
    // new connections go to them in turn). 0 keeps connections on the server's thread.
    // The handler always runs on the server's thread.
    int ioThreads = 0;
};

class HttpServerConnection;

// HTTP/1.1 server. Connections live on the server's thread or on I/O threads;
// each request goes to the handler coroutine on the server's thread; keep-alive and
// pipelined requests on one connection are answered in order. The connection caps
// and the buffered-bytes cap count every connection on every thread. Broken or oversized requests get a small error answer (400, 408,
// 413, 414, 415, 431) and the connection closes; a handler that throws gives 500.
class HttpServer : public QObject {
    Q_OBJECT
public:
    explicit HttpServer(ServerHandler handler, HttpServerLimits limits = {}, QObject *parent = nullptr);
    ~HttpServer() override;

    // Serve HTTPS with this PEM certificate (chain) and private key; call before
    // listen(). Returns false (see errorString()) when a file cannot be used.
    bool setTlsFiles(const QString &certificateFile, const QString &privateKeyFile);
    bool listen(const QHostAddress &address = QHostAddress::LocalHost, quint16 port = 0);
    // Call before listen().
    void setPreparer(ServerPreparer preparer) { m_preparer = std::move(preparer); }
    bool isListening() const;
    quint16 serverPort() const;
    QHostAddress serverAddress() const;
    QString errorString() const;
    // Stops listening and drops every connection.
    void close();

    const HttpServerLimits &limits() const { return m_limits; }
    int connectionCount() const;
    // Request bytes all connections hold now (bodies being received or handled).
    qsizetype bufferedBytes() const { return m_buffered.load(); }

private:
    friend class HttpServerConnection;
    class Listener;
    class IoLoop;
    void accept(qintptr descriptor);
    void forget(const QHostAddress &peer);
    void refuse(QTcpSocket *socket, bool tls, const QByteArray &text);
    // Adds delta to the request bytes held; false (and nothing added) when a positive
    // delta would pass the cap.
    bool reserveBuffered(qsizetype delta);
    void submit(std::shared_ptr<IoLoop> loop, quint64 connection, ServerRequest request, bool head, bool keepAlive);
    void startRequests();
    void stopLoops();

    ServerHandler m_handler;
    ServerPreparer m_preparer;
    HttpServerLimits m_limits;
    std::unique_ptr<Listener> m_listener;
    QList<QSslCertificate> m_certificates;
    QSslKey m_key;
    QString m_error;
    // The loops connections live on: the server's own thread's alone, or one per I/O thread.
    QList<std::shared_ptr<IoLoop>> m_loops;
    qsizetype m_nextLoop = 0;
    // Connection counts, changed where connections end (any thread).
    mutable std::mutex m_countMutex;
    int m_connectionCount = 0;
    QHash<QHostAddress, int> m_perAddress;
    std::atomic<qsizetype> m_buffered{0}; // request bytes all connections hold
    // Requests read on I/O threads, waiting for this thread: one wake-up starts all that
    // came meanwhile.
    struct PendingRequest {
        std::weak_ptr<IoLoop> loop;
        quint64 connection;
        ServerRequest request;
        bool head;
        bool keepAlive;
    };
    std::mutex m_requestsMutex;
    std::vector<PendingRequest> m_requests;
};

} // namespace net
