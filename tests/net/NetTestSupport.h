#pragma once

// Loopback helpers for the HTTP layer tests: a scripted raw server that answers
// with exact bytes, and a raw client that sends exact bytes.

#include "support/Async.h"

#include <QCoroAbstractSocket>
#include <QCoroTask>
#include <QCoroTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <chrono>
#include <functional>

namespace nettest {

using namespace std::chrono_literals;

// Accepts connections and answers each complete request head (up to the blank
// line; request bodies are not expected) with the next scripted bytes for that
// connection. An empty script entry closes the connection without answering.
class ScriptedServer : public QObject {
public:
    explicit ScriptedServer(QList<QList<QByteArray>> perConnection) : m_scripts(std::move(perConnection))
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                const int index = m_accepted++;
                QList<QByteArray> script = index < m_scripts.size() ? m_scripts[index] : QList<QByteArray>{};
                auto buffer = std::make_shared<QByteArray>();
                auto step = std::make_shared<int>(0);
                connect(socket, &QIODevice::readyRead, socket, [socket, script, buffer, step, this] {
                    buffer->append(socket->readAll());
                    qsizetype end;
                    while ((end = buffer->indexOf("\r\n\r\n")) >= 0) {
                        received.append(buffer->left(end + 4));
                        buffer->remove(0, end + 4);
                        if (*step >= script.size() || script[*step].isEmpty()) {
                            socket->abort();
                            return;
                        }
                        socket->write(script[(*step)++]);
                    }
                });
                connect(socket, &QAbstractSocket::disconnected, socket, &QObject::deleteLater);
                // Scripts that answer without waiting for a request start with '!'.
                if (!script.isEmpty() && script[0].startsWith('!')) {
                    socket->write(script[0].mid(1));
                    socket->disconnectFromHost();
                }
            }
        });
    }
    quint16 port() const { return m_server.serverPort(); }
    int accepted() const { return m_accepted; }
    QList<QByteArray> received;

private:
    QTcpServer m_server;
    QList<QList<QByteArray>> m_scripts;
    int m_accepted = 0;
};

// Sends bytes (in pieces, with pauses between them when asked) and collects
// everything the server sends until it closes or goes quiet for `quiet`. `from`
// picks the client's own loopback address (127.0.0.2 is another client).
inline QCoro::Task<QByteArray> rawExchange(quint16 port, QList<QByteArray> pieces,
                                           std::chrono::milliseconds pause = 0ms,
                                           std::chrono::milliseconds quiet = 1500ms, QHostAddress from = {})
{
    QTcpSocket socket;
    if (!from.isNull())
        socket.bind(from);
    co_await qCoro(socket).connectToHost(QHostAddress(QHostAddress::LocalHost), port, QIODevice::ReadWrite, 2000ms);
    QByteArray answer;
    for (const QByteArray &piece : pieces) {
        socket.write(piece);
        if (pause.count() > 0)
            co_await QCoro::sleepFor(pause);
        answer += socket.readAll();
    }
    for (;;) {
        if (socket.bytesAvailable() == 0 && socket.state() != QAbstractSocket::ConnectedState)
            break;
        const QByteArray more = co_await qCoro(socket).readAll(quiet);
        if (more.isEmpty() && socket.state() == QAbstractSocket::ConnectedState)
            break;
        answer += more;
    }
    co_return answer;
}

// A loopback port nobody listens on.
inline quint16 closedPort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    const quint16 port = server.serverPort();
    server.close();
    return port;
}

} // namespace nettest
