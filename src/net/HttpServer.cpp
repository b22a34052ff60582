/*
 * Accepts TCP or TLS connections, applies the global and per-address connection caps under
 * m_countMutex, and hands each accepted descriptor to one of the IoLoops in turn. With ioThreads
 * 0, a single loop runs on the server's thread and requests go straight to the handler. Otherwise
 * each loop owns a QThread, and requests read there are queued in m_requests and drained on the
 * server's thread by startRequests. Connections report their end through forget() and reserve
 * request bytes through reserveBuffered(); both are callable from any thread.
 */
#include "HttpServer.h"

#include "HttpServerConnection.h"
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

class HttpServer::Listener : public QTcpServer {
public:
    explicit Listener(HttpServer *owner) : m_owner(owner) {}

protected:
    // The raw descriptor comes here before any socket object exists, so accept() can apply the
    // caps and choose TLS or plain.
    void incomingConnection(qintptr descriptor) override { m_owner->accept(descriptor); }

private:
    HttpServer *m_owner;
};

HttpServer::HttpServer(ServerHandler handler, HttpServerLimits limits, QObject *parent) :
    QObject(parent), m_handler(std::move(handler)), m_limits(limits)
{}

HttpServer::~HttpServer()
{
    close();
}

// Nothing is stored until both files parse, so a failed call leaves earlier settings in place. The
// key is tried as RSA, then as EC. A non-empty certificate list is what makes accept() use TLS.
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
    // The listener is replaced on every call. Loops are built only when m_loops is empty, which is
    // the first time or after close() emptied it.
    m_listener = std::make_unique<Listener>(this);
    if (!m_listener->listen(address, port)) {
        m_error = m_listener->errorString();
        m_listener.reset();
        return false;
    }
    if (m_loops.isEmpty()) {
        // A negative count acts like 0, giving one loop without a thread. For example, ioThreads 4
        // gives four loops on threads named http-io-1 to http-io-4.
        const int threads = std::max(0, m_limits.ioThreads);
        for (int i = 0; i < std::max(1, threads); ++i) {
            auto loop = std::make_shared<IoLoop>(this);
            loop->self = loop;
            if (threads > 0) {
                loop->thread = std::make_unique<QThread>();
                loop->thread->setObjectName(QStringLiteral("http-io-%1").arg(i + 1));
                // The move happens before the thread starts, so calls queued to the loop run on
                // that thread.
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
    // The lock is needed because forget() changes the count from I/O threads.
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
    // The loops leave m_loops first, so accept() can no longer dispatch to them.
    const QList<std::shared_ptr<IoLoop>> loops = std::exchange(m_loops, {});
    for (const std::shared_ptr<IoLoop> &loop : loops) {
        if (!loop->thread) {
            loop->dropAll();
            continue;
        }
        // This runs dropAll on the loop's own thread and waits until it returns. It must therefore
        // not be called from an I/O thread, where the blocking call would wait on itself.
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
    // Connections can end on any thread. An address entry is erased when it reaches zero, so the
    // hash holds only addresses with live connections.
    std::lock_guard lock(m_countMutex);
    --m_connectionCount;
    const auto it = m_perAddress.find(peer);
    if (it != m_perAddress.end() && --it.value() <= 0)
        m_perAddress.erase(it);
}

bool HttpServer::reserveBuffered(qsizetype delta)
{
    // This is a compare-and-swap loop. When a race is lost, compare_exchange_weak reloads current
    // and the cap is checked again. For example, with a 64 MiB cap and 60 MiB held, reserving 5
    // MiB fails and adds nothing.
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
    // Without an I/O thread the request is already on the server's thread, so it is served at
    // once.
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
    // Only the push that finds the queue empty posts a wake-up; later pushes are picked up by that
    // pending startRequests.
    if (first)
        QMetaObject::invokeMethod(
            this, [this] { startRequests(); }, Qt::QueuedConnection);
}

void HttpServer::startRequests()
{
    std::vector<PendingRequest> requests;
    {
        std::lock_guard lock(m_requestsMutex);
        // Swapping under the lock and serving outside it lets I/O threads keep queuing. A push
        // after the swap finds the queue empty and posts its own wake-up.
        requests.swap(m_requests);
    }
    for (PendingRequest &pending : requests)
        HttpServerConnection::serve(m_handler, std::move(pending.loop), pending.connection, std::move(pending.request),
                                    pending.head, pending.keepAlive);
}

void HttpServer::refuse(QTcpSocket *socket, bool tls, const QByteArray &text)
{
    // No handshake has run on a TLS socket, so it is aborted without an answer. A plain socket
    // gets the 503 and is deleted once the peer disconnects.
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
    // If getpeername fails, peer stays null, and all such connections share one per-address count.
    if (::getpeername(int(descriptor), reinterpret_cast<sockaddr *>(&address), &length) == 0)
        peer = QHostAddress(reinterpret_cast<const sockaddr *>(&address));
    QByteArray refusal;
    {
        std::lock_guard lock(m_countMutex);
        // The check and the increment share one lock with forget(). For example, with a
        // per-address cap of 128, the 129th connection from one address is refused unless the
        // address is uncapped.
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
    // Refused connections were never counted, so refuse() does not call forget().
    if (!refusal.isEmpty()) {
        QTcpSocket *socket = tls ? new QSslSocket : new QTcpSocket;
        // If wrapping fails, the descriptor is closed directly here so it does not stay open.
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
    // A threaded loop gets adopt posted to its own thread, with the descriptor and peer captured
    // by value.
    if (!loop->thread)
        loop->adopt(descriptor, peer);
    else
        QMetaObject::invokeMethod(
            loop.get(), [target = loop.get(), descriptor, peer] { target->adopt(descriptor, peer); },
            Qt::QueuedConnection);
}

} // namespace net
