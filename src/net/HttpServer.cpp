#include "HttpServer.h"

#include "Compression.h"
#include "HttpParser.h"
#include "HttpWire.h"

#include <QFile>
#include <QLoggingCategory>
#include <QPointer>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <sys/socket.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcHttpServer, "lernox.net.server")

namespace net {

namespace {
constexpr qint64 kReadChunk = 64 * 1024;
constexpr qint64 kMaxPendingWrite = 1024 * 1024; // stop taking requests while the peer does not read
constexpr int kLingerMs = 2000;                  // drain input after an error answer before closing
const QByteArray kBusyText = "The server is busy. Please try again shortly.";

HttpResponse busyResponse(const HttpServerLimits &limits, const QByteArray &text)
{
    HttpResponse response = plainResponse(503, text);
    response.headers.append({"Retry-After", QByteArray::number(qint64(limits.retryAfter.count()))});
    return response;
}
} // namespace

class HttpServer::Listener : public QTcpServer {
public:
    explicit Listener(HttpServer *owner) : m_owner(owner) {}

protected:
    void incomingConnection(qintptr descriptor) override { m_owner->accept(descriptor); }

private:
    HttpServer *m_owner;
};

// Where connections live: an I/O thread's event loop, or the server's own thread.
// Everything but construction runs on that thread.
class HttpServer::IoLoop : public QObject {
public:
    explicit IoLoop(HttpServer *server) : m_server(server) {}
    void adopt(qintptr descriptor, const QHostAddress &peer);
    HttpServerConnection *find(quint64 id) const { return m_connections.value(id); }
    void remove(quint64 id) { m_connections.remove(id); }
    void dropAll();
    // From the server's thread: a handler's answer for one of this loop's connections.
    void finished(quint64 id, HttpResponse response, bool head, bool keepAlive);

    std::unique_ptr<QThread> thread; // null on the server's own thread
    std::weak_ptr<IoLoop> self;

private:
    struct Answer {
        quint64 id;
        HttpResponse response;
        bool head;
        bool keepAlive;
    };
    void deliver();

    HttpServer *m_server;
    quint64 m_lastId = 0;
    QHash<quint64, HttpServerConnection *> m_connections;
    // Answers waiting for this loop: one wake-up carries all that came meanwhile.
    std::mutex m_answersMutex;
    std::vector<Answer> m_answers;
};

// One client connection: parses requests one at a time and answers them in order.
class HttpServerConnection : public QObject {
public:
    HttpServerConnection(HttpServer *server, HttpServer::IoLoop *loop, quint64 id, QTcpSocket *socket, bool tls,
                         const QHostAddress &peer) :
        m_server(server),
        m_loop(loop), m_id(id), m_socket(socket), m_tls(tls), m_peer(peer)
    {
        const HttpServerLimits &limits = server->limits();
        m_parseLimits.maxUrlBytes = limits.maxUrlBytes;
        m_parseLimits.maxHeaderBytes = limits.maxHeaderBytes;
        m_parseLimits.maxHeaderCount = limits.maxHeaderCount;
        m_parseLimits.maxBodyBytes = limits.maxBodyBytes;
        m_parser = std::make_unique<HttpParser>(HttpParser::Mode::Request, m_parseLimits);

        socket->setParent(this);
        socket->setReadBufferSize(kReadChunk);
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        connect(socket, &QIODevice::readyRead, this, &HttpServerConnection::onReadable);
        connect(socket, &QIODevice::bytesWritten, this, &HttpServerConnection::onWritten);
        connect(socket, &QAbstractSocket::disconnected, this, &HttpServerConnection::drop);
        connect(socket, &QAbstractSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
            if (error != QAbstractSocket::RemoteHostClosedError)
                drop();
        });

        m_idleTimer.setSingleShot(true);
        m_requestTimer.setSingleShot(true);
        m_lingerTimer.setSingleShot(true);
        connect(&m_idleTimer, &QTimer::timeout, this, &HttpServerConnection::drop);
        connect(&m_lingerTimer, &QTimer::timeout, this, &HttpServerConnection::drop);
        connect(&m_requestTimer, &QTimer::timeout, this, [this] {
            if (!m_busy && !m_closing)
                fail(408, "The request did not arrive in time.");
        });
        m_idleTimer.start(limits.idleTimeout);
    }

    ~HttpServerConnection() override
    {
        release();
        if (m_loop)
            m_loop->remove(m_id);
    }

    // The server closes: nothing of this connection counts any more.
    void detach()
    {
        m_server = nullptr;
        m_loop = nullptr;
        m_buffered = 0;
    }

    void drop()
    {
        if (m_dropped)
            return;
        m_dropped = true;
        m_idleTimer.stop();
        m_requestTimer.stop();
        m_lingerTimer.stop();
        m_socket->disconnect(this);
        m_socket->abort();
        release();
        deleteLater();
    }

    void finishRequest(HttpResponse &response, bool head, bool keepAlive)
    {
        if (m_dropped)
            return;
        keepAlive = keepAlive && m_server;
        QByteArray wire;
        try {
            if (response.finish)
                std::exchange(response.finish, {})(response);
            wire = serializeResponse(response, head, keepAlive);
        } catch (const HttpError &error) {
            qCWarning(lcHttpServer) << "handler answer cannot be sent:" << error.description();
            wire = serializeResponse(plainResponse(500), head, keepAlive);
        } catch (const std::exception &error) {
            qCWarning(lcHttpServer) << "handler answer cannot be finished:" << error.what();
            wire = serializeResponse(plainResponse(500), head, keepAlive);
        }
        send(wire);
        m_busy = false;
        account(0);
        if (!keepAlive) {
            closeAfterWrite();
            return;
        }
        if (!m_inPump)
            pump();
    }

private:
    // Plain TCP with nothing queued: straight to the socket in one call, not through
    // Qt's buffer, which would wait for the next turn of the event loop.
    void send(const QByteArray &wire)
    {
        qsizetype sent = 0;
        if (!m_tls && m_socket->bytesToWrite() == 0) {
            const ssize_t n = ::send(int(m_socket->socketDescriptor()), wire.constData(), size_t(wire.size()),
                                     MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0)
                sent = qsizetype(n);
        }
        if (sent < wire.size()) // the rest, or an error Qt then reports
            m_socket->write(wire.constData() + sent, wire.size() - sent);
    }

    void onReadable()
    {
        if (m_closing) {
            m_socket->readAll(); // draining until the peer sees our answer
            return;
        }
        if (!m_busy)
            pump();
    }

    void onWritten()
    {
        if (m_closing) {
            if (!m_shutdown && m_socket->bytesToWrite() == 0)
                shutdownWrite();
            return;
        }
        if (!m_busy && !m_inPump)
            pump();
    }

    void pump()
    {
        if (m_inPump || m_dropped)
            return;
        m_inPump = true;
        while (!m_busy && !m_closing && !m_dropped) {
            if (m_socket->bytesToWrite() > kMaxPendingWrite)
                break;
            if (m_in.isEmpty()) {
                // What is there, not a whole chunk's allocation for a small request.
                m_in = m_socket->read(std::min(kReadChunk, m_socket->bytesAvailable()));
                if (m_in.isEmpty())
                    break;
            }
            m_idleTimer.stop();
            if (!m_requestTimer.isActive())
                m_requestTimer.start(m_server ? m_server->limits().requestTimeout : std::chrono::milliseconds(0));
            const qsizetype used = m_parser->feed(m_in);
            m_in.remove(0, used);
            if (!account(m_parser->body().size())) {
                m_requestTimer.stop();
                fail(busyResponse(m_server->limits(), kBusyText));
                break;
            }
            switch (m_parser->status()) {
            case HttpParser::Status::NeedMore:
                if (m_parser->headersComplete() && m_parser->expectsContinue() && !m_continueSent) {
                    m_continueSent = true;
                    m_socket->write("HTTP/1.1 100 Continue\r\n\r\n");
                }
                break;
            case HttpParser::Status::Failed:
                m_requestTimer.stop();
                failParse();
                break;
            case HttpParser::Status::Complete:
                m_requestTimer.stop();
                dispatch();
                break;
            }
        }
        m_inPump = false;
        if (!m_busy && !m_closing && !m_dropped && m_in.isEmpty() && !m_parser->started()) {
            m_requestTimer.stop();
            if (m_server)
                m_idleTimer.start(m_server->limits().idleTimeout);
        }
    }

    void failParse()
    {
        switch (m_parser->failure()) {
        case HttpParser::Failure::UrlTooLong: fail(414, "The request target is too long."); break;
        case HttpParser::Failure::HeadersTooLarge: fail(431, "The request headers are too large."); break;
        case HttpParser::Failure::BodyTooLarge: fail(413, "The request body is too large."); break;
        default: fail(400, "The request is not valid HTTP: " + m_parser->errorReason() + '.'); break;
        }
    }

    void dispatch()
    {
        if (!m_server || !m_loop) {
            drop();
            return;
        }
        ServerRequest request;
        request.method = m_parser->method();
        request.target = m_parser->url();
        splitTarget(request.target, &request.path, &request.query);
        request.headers = m_parser->headers();
        request.peer = m_peer;
        const QByteArray encoding = request.header("content-encoding");
        compression::Decoded body =
            compression::decodeContent(encoding, m_parser->takeBody(), m_parseLimits.maxBodyBytes);
        switch (body.status) {
        case compression::DecodeStatus::Ok: break;
        case compression::DecodeStatus::TooLarge: fail(413, "The request body is too large once decompressed."); return;
        case compression::DecodeStatus::Corrupt: fail(400, "The compressed request body is damaged."); return;
        case compression::DecodeStatus::Unsupported:
            fail(415, "The request body uses an unknown content encoding.");
            return;
        }
        request.body = std::move(body.data);
        if (!account(request.body.size())) {
            fail(busyResponse(m_server->limits(), kBusyText));
            return;
        }
        if (!encoding.isEmpty())
            request.headers.removeIf(
                [](const auto &header) { return header.first.compare("content-encoding", Qt::CaseInsensitive) == 0; });
        if (m_server->m_preparer) {
            try {
                m_server->m_preparer(request);
            } catch (const std::exception &error) {
                qCWarning(lcHttpServer) << "request preparation failed:" << error.what();
                request.prepared.reset(); // the handler does without
            }
        }
        const bool head = request.method == "HEAD";
        const bool keepAlive = m_parser->keepAlive();
        m_parser->reset();
        m_continueSent = false;
        m_busy = true;
        m_server->submit(m_loop->self.lock(), m_id, std::move(request), head, keepAlive);
    }

public:
    // Detached, on the server's thread: runs the handler and hands its answer back to
    // the connection's loop if the connection is still there.
    static QCoro::Task<void> serve(ServerHandler handler, std::weak_ptr<HttpServer::IoLoop> loop, quint64 id,
                                   ServerRequest request, bool head, bool keepAlive)
    {
        const QByteArray method = request.method;
        const QByteArray path = request.path;
        HttpResponse response;
        try {
            response = co_await handler(std::move(request));
        } catch (const std::exception &error) {
            qCWarning(lcHttpServer) << "handler failed for" << method << path << ":" << error.what();
            response = plainResponse(500);
        } catch (...) {
            qCWarning(lcHttpServer) << "handler failed for" << method << path;
            response = plainResponse(500);
        }
        const std::shared_ptr<HttpServer::IoLoop> target = loop.lock();
        if (!target)
            co_return;
        if (!target->thread) {
            if (HttpServerConnection *connection = target->find(id))
                connection->finishRequest(response, head, keepAlive);
            co_return;
        }
        target->finished(id, std::move(response), head, keepAlive);
    }

private:
    void fail(int status, const QByteArray &text) { fail(plainResponse(status, text)); }

    void fail(const HttpResponse &response)
    {
        m_socket->write(serializeResponse(response, false, false));
        closeAfterWrite();
    }

    // Sets the request bytes this connection holds; false when all connections
    // together would hold more than the server allows.
    bool account(qsizetype bytes)
    {
        if (!m_server) {
            m_buffered = 0;
            return true;
        }
        const qsizetype delta = bytes - m_buffered;
        if (delta <= 0 || m_server->reserveBuffered(delta)) {
            if (delta <= 0)
                m_server->m_buffered.fetch_add(delta);
            m_buffered = bytes;
            return true;
        }
        m_server->m_buffered.fetch_sub(m_buffered);
        m_buffered = 0;
        return false;
    }

    // Gives back what this connection counts in the server's totals, once.
    void release()
    {
        account(0);
        if (m_server && !m_released)
            m_server->forget(m_peer);
        m_released = true;
    }

    void closeAfterWrite()
    {
        m_closing = true;
        m_idleTimer.stop();
        m_requestTimer.stop();
        m_in.clear();
        if (!m_busy) {
            m_parser->reset(); // frees a partial body
            account(0);
        }
        if (m_socket->bytesToWrite() == 0)
            shutdownWrite();
    }

    void shutdownWrite()
    {
        m_shutdown = true;
        if (m_tls) {
            m_socket->disconnectFromHost();
        } else {
            // Half-close and keep reading for a moment: closing outright with unread
            // input would reset the connection and could destroy our answer in flight.
            ::shutdown(int(m_socket->socketDescriptor()), SHUT_WR);
        }
        m_lingerTimer.start(kLingerMs);
    }

    HttpServer *m_server;
    HttpServer::IoLoop *m_loop;
    quint64 m_id;
    QTcpSocket *m_socket;
    bool m_tls;
    bool m_released = false;
    HttpLimits m_parseLimits;
    std::unique_ptr<HttpParser> m_parser;
    QHostAddress m_peer;
    QByteArray m_in;
    bool m_busy = false;
    bool m_closing = false;
    bool m_shutdown = false;
    bool m_dropped = false;
    bool m_inPump = false;
    bool m_continueSent = false;
    qsizetype m_buffered = 0; // request bytes counted in the server's total
    QTimer m_idleTimer;
    QTimer m_requestTimer;
    QTimer m_lingerTimer;
};

void HttpServer::IoLoop::adopt(qintptr descriptor, const QHostAddress &peer)
{
    const bool tls = !m_server->m_certificates.isEmpty();
    QTcpSocket *socket = tls ? new QSslSocket : new QTcpSocket;
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        ::close(int(descriptor));
        m_server->forget(peer);
        return;
    }
    if (tls) {
        auto *ssl = static_cast<QSslSocket *>(socket);
        QSslConfiguration config = QSslConfiguration::defaultConfiguration();
        config.setLocalCertificateChain(m_server->m_certificates);
        config.setPrivateKey(m_server->m_key);
        config.setPeerVerifyMode(QSslSocket::VerifyNone);
        ssl->setSslConfiguration(config);
    }
    const quint64 id = ++m_lastId;
    m_connections.insert(id, new HttpServerConnection(m_server, this, id, socket, tls, peer));
    if (tls)
        static_cast<QSslSocket *>(socket)->startServerEncryption();
}

void HttpServer::IoLoop::finished(quint64 id, HttpResponse response, bool head, bool keepAlive)
{
    bool first;
    {
        std::lock_guard lock(m_answersMutex);
        first = m_answers.empty();
        m_answers.push_back({id, std::move(response), head, keepAlive});
    }
    if (first)
        QMetaObject::invokeMethod(
            this, [this] { deliver(); }, Qt::QueuedConnection);
}

void HttpServer::IoLoop::deliver()
{
    std::vector<Answer> answers;
    {
        std::lock_guard lock(m_answersMutex);
        answers.swap(m_answers);
    }
    for (Answer &answer : answers)
        if (HttpServerConnection *connection = find(answer.id))
            connection->finishRequest(answer.response, answer.head, answer.keepAlive);
}

void HttpServer::IoLoop::dropAll()
{
    const QHash<quint64, HttpServerConnection *> connections = std::exchange(m_connections, {});
    for (HttpServerConnection *connection : connections) {
        connection->detach();
        connection->drop();
    }
}

HttpServer::HttpServer(ServerHandler handler, HttpServerLimits limits, QObject *parent) :
    QObject(parent), m_handler(std::move(handler)), m_limits(limits)
{}

HttpServer::~HttpServer()
{
    close();
}

bool HttpServer::setTlsFiles(const QString &certificateFile, const QString &privateKeyFile)
{
    QFile certFile(certificateFile);
    if (!certFile.open(QIODevice::ReadOnly)) {
        m_error = QStringLiteral("Cannot read the certificate %1: %2").arg(certificateFile, certFile.errorString());
        return false;
    }
    const QList<QSslCertificate> certificates = QSslCertificate::fromData(certFile.readAll(), QSsl::Pem);
    if (certificates.isEmpty()) {
        m_error = QStringLiteral("%1 holds no PEM certificate.").arg(certificateFile);
        return false;
    }
    QFile keyFile(privateKeyFile);
    if (!keyFile.open(QIODevice::ReadOnly)) {
        m_error = QStringLiteral("Cannot read the private key %1: %2").arg(privateKeyFile, keyFile.errorString());
        return false;
    }
    const QByteArray keyData = keyFile.readAll();
    QSslKey key(keyData, QSsl::Rsa, QSsl::Pem);
    if (key.isNull())
        key = QSslKey(keyData, QSsl::Ec, QSsl::Pem);
    if (key.isNull()) {
        m_error = QStringLiteral("%1 holds no usable PEM private key.").arg(privateKeyFile);
        return false;
    }
    m_certificates = certificates;
    m_key = key;
    return true;
}

bool HttpServer::listen(const QHostAddress &address, quint16 port)
{
    m_listener = std::make_unique<Listener>(this);
    if (!m_listener->listen(address, port)) {
        m_error = m_listener->errorString();
        m_listener.reset();
        return false;
    }
    if (m_loops.isEmpty()) {
        const int threads = std::max(0, m_limits.ioThreads);
        for (int i = 0; i < std::max(1, threads); ++i) {
            auto loop = std::make_shared<IoLoop>(this);
            loop->self = loop;
            if (threads > 0) {
                loop->thread = std::make_unique<QThread>();
                loop->thread->setObjectName(QStringLiteral("http-io-%1").arg(i + 1));
                loop->moveToThread(loop->thread.get());
                loop->thread->start();
            }
            m_loops.append(std::move(loop));
        }
    }
    return true;
}

bool HttpServer::isListening() const
{
    return m_listener && m_listener->isListening();
}

quint16 HttpServer::serverPort() const
{
    return m_listener ? m_listener->serverPort() : 0;
}

QHostAddress HttpServer::serverAddress() const
{
    return m_listener ? m_listener->serverAddress() : QHostAddress();
}

QString HttpServer::errorString() const
{
    return m_error;
}

int HttpServer::connectionCount() const
{
    std::lock_guard lock(m_countMutex);
    return m_connectionCount;
}

void HttpServer::close()
{
    m_listener.reset();
    stopLoops();
}

void HttpServer::stopLoops()
{
    const QList<std::shared_ptr<IoLoop>> loops = std::exchange(m_loops, {});
    for (const std::shared_ptr<IoLoop> &loop : loops) {
        if (!loop->thread) {
            loop->dropAll();
            continue;
        }
        QMetaObject::invokeMethod(
            loop.get(), [target = loop.get()] { target->dropAll(); }, Qt::BlockingQueuedConnection);
        loop->thread->quit(); // dropped connections are deleted as the thread ends
        loop->thread->wait();
    }
    std::lock_guard lock(m_countMutex);
    m_connectionCount = 0;
    m_perAddress.clear();
    m_buffered = 0;
}

void HttpServer::forget(const QHostAddress &peer)
{
    std::lock_guard lock(m_countMutex);
    --m_connectionCount;
    const auto it = m_perAddress.find(peer);
    if (it != m_perAddress.end() && --it.value() <= 0)
        m_perAddress.erase(it);
}

bool HttpServer::reserveBuffered(qsizetype delta)
{
    qsizetype current = m_buffered.load();
    do {
        if (current + delta > m_limits.maxBufferedBytes)
            return false;
    } while (!m_buffered.compare_exchange_weak(current, current + delta));
    return true;
}

void HttpServer::submit(std::shared_ptr<IoLoop> loop, quint64 connection, ServerRequest request, bool head,
                        bool keepAlive)
{
    if (!loop->thread) {
        HttpServerConnection::serve(m_handler, loop, connection, std::move(request), head, keepAlive);
        return;
    }
    bool first;
    {
        std::lock_guard lock(m_requestsMutex);
        first = m_requests.empty();
        m_requests.push_back({std::move(loop), connection, std::move(request), head, keepAlive});
    }
    if (first)
        QMetaObject::invokeMethod(
            this, [this] { startRequests(); }, Qt::QueuedConnection);
}

void HttpServer::startRequests()
{
    std::vector<PendingRequest> requests;
    {
        std::lock_guard lock(m_requestsMutex);
        requests.swap(m_requests);
    }
    for (PendingRequest &pending : requests)
        HttpServerConnection::serve(m_handler, std::move(pending.loop), pending.connection, std::move(pending.request),
                                    pending.head, pending.keepAlive);
}

void HttpServer::refuse(QTcpSocket *socket, bool tls, const QByteArray &text)
{
    if (tls) {
        socket->abort();
        socket->deleteLater();
        return;
    }
    socket->write(serializeResponse(busyResponse(m_limits, text), false, false));
    connect(socket, &QAbstractSocket::disconnected, socket, &QObject::deleteLater);
    socket->disconnectFromHost();
}

void HttpServer::accept(qintptr descriptor)
{
    QHostAddress peer;
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getpeername(int(descriptor), reinterpret_cast<sockaddr *>(&address), &length) == 0)
        peer = QHostAddress(reinterpret_cast<const sockaddr *>(&address));
    QByteArray refusal;
    {
        std::lock_guard lock(m_countMutex);
        if (m_connectionCount >= m_limits.maxConnections)
            refusal = "Too many connections.";
        else if (m_perAddress.value(peer) >= m_limits.maxConnectionsPerAddress &&
                 !m_limits.uncappedAddresses.contains(peer))
            refusal = "Too many connections from your address.";
        else {
            ++m_connectionCount;
            ++m_perAddress[peer];
        }
    }
    const bool tls = !m_certificates.isEmpty();
    if (!refusal.isEmpty()) {
        QTcpSocket *socket = tls ? new QSslSocket : new QTcpSocket;
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            ::close(int(descriptor));
            return;
        }
        refuse(socket, tls, refusal);
        return;
    }
    // In turn: with many connections each loop gets its share.
    const std::shared_ptr<IoLoop> &loop = m_loops.at(m_nextLoop++ % m_loops.size());
    if (!loop->thread)
        loop->adopt(descriptor, peer);
    else
        QMetaObject::invokeMethod(
            loop.get(), [target = loop.get(), descriptor, peer] { target->adopt(descriptor, peer); },
            Qt::QueuedConnection);
}

} // namespace net
