/*
 * Sends HTTP requests over plain or TLS sockets as coroutines, keeping at most one idle connection
 * per scheme, host and port. send resolves the URL to a Target, takes a pooled socket or opens one
 * through connectTo, writes the serialised request and feeds the reply into an HttpParser. Between
 * reads it waits on socket signals through Wakeup, with a timeout. The body is decoded by
 * compression::decodeContent, and the socket returns to the pool only if it is still connected
 * with nothing left over. Sockets live in SocketPtr, whose deleter detaches signals, aborts the
 * connection and defers deletion; errors are thrown as HttpError.
 */
#include "HttpClient.h"

#include "Compression.h"
#include "HttpParser.h"
#include "HttpWire.h"
#include "Wakeup.h"

#include <QPointer>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpSocket>

namespace net {

using detail::Wakeup;
using Kind = HttpError::Kind;

// Where a request goes. key() names its idle-pool slot, so http and https to the same host and
// port never share a socket.
struct HttpClient::Target {
    bool tls = false;
    QString host;
    quint16 port = 0;
    QString key() const
    {
        return (tls ? QStringLiteral("https://") : QStringLiteral("http://")) + host + ':' + QString::number(port);
    }
    QString hostPort() const { return host + ':' + QString::number(port); }
};

namespace {

QString seconds(std::chrono::milliseconds duration)
{
    // Seconds with three significant digits: 2500 ms becomes "2.5".
    return QString::number(double(duration.count()) / 1000.0, 'g', 3);
}

// How one exchange on a connection ended when it did not produce an answer.
struct ExchangeFailure {
    // Set when not one byte came back, which is the only case in which send retries on a reused
    // connection.
    bool beforeAnswer = false; // closed or reset before any byte came back
    HttpError error;
};

} // namespace

void HttpClient::SocketDeleter::operator()(QTcpSocket *socket) const
{
    // Signals are cut first, so abort() emits nothing into handlers or waiting coroutines.
    // deleteLater leaves the actual delete to the event loop.
    socket->disconnect();
    socket->abort();
    socket->deleteLater();
}

HttpClient::HttpClient(HttpClientOptions options, QObject *parent) : QObject(parent), m_options(std::move(options))
{}

HttpClient::~HttpClient()
{
    // Only idle sockets are owned here. A socket in use by a running send belongs to that
    // coroutine's SocketPtr.
    closeIdleConnections();
}

void HttpClient::closeIdleConnections()
{
    for (QTcpSocket *socket : std::as_const(m_idle))
        SocketDeleter{}(socket);
    m_idle.clear();
}

HttpClient::SocketPtr HttpClient::takeIdle(const QString &key)
{
    // take() removes the entry whatever its state, so a stale socket is destroyed by owned when
    // this function returns empty.
    QTcpSocket *socket = m_idle.take(key);
    if (!socket)
        return {};
    SocketPtr owned(socket);
    // The server closed it meanwhile, or sent something nobody asked for.
    if (socket->state() != QAbstractSocket::ConnectedState || socket->bytesAvailable() > 0)
        return {};
    return owned;
}

void HttpClient::putIdle(const QString &key, SocketPtr socket)
{
    // In that case the socket passed in is destroyed with its SocketPtr when this call returns.
    if (m_idle.contains(key))
        return; // one idle connection per host is enough; the extra one closes
    m_idle.insert(key, socket.release());
}

QCoro::Task<HttpClient::SocketPtr> HttpClient::connectTo(Target target, HttpClientOptions options)
{
    SocketPtr socket;
    QSslSocket *ssl = nullptr;
    if (target.tls) {
        // Ownership passes to socket at once, so any throw below still closes and deletes it.
        ssl = new QSslSocket;
        socket.reset(ssl);
        // Starts from the default configuration, adds any extra CA certificates on top and always
        // verifies the peer.
        QSslConfiguration config = QSslConfiguration::defaultConfiguration();
        if (!options.extraCaCertificates.isEmpty())
            config.addCaCertificates(options.extraCaCertificates);
        config.setPeerVerifyMode(QSslSocket::VerifyPeer);
        ssl->setSslConfiguration(config);
    } else {
        socket.reset(new QTcpSocket);
    }
    // Disables Nagle's algorithm, so small request writes go out at once.
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);

    Wakeup wake;
    QList<QSslError> sslErrors;
    wake.on(socket.get(), &QAbstractSocket::errorOccurred, Wakeup::Failed);
    wake.on(socket.get(), &QAbstractSocket::disconnected, Wakeup::Closed);
    if (ssl) {
        // The errors are only recorded here, to be put into the Tls message below.
        QObject::connect(ssl, &QSslSocket::sslErrors, wake.context(),
                         [&sslErrors](const QList<QSslError> &errors) { sslErrors = errors; });
        wake.on(ssl, &QSslSocket::encrypted, Wakeup::Ready);
        ssl->connectToHostEncrypted(target.host, target.port);
    } else {
        wake.on(socket.get(), &QAbstractSocket::connected, Wakeup::Ready);
        socket->connectToHost(target.host, target.port);
        // Covers a connection that is already established when connectToHost returns.
        if (socket->state() == QAbstractSocket::ConnectedState)
            wake.fire(Wakeup::Ready);
    }
    // Loopback refusals can be reported from inside connectToHost().
    if (socket->state() == QAbstractSocket::UnconnectedState)
        wake.fire(Wakeup::Failed);
    // For TLS, Ready is the encrypted signal, so connectTimeout bounds the handshake as well as
    // the TCP connect.
    wake.setTimeout(options.connectTimeout);
    const Wakeup::Event event = co_await wake.wait();

    if (event == Wakeup::Ready)
        co_return socket;
    if (event == Wakeup::TimedOut)
        throw HttpError(Kind::TimedOut,
                        QStringLiteral("The server at %1 did not accept the connection within %2 s.")
                            .arg(target.hostPort(), seconds(options.connectTimeout)));
    // Any event other than Ready or TimedOut ends up here, and the socket's own error picks the
    // HttpError kind.
    switch (socket->error()) {
    case QAbstractSocket::HostNotFoundError:
        throw HttpError(Kind::HostNotFound, QStringLiteral("Could not find the server %1.").arg(target.host));
    case QAbstractSocket::ConnectionRefusedError:
        throw HttpError(Kind::ConnectionRefused,
                        QStringLiteral("The server at %1 refused the connection.").arg(target.hostPort()));
    case QAbstractSocket::SocketTimeoutError:
        throw HttpError(
            Kind::TimedOut,
            QStringLiteral("The server at %1 did not accept the connection in time.").arg(target.hostPort()));
    case QAbstractSocket::SslHandshakeFailedError:
    case QAbstractSocket::SslInternalError:
    case QAbstractSocket::SslInvalidUserDataError: {
        QStringList reasons;
        for (const QSslError &error : std::as_const(sslErrors))
            reasons.append(error.errorString());
        if (reasons.isEmpty())
            reasons.append(socket->errorString());
        throw HttpError(Kind::Tls,
                        QStringLiteral("The secure connection to %1 failed: %2.")
                            .arg(target.host, reasons.join(QStringLiteral("; "))));
    }
    // An error of another kind still counts as Tls when SSL errors were recorded, using the first
    // one's text.
    default:
        if (ssl && !sslErrors.isEmpty())
            throw HttpError(Kind::Tls,
                            QStringLiteral("The secure connection to %1 failed: %2.")
                                .arg(target.host, sslErrors.first().errorString()));
        throw HttpError(
            Kind::Network,
            QStringLiteral("Could not connect to the server at %1: %2.").arg(target.hostPort(), socket->errorString()));
    }
}

QCoro::Task<HttpResponse> HttpClient::send(HttpRequest request)
{
    Target target;
    const QString scheme = request.url.scheme().toLower();
    target.tls = scheme == QLatin1String("https");
    target.host = request.url.host();
    // Only http and https URLs that have a host are accepted. The default port follows the scheme.
    if ((!target.tls && scheme != QLatin1String("http")) || target.host.isEmpty() || !request.url.isValid())
        throw HttpError(Kind::Malformed,
                        QStringLiteral("%1 is not an http or https address.").arg(request.url.toString()));
    target.port = quint16(request.url.port(target.tls ? 443 : 80));
    const QString key = target.key();
    // Serialised once, and written again unchanged if the request is retried.
    const QByteArray wire = serializeRequest(request);
    const bool head = request.method == "HEAD";
    // Copied into the coroutine frame, so a suspended send keeps the settings it started with and
    // never reads m_options again.
    const HttpClientOptions options = m_options;
    HttpLimits limits;
    limits.maxHeaderBytes = options.maxHeaderBytes;
    limits.maxHeaderCount = options.maxHeaderCount;
    limits.maxBodyBytes = options.maxBodyBytes;
    limits.maxUrlBytes = 0;

    // The client may be deleted while this coroutine is suspended. self then becomes null, and the
    // counter and pool are touched only through it.
    QPointer<HttpClient> self(this);
    SocketPtr socket = takeIdle(key);
    // True only for a pooled socket. It allows one retry, below.
    bool reused = bool(socket);

    // Each pass is one attempt: one connection, pooled or new, one write and one response.
    for (;;) {
        if (!socket) {
            socket = co_await connectTo(target, options);
            if (self)
                ++self->m_connectionsOpened;
        }
        socket->write(wire);

        HttpParser parser(HttpParser::Mode::Response, limits);
        // A HEAD reply carries headers only, whatever its Content-Length says.
        parser.setExpectNoBody(head);
        qint64 received = 0;
        bool leftover = false;
        std::optional<ExchangeFailure> failure;
        while (parser.status() == HttpParser::Status::NeedMore) {
            // Buffered data is parsed before the state check, so bytes that arrived just before a
            // close are still used.
            if (socket->bytesAvailable() > 0) {
                const QByteArray chunk = socket->readAll();
                received += chunk.size();
                const qsizetype used = parser.feed(chunk);
                // Bytes past the end of a complete response mean the server sent more than was
                // asked for, so this connection is not pooled.
                leftover = parser.status() == HttpParser::Status::Complete && used < chunk.size();
                continue;
            }
            if (socket->state() != QAbstractSocket::ConnectedState) {
                // finish() lets the parser complete a body that ends at the close. Only a
                // still-incomplete response, or no bytes at all, counts as a failure.
                parser.finish();
                if (parser.status() == HttpParser::Status::NeedMore || received == 0) {
                    // A plain close, or an unknown error, is worded as "it closed the connection"
                    // rather than with Qt's error text.
                    const QString reason = socket->error() == QAbstractSocket::RemoteHostClosedError ||
                            socket->error() == QAbstractSocket::UnknownSocketError
                        ? QStringLiteral("it closed the connection")
                        : socket->errorString();
                    failure = ExchangeFailure{
                        received == 0,
                        HttpError(
                            Kind::Network,
                            QStringLiteral("The server at %1 sent no answer: %2.").arg(target.hostPort(), reason))};
                }
                break;
            }
            Wakeup wake;
            wake.on(socket.get(), &QIODevice::readyRead, Wakeup::Ready);
            wake.on(socket.get(), &QIODevice::bytesWritten, Wakeup::Progress);
            wake.on(socket.get(), &QAbstractSocket::disconnected, Wakeup::Closed);
            wake.on(socket.get(), &QAbstractSocket::errorOccurred, Wakeup::Failed);
            // The timeout applies to each wait, not to the whole exchange, so a server that keeps
            // trickling data is never cut off by it.
            wake.setTimeout(options.readTimeout);
            const Wakeup::Event event = co_await wake.wait();
            if (event == Wakeup::TimedOut)
                throw HttpError(Kind::TimedOut,
                                QStringLiteral("The server at %1 did not answer within %2 s.")
                                    .arg(target.hostPort(), seconds(options.readTimeout)));
            // abort() moves the socket to the unconnected state, so the next pass reports it
            // through the closed-connection branch above.
            if (event == Wakeup::Failed && socket->state() == QAbstractSocket::ConnectedState &&
                socket->bytesAvailable() == 0)
                socket->abort(); // a write error: treat like a lost connection
        }

        if (failure) {
            // reused is cleared, so if the fresh connection fails too, its error is thrown.
            if (reused && failure->beforeAnswer) {
                // A kept-alive connection the server had already dropped: once more on a new one.
                reused = false;
                socket.reset();
                continue;
            }
            throw failure->error;
        }
        // Header and body size limits give TooLarge. Every other parser failure is Malformed.
        if (parser.status() == HttpParser::Status::Failed) {
            switch (parser.failure()) {
            case HttpParser::Failure::BodyTooLarge:
            case HttpParser::Failure::HeadersTooLarge:
                throw HttpError(Kind::TooLarge,
                                QStringLiteral("The answer from %1 is too large (%2).")
                                    .arg(target.hostPort(), QString::fromLatin1(parser.errorReason())));
            default:
                throw HttpError(Kind::Malformed,
                                QStringLiteral("The answer from %1 is not valid HTTP: %2.")
                                    .arg(target.hostPort(), QString::fromLatin1(parser.errorReason())));
            }
        }

        HttpResponse response;
        response.status = parser.statusCode();
        response.reason = parser.reason();
        response.headers = parser.headers();
        const QByteArray encoding = response.header("content-encoding");
        // maxBodyBytes bounds both the raw body inside the parser and the decoded body here.
        compression::Decoded decoded = compression::decodeContent(encoding, parser.takeBody(), options.maxBodyBytes);
        switch (decoded.status) {
        case compression::DecodeStatus::Ok: break;
        case compression::DecodeStatus::TooLarge:
            throw HttpError(Kind::TooLarge,
                            QStringLiteral("The answer from %1 is too large (more than %2 bytes).")
                                .arg(target.hostPort())
                                .arg(options.maxBodyBytes));
        case compression::DecodeStatus::Corrupt:
            throw HttpError(Kind::Malformed,
                            QStringLiteral("The compressed answer from %1 is damaged.").arg(target.hostPort()));
        case compression::DecodeStatus::Unsupported:
            throw HttpError(Kind::Malformed,
                            QStringLiteral("The answer from %1 uses the unknown encoding \"%2\".")
                                .arg(target.hostPort(), QString::fromLatin1(encoding.left(64))));
        }
        response.body = std::move(decoded.data);
        // The received Content-Encoding and Content-Length describe the encoded bytes, not the
        // decoded body, so both are removed whenever an encoding header was present.
        if (!encoding.isEmpty()) {
            response.headers.removeIf([](const auto &header) {
                return header.first.compare("content-encoding", Qt::CaseInsensitive) == 0 ||
                    header.first.compare("content-length", Qt::CaseInsensitive) == 0;
            });
        }
        // Pooled only if the server allows keep-alive, nothing extra arrived, the client still
        // exists and the socket is still connected. Otherwise the SocketPtr closes the socket when
        // the coroutine ends.
        if (parser.keepAlive() && !leftover && self && socket->state() == QAbstractSocket::ConnectedState)
            self->putIdle(key, std::move(socket));
        co_return response;
    }
}

} // namespace net
