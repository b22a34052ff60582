/*
 * Runs each accepted client socket on an I/O loop. pump() feeds read bytes to an HttpParser,
 * dispatch() decodes and submits a complete request, and the handler's answer returns through
 * serve(), IoLoop::finished() and deliver() to finishRequest(), which writes it and resumes
 * reading. The state field gates every step: Reading parses, Handling leaves later input in the
 * socket, and Closing and Lingering write a last answer, half-close and drain before drop() aborts
 * and deletes. account() keeps each connection's request bytes in a server-wide total, and
 * release() gives them and the peer's slot back once.
 */
#include "HttpServerConnection.h"

#include "Compression.h"
#include "HttpWire.h"

#include <QLoggingCategory>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpSocket>

#include <sys/socket.h>
#include <unistd.h>

Q_DECLARE_LOGGING_CATEGORY(lcHttpServer)

namespace net {

namespace {
// Caps both Qt's read buffer for the socket and each read in pump(), so a connection that is not
// reading leaves further input in the kernel and the peer is slowed by TCP.
constexpr qint64 kReadChunk = 64 * 1024;
constexpr qint64 kMaxPendingWrite = 1024 * 1024; // stop taking requests while the peer does not read
constexpr int kLingerMs = 2000;                  // drain input after an error answer before closing
const QByteArray kBusyText = "The server is busy. Please try again shortly.";
} // namespace

// The Retry-After value is the count of limits.retryAfter written as a decimal number, in whatever
// unit that duration holds.
HttpResponse busyResponse(const HttpServerLimits &limits, const QByteArray &text)
{
    HttpResponse response = plainResponse(503, text);
    response.headers.append({"Retry-After", QByteArray::number(qint64(limits.retryAfter.count()))});
    return response;
}

HttpServerConnection::HttpServerConnection(HttpServer *server, HttpServer::IoLoop *loop, quint64 id, QTcpSocket *socket,
                                           bool tls, const QHostAddress &peer) :
    m_server(server),
    m_loop(loop), m_id(id), m_socket(socket), m_tls(tls), m_peer(peer)
{
    const HttpServerLimits &limits = server->limits();
    m_parseLimits.maxUrlBytes = limits.maxUrlBytes;
    m_parseLimits.maxHeaderBytes = limits.maxHeaderBytes;
    m_parseLimits.maxHeaderCount = limits.maxHeaderCount;
    m_parseLimits.maxBodyBytes = limits.maxBodyBytes;
    m_parser = std::make_unique<HttpParser>(HttpParser::Mode::Request, m_parseLimits);

    // The connection owns the socket from here on, so the socket is deleted together with the
    // connection.
    socket->setParent(this);
    socket->setReadBufferSize(kReadChunk);
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    connect(socket, &QIODevice::readyRead, this, &HttpServerConnection::onReadable);
    connect(socket, &QIODevice::bytesWritten, this, &HttpServerConnection::onWritten);
    connect(socket, &QAbstractSocket::disconnected, this, &HttpServerConnection::drop);
    // A remote close is not handled here; it is left to the disconnected signal, which drops in
    // any case.
    connect(socket, &QAbstractSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
        if (error != QAbstractSocket::RemoteHostClosedError)
            drop();
    });

    m_idleTimer.setSingleShot(true);
    m_requestTimer.setSingleShot(true);
    m_lingerTimer.setSingleShot(true);
    connect(&m_idleTimer, &QTimer::timeout, this, &HttpServerConnection::drop);
    connect(&m_lingerTimer, &QTimer::timeout, this, &HttpServerConnection::drop);
    // Fires only while a request is still arriving; once the request is with the handler, its
    // lateness no longer counts against the client.
    connect(&m_requestTimer, &QTimer::timeout, this, [this] {
        if (m_state == State::Reading)
            fail(408, "The request did not arrive in time.");
    });
    m_idleTimer.start(limits.idleTimeout);
}

HttpServerConnection::~HttpServerConnection()
{
    // Returns counted bytes and the peer's slot even if drop() never ran; release() does this only
    // once.
    release();
    if (m_loop)
        m_loop->remove(m_id);
}

void HttpServerConnection::detach()
{
    // With both pointers null, account() stops touching the server's total, dispatch() drops
    // instead of submitting, and the destructor skips removing itself from the loop.
    m_server = nullptr;
    m_loop = nullptr;
    m_buffered = 0;
}

void HttpServerConnection::drop()
{
    if (m_state == State::Dropped)
        return;
    m_state = State::Dropped;
    m_idleTimer.stop();
    m_requestTimer.stop();
    m_lingerTimer.stop();
    // Disconnecting first keeps the aborting socket's signals from calling back into this
    // half-torn-down connection.
    m_socket->disconnect(this);
    m_socket->abort();
    release();
    deleteLater();
}

void HttpServerConnection::finishRequest(HttpResponse &response, bool head, bool keepAlive)
{
    if (m_state == State::Dropped)
        return;
    // A detached connection always answers with "Connection: close", since there is no server left
    // to take another request.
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
    // Only Handling goes back to Reading; if the connection was closed or failed meanwhile, that
    // state stays.
    if (m_state == State::Handling)
        m_state = State::Reading;
    // The request body is gone once the answer is serialized, so its bytes leave the server's
    // total.
    account(0);
    if (!keepAlive) {
        closeAfterWrite();
        return;
    }
    // When pump() is already on the stack it will see the Reading state itself; calling it here
    // would reorder input.
    if (!m_inPump)
        pump();
}

// Plain TCP with nothing queued: straight to the socket in one call, not through
// Qt's buffer, which would wait for the next turn of the event loop.
void HttpServerConnection::send(const QByteArray &wire)
{
    qsizetype sent = 0;
    if (!m_tls && m_socket->bytesToWrite() == 0) {
        // MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE, and MSG_DONTWAIT returns at once
        // with a partial count or an error instead of blocking.
        const ssize_t n = ::send(int(m_socket->socketDescriptor()), wire.constData(), size_t(wire.size()),
                                 MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0)
            sent = qsizetype(n);
    }
    if (sent < wire.size()) // the rest, or an error Qt then reports
        m_socket->write(wire.constData() + sent, wire.size() - sent);
}

void HttpServerConnection::onReadable()
{
    // After an error answer, input is read and thrown away so unread data does not make the kernel
    // reset the connection.
    if (closing()) {
        m_socket->readAll(); // draining until the peer sees our answer
        return;
    }
    // In Handling nothing is read, so pipelined requests wait in the socket until finishRequest()
    // resumes the pump.
    if (m_state == State::Reading)
        pump();
}

void HttpServerConnection::onWritten()
{
    switch (m_state) {
    case State::Closing:
        // The last answer has fully left Qt's buffer, so the write side can now be shut.
        if (m_socket->bytesToWrite() == 0)
            shutdownWrite();
        return;
    case State::Reading:
        if (!m_inPump)
            pump();
        return;
    case State::Handling:
    case State::Lingering:
    case State::Dropped: return;
    }
}

void HttpServerConnection::pump()
{
    if (m_inPump || m_state == State::Dropped)
        return;
    m_inPump = true;
    while (m_state == State::Reading) {
        // While more than kMaxPendingWrite bytes of answers are unsent, parsing pauses;
        // onWritten() restarts the pump as the peer reads.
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
        // The parser may stop at the end of one request; the unused rest stays in m_in for the
        // next pipelined request.
        const qsizetype used = m_parser->feed(m_in);
        m_in.remove(0, used);
        // Counts the partial body so far, so a slow large upload is refused as soon as all
        // connections together exceed the server's limit.
        if (!account(m_parser->body().size())) {
            m_requestTimer.stop();
            fail(busyResponse(m_server->limits(), kBusyText));
            break;
        }
        switch (m_parser->status()) {
        case HttpParser::Status::NeedMore:
            // "100 Continue" is sent only once the headers are complete and only once per request.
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
    // The idle timer restarts only between requests: no buffered input and no request begun in the
    // parser.
    if (m_state == State::Reading && m_in.isEmpty() && !m_parser->started()) {
        m_requestTimer.stop();
        if (m_server)
            m_idleTimer.start(m_server->limits().idleTimeout);
    }
}

void HttpServerConnection::failParse()
{
    switch (m_parser->failure()) {
    case HttpParser::Failure::UrlTooLong: fail(414, "The request target is too long."); break;
    case HttpParser::Failure::HeadersTooLarge: fail(431, "The request headers are too large."); break;
    case HttpParser::Failure::BodyTooLarge: fail(413, "The request body is too large."); break;
    default: fail(400, "The request is not valid HTTP: " + m_parser->errorReason() + '.'); break;
    }
}

void HttpServerConnection::dispatch()
{
    // A detached connection has nowhere to submit, so it closes without an answer.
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
    // Decompression is bounded by the same body limit, so a small compressed body cannot expand
    // beyond maxBodyBytes.
    compression::Decoded body = compression::decodeContent(encoding, m_parser->takeBody(), m_parseLimits.maxBodyBytes);
    switch (body.status) {
    case compression::DecodeStatus::Ok: break;
    case compression::DecodeStatus::TooLarge: fail(413, "The request body is too large once decompressed."); return;
    case compression::DecodeStatus::Corrupt: fail(400, "The compressed request body is damaged."); return;
    case compression::DecodeStatus::Unsupported:
        fail(415, "The request body uses an unknown content encoding.");
        return;
    }
    request.body = std::move(body.data);
    // Re-counts with the decoded size, which may be larger than the wire body counted during
    // parsing.
    if (!account(request.body.size())) {
        fail(busyResponse(m_server->limits(), kBusyText));
        return;
    }
    // The body handed on is already decoded, so its content-encoding header would no longer
    // describe it.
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
    // The parser is reset before submitting, ready for the next request once the answer is sent.
    m_parser->reset();
    m_continueSent = false;
    m_state = State::Handling;
    m_server->submit(m_loop->self.lock(), m_id, std::move(request), head, keepAlive);
}

QCoro::Task<void> HttpServerConnection::serve(ServerHandler handler, std::weak_ptr<HttpServer::IoLoop> loop, quint64 id,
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
    // If the loop is gone, so are its connections, and the answer is discarded.
    const std::shared_ptr<HttpServer::IoLoop> target = loop.lock();
    if (!target)
        co_return;
    // A loop on the server's own thread is answered directly; a loop on an I/O thread gets the
    // answer through its queue.
    if (!target->thread) {
        if (HttpServerConnection *connection = target->find(id))
            connection->finishRequest(response, head, keepAlive);
        co_return;
    }
    target->finished(id, std::move(response), head, keepAlive);
}

void HttpServerConnection::fail(int status, const QByteArray &text)
{
    fail(plainResponse(status, text));
}

void HttpServerConnection::fail(const HttpResponse &response)
{
    // Always written with "Connection: close" and with its body, since the connection ends after
    // it.
    m_socket->write(serializeResponse(response, false, false));
    closeAfterWrite();
}

bool HttpServerConnection::account(qsizetype bytes)
{
    if (!m_server) {
        m_buffered = 0;
        return true;
    }
    // Example: holding 1000 bytes and asked for 3000, delta 2000 is reserved from the server; then
    // asked for 0, delta is -3000 and is added back without a reservation.
    const qsizetype delta = bytes - m_buffered;
    if (delta <= 0 || m_server->reserveBuffered(delta)) {
        if (delta <= 0)
            m_server->m_buffered.fetch_add(delta);
        m_buffered = bytes;
        return true;
    }
    // On refusal, everything this connection held is given back, not just the delta.
    m_server->m_buffered.fetch_sub(m_buffered);
    m_buffered = 0;
    return false;
}

void HttpServerConnection::release()
{
    account(0);
    if (m_server && !m_released)
        m_server->forget(m_peer);
    m_released = true;
}

void HttpServerConnection::closeAfterWrite()
{
    // Errors and closing answers are only written between requests, never while one is with the handler.
    if (closing() || m_state == State::Dropped)
        return;
    m_state = State::Closing;
    m_idleTimer.stop();
    m_requestTimer.stop();
    m_in.clear();
    m_parser->reset(); // frees a partial body
    account(0);
    // With bytes still queued, onWritten() calls shutdownWrite() once they are written.
    if (m_socket->bytesToWrite() == 0)
        shutdownWrite();
}

void HttpServerConnection::shutdownWrite()
{
    // Set before disconnectFromHost(), which may emit disconnected and drop at once; the check
    // below then skips the linger timer.
    m_state = State::Lingering;
    if (m_tls) {
        m_socket->disconnectFromHost(); // may drop the connection at once
    } else {
        // Half-close and keep reading for a moment: closing outright with unread
        // input would reset the connection and could destroy our answer in flight.
        ::shutdown(int(m_socket->socketDescriptor()), SHUT_WR);
    }
    if (m_state == State::Lingering)
        m_lingerTimer.start(kLingerMs);
}

void HttpServer::IoLoop::adopt(qintptr descriptor, const QHostAddress &peer)
{
    // TLS is used for every connection once the server has a certificate chain.
    const bool tls = !m_server->m_certificates.isEmpty();
    QTcpSocket *socket = tls ? new QSslSocket : new QTcpSocket;
    if (!socket->setSocketDescriptor(descriptor)) {
        // The descriptor is closed by hand because no socket took ownership of it, and the peer's
        // slot is given back.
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
    // Encryption starts only after the connection has wired its signals, so no handshake event is
    // missed.
    if (tls)
        static_cast<QSslSocket *>(socket)->startServerEncryption();
}

void HttpServer::IoLoop::finished(quint64 id, HttpResponse response, bool head, bool keepAlive)
{
    bool first;
    {
        std::lock_guard lock(m_answersMutex);
        // Only the answer that finds the queue empty posts a deliver(); later ones join the batch
        // already waiting.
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
        // Swapping under the lock lets finishRequest() run without holding the mutex while other
        // threads keep queueing.
        answers.swap(m_answers);
    }
    for (Answer &answer : answers)
        if (HttpServerConnection *connection = find(answer.id))
            connection->finishRequest(answer.response, answer.head, answer.keepAlive);
}

void HttpServer::IoLoop::dropAll()
{
    // The map is emptied first, so the loop iterates its own copy; detach() also clears m_loop, so
    // the destructors do not call remove().
    const QHash<quint64, HttpServerConnection *> connections = std::exchange(m_connections, {});
    for (HttpServerConnection *connection : connections) {
        connection->detach();
        connection->drop();
    }
}

} // namespace net
