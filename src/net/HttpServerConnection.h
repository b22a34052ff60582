#pragma once

// The server's inside: the loops connections live on and the connection itself.
// Only HttpServer and its own files include this.

#include "HttpParser.h"
#include "HttpServer.h"

#include <QByteArray>
#include <QCoroTask>
#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QThread>
#include <QTimer>
#include <memory>
#include <mutex>
#include <vector>

class QTcpSocket;

namespace net {

// 503 with Retry-After from the server's limits.
HttpResponse busyResponse(const HttpServerLimits &limits, const QByteArray &text);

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
    // Where the connection is in its life. It only moves down this list, except
    // Handling, which goes back to Reading when the answer is sent on a kept-alive
    // connection.
    enum class State {
        Reading,   // waiting for or receiving a request
        Handling,  // a whole request is with the handler; later input waits
        Closing,   // the last answer is being written; input is drained
        Lingering, // our side is shut for writing; draining until the peer closes or the linger ends
        Dropped,   // gone; deleted on the next turn of its loop
    };

    HttpServerConnection(HttpServer *server, HttpServer::IoLoop *loop, quint64 id, QTcpSocket *socket, bool tls,
                         const QHostAddress &peer);
    ~HttpServerConnection() override;

    State state() const { return m_state; }
    // The server closes: nothing of this connection counts any more.
    void detach();
    void drop();
    void finishRequest(HttpResponse &response, bool head, bool keepAlive);

    // Detached, on the server's thread: runs the handler and hands its answer back to
    // the connection's loop if the connection is still there.
    static QCoro::Task<void> serve(ServerHandler handler, std::weak_ptr<HttpServer::IoLoop> loop, quint64 id,
                                   ServerRequest request, bool head, bool keepAlive);

private:
    bool closing() const { return m_state == State::Closing || m_state == State::Lingering; }
    void send(const QByteArray &wire);
    void onReadable();
    void onWritten();
    void pump();
    void failParse();
    void dispatch();
    void fail(int status, const QByteArray &text);
    void fail(const HttpResponse &response);
    // Sets the request bytes this connection holds; false when all connections
    // together would hold more than the server allows.
    bool account(qsizetype bytes);
    // Gives back what this connection counts in the server's totals, once.
    void release();
    void closeAfterWrite();
    void shutdownWrite();

    HttpServer *m_server;
    HttpServer::IoLoop *m_loop;
    quint64 m_id;
    QTcpSocket *m_socket;
    bool m_tls;
    State m_state = State::Reading;
    bool m_released = false;     // the server's counts given back
    bool m_inPump = false;       // pump() is on the stack; a nested call would reorder input
    bool m_continueSent = false; // for the request being received
    HttpLimits m_parseLimits;
    std::unique_ptr<HttpParser> m_parser;
    QHostAddress m_peer;
    QByteArray m_in;
    qsizetype m_buffered = 0; // request bytes counted in the server's total
    QTimer m_idleTimer;
    QTimer m_requestTimer;
    QTimer m_lingerTimer;
};

} // namespace net
