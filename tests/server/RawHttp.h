/*
 * Drives the server over real sockets. rawExchange writes bytes on a new TCP connection and
 * collects one HTTP answer into a RawAnswer, and httpRequest builds the bytes of such a request.
 * offThread runs a blocking client on a pool thread while the calling thread's event loop keeps
 * serving. When the server runs in the calling thread, a blocking exchange must go through
 * offThread, because the server can only answer while that thread's event loop runs.
 */
#pragma once

#include "support/Async.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QTcpSocket>
#include <QtConcurrent>
#include <chrono>

namespace servertest {

struct RawAnswer {
    int status = 0; // 0 when the connection closed without an answer
    // Everything before the blank line that ends the headers, status line included; both header()
    // and the status parser read it.
    QByteArray head;
    QByteArray body;
    // Compares names case-insensitively and gives the trimmed value of the first matching line, or
    // an empty array. A line without a colon, such as the status line, never matches.
    QByteArray header(const QByteArray &name) const
    {
        for (const QByteArray &line : head.split('\n')) {
            const qsizetype colon = line.indexOf(':');
            if (colon > 0 && line.left(colon).trimmed().toLower() == name.toLower())
                return line.mid(colon + 1).trimmed();
        }
        return {};
    }
};

// Sends raw bytes on a fresh connection and reads one answer; blocking, so call it
// off the thread that runs an in-process server.
inline RawAnswer rawExchange(quint16 port, const QByteArray &bytes, int timeoutMs = 5000, int pauseAfterMs = 0,
                             const QByteArray &more = {})
{
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), port);
    RawAnswer answer;
    if (!socket.waitForConnected(timeoutMs))
        return answer;
    socket.write(bytes);
    socket.waitForBytesWritten(timeoutMs);
    // With a pause, waits up to pauseAfterMs for the server to react to the first bytes, and sends
    // more only if the connection is still open, so a test can split a request or see the server
    // end it early.
    if (pauseAfterMs > 0) {
        socket.waitForReadyRead(pauseAfterMs);
        if (!more.isEmpty() && socket.state() == QAbstractSocket::ConnectedState) {
            socket.write(more);
            socket.waitForBytesWritten(timeoutMs);
        }
    }
    QByteArray data = socket.readAll();
    // The read deadline starts only here, after connecting, writing and any pause.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    qsizetype headEnd = -1;
    qint64 length = -1;
    while (std::chrono::steady_clock::now() < deadline) {
        headEnd = data.indexOf("\r\n\r\n");
        // Content-Length is read once, from the first complete head. Without it, length stays -1
        // and reading goes on until the server closes or the deadline passes.
        if (headEnd >= 0 && length < 0) {
            answer.head = data.left(headEnd);
            length = answer.header("Content-Length").isEmpty() ? -1 : answer.header("Content-Length").toLongLong();
        }
        // Example: a head ending at offset 40 with Content-Length 12 is complete once 40 + 4 + 12
        // = 56 bytes have arrived.
        if (headEnd >= 0 && length >= 0 && data.size() >= headEnd + 4 + length)
            break;
        // A closed socket with nothing left unread ends the wait early.
        if (socket.state() != QAbstractSocket::ConnectedState && !socket.bytesAvailable())
            break;
        socket.waitForReadyRead(100);
        data += socket.readAll();
    }
    // No blank line was seen, so status stays 0 and head and body stay empty.
    if (headEnd < 0)
        return answer;
    answer.head = data.left(headEnd);
    // Without a length, mid takes everything after the blank line; with one, any extra bytes are
    // dropped.
    answer.body = data.mid(headEnd + 4, length >= 0 ? length : -1);
    const QList<QByteArray> statusLine = answer.head.split(' ');
    // The second space-separated field of the head is the status, e.g. "HTTP/1.1 404 Not Found"
    // gives 404.
    answer.status = statusLine.size() > 1 ? statusLine.at(1).toInt() : 0;
    return answer;
}

// Runs a blocking client off this thread while this thread's event loop keeps serving.
template<typename F>
auto offThread(F f)
{
    auto future = QtConcurrent::run(f);
    // The client's own timeouts end it; the wait only keeps this thread serving meanwhile.
    test_support::waitFor([&] { return future.isFinished(); }, 120000);
    return future.result();
}

inline QByteArray httpRequest(const QByteArray &method, const QByteArray &path, const QByteArray &body,
                              const QList<QByteArray> &headers = {})
{
    // Every request names the lernox project.
    QByteArray out = method + ' ' + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Appwrite-Project: lernox\r\n";
    for (const auto &header : headers)
        out += header + "\r\n";
    // A null body sends no Content-Type or Content-Length, while an empty but non-null body sends
    // Content-Length: 0.
    if (!body.isNull())
        out += "Content-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n";
    // Connection: close makes the server end the connection, which lets rawExchange stop reading
    // when no length is given.
    out += "Connection: close\r\n\r\n" + body;
    return out;
}

} // namespace servertest
