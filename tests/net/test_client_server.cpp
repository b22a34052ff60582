/*
 * Exercises net::HttpClient and net::HttpServer against each other over loopback. Each side is
 * also tested alone against the ScriptedServer and rawExchange helpers when exact bytes matter. A
 * shared echoHandler serves most server tests: it mirrors method, path, query and accept-encoding
 * in X- headers, and some paths behave specially. The client tests cover keep-alive reuse,
 * decompression, HEAD, each error kind and the retry of a stale connection. The parameterised
 * HttpServerOnLoops suite repeats the server's limit, timeout, pipelining and threading checks
 * with zero and with two I/O threads.
 */
#include "NetTestSupport.h"

#include "net/Compression.h"
#include "net/HttpClient.h"
#include "net/HttpServer.h"

#include <gtest/gtest.h>
#include <QCoroTimer>
#include <QThread>
#include <atomic>

using namespace nettest;
using net::HttpClient;
using net::HttpClientOptions;
using net::HttpError;
using net::HttpRequest;
using net::HttpResponse;
using net::HttpServer;
using net::HttpServerLimits;
using net::ServerRequest;
using test_support::runTask;
using test_support::waitFor;

namespace {

// Made once up front so the handler answers at once.
const QByteArray kBomb = net::compression::gzip(QByteArray(8 * 1024 * 1024, '\0'), 9);

// "/slow" handlers still asleep: a test that leaves one behind leaks its coroutine.
int slowHandlersRunning = 0;

// Echoes what it got; a few paths behave differently.
QCoro::Task<HttpResponse> echoHandler(ServerRequest request)
{
    HttpResponse response;
    response.status = 200;
    // "/slow" sleeps 1.5 s and is counted in slowHandlersRunning for that time. ClientErrors gives
    // up after 0.3 s and then waits for this count to reach 0, so the coroutine does not outlive
    // the test.
    if (request.path == "/slow") {
        ++slowHandlersRunning;
        co_await QCoro::sleepFor(1500ms);
        --slowHandlersRunning;
    }
    // A throwing handler is how the server's 500 path is reached. The handler-failure test expects
    // status 500 and then a connection that is still usable.
    if (request.path == "/throw")
        throw std::runtime_error("handler broke");
    // Sends 5000 gzip-compressed 'z' bytes marked as gzip. The client must inflate them and drop
    // the Content-Encoding header.
    if (request.path == "/gzip") {
        response.headers = {{"Content-Encoding", "gzip"}};
        response.body = net::compression::gzip(QByteArray(5000, 'z'));
        co_return response;
    }
    // Returns the prebuilt gzip of 8 MiB of zeros. A client whose body limit is 1 MiB must fail
    // with TooLarge rather than inflate it all.
    if (request.path == "/bomb") {
        response.headers = {{"Content-Encoding", "gzip"}};
        response.body = kBomb;
        co_return response;
    }
    // Two headers share one name, which checks that repeated Set-Cookie lines both reach the
    // client.
    if (request.path == "/cookies") {
        response.headers = {{"Set-Cookie", "a=1"}, {"Set-Cookie", "b=2"}};
        co_return response;
    }
    // "/size/N" returns N bytes: "/size/300" gives 300 's' bytes, and mid(6) skips the six
    // characters of "/size/". A path with no number makes toInt() return 0, which gives an empty
    // body.
    if (request.path.startsWith("/size/")) {
        response.body = QByteArray(request.path.mid(6).toInt(), 's');
        co_return response;
    }
    // "/delay/N" waits N ms before echoing. The pipelining test uses this to make its first
    // request the slowest one.
    if (request.path.startsWith("/delay/"))
        co_await QCoro::sleepFor(std::chrono::milliseconds(request.path.mid(7).toInt()));
    // The echoed headers show how the server parsed the request: the percent-decoded path, the
    // query exactly as sent, and the client's Accept-Encoding.
    response.headers = {{"Content-Type", "text/plain"},
                        {"X-Method", request.method},
                        {"X-Path", request.path},
                        {"X-Query", request.query},
                        {"X-Accept-Encoding", request.header("accept-encoding")}};
    response.body = request.body;
    co_return response;
}

HttpRequest get(quint16 port, const QString &path)
{
    HttpRequest request;
    request.url = QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(path));
    return request;
}

// Runs the request and returns the HttpError it throws. If the send succeeds, the test is marked
// failed and a Network error with empty text is returned, so the caller's checks can still run.
HttpError expectError(HttpClient &client, HttpRequest request)
{
    try {
        runTask(client.send(std::move(request)));
    } catch (const HttpError &error) {
        return error;
    }
    ADD_FAILURE() << "no error";
    return HttpError(HttpError::Kind::Network, {});
}

// Each test gets its own echo server on loopback. Port 0 lets the system choose a free port, so
// tests never clash.
class ClientServer : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0)); }
    HttpServer server{&echoHandler};
};

} // namespace

// Sends three POSTs in a row through one client. The counts at the end prove that all three used a
// single kept-alive connection: one opened by the client and one held by the server.
TEST_F(ClientServer, PostRoundTripAndKeepAliveReuse)
{
    HttpClient client;
    for (int i = 0; i < 3; ++i) {
        // The server decodes the escapes in the path into raw bytes but passes the query through
        // as sent, "%20" included.
        HttpRequest request = get(server.serverPort(), QStringLiteral("/echo/%C3%A9?x=%201"));
        request.method = "POST";
        request.body = "body " + QByteArray::number(i);
        const HttpResponse response = runTask(client.send(request));
        EXPECT_EQ(response.status, 200);
        EXPECT_EQ(response.reason, "OK");
        EXPECT_EQ(response.body, request.body);
        EXPECT_EQ(response.header("x-method"), "POST");
        EXPECT_EQ(response.header("x-path"), "/echo/\xc3\xa9");
        EXPECT_EQ(response.header("x-query"), "x=%201");
        // The client advertises gzip and deflate on its own, and the echoed header exposes that.
        EXPECT_EQ(response.header("x-accept-encoding"), "gzip, deflate");
        EXPECT_EQ(response.header("content-length"), QByteArray::number(request.body.size()));
    }
    EXPECT_EQ(client.connectionsOpened(), 1);
    EXPECT_EQ(server.connectionCount(), 1);
}

TEST_F(ClientServer, AnswersGzipCookiesHeadAndHandlerFailure)
{
    HttpClient client;
    // The client inflates gzip bodies and removes Content-Encoding, so callers get plain bytes and
    // no header describing an encoding that is gone.
    const HttpResponse gz = runTask(client.send(get(server.serverPort(), "/gzip")));
    EXPECT_EQ(gz.body, QByteArray(5000, 'z'));
    EXPECT_TRUE(gz.header("content-encoding").isNull());

    const HttpResponse cookies = runTask(client.send(get(server.serverPort(), "/cookies")));
    // The repeated Set-Cookie headers are kept as separate name/value pairs rather than merged
    // into one.
    EXPECT_EQ(cookies.headers.count({"Set-Cookie", "a=1"}) + cookies.headers.count({"Set-Cookie", "b=2"}), 2);

    // HEAD on "/size/300": the server reports the length the GET body would have (300) but sends
    // no body. The client must not wait for those 300 bytes.
    HttpRequest head = get(server.serverPort(), "/size/300");
    head.method = "HEAD";
    const HttpResponse headResponse = runTask(client.send(head));
    EXPECT_EQ(headResponse.status, 200);
    EXPECT_EQ(headResponse.header("content-length"), "300");
    EXPECT_TRUE(headResponse.body.isEmpty());

    const HttpResponse broken = runTask(client.send(get(server.serverPort(), "/throw")));
    EXPECT_EQ(broken.status, 500);
    // The connection survives a failing handler.
    EXPECT_EQ(runTask(client.send(get(server.serverPort(), "/size/10"))).body.size(), 10);
    // Only one connection was opened even after the 500 answer, so neither side closed it.
    EXPECT_EQ(client.connectionsOpened(), 1);
}

TEST_F(ClientServer, CompressedRequestBodiesAndBombs)
{
    // With a 64 KiB body limit, the decompressed size is what counts. Exactly 64 KiB of 'a'
    // passes, while 10 MiB of zeros, which gzip makes tiny, is refused with 413.
    HttpServerLimits limits;
    limits.maxBodyBytes = 64 * 1024;
    HttpServer small(&echoHandler, limits);
    ASSERT_TRUE(small.listen());
    HttpClient client;
    HttpRequest request = get(small.serverPort(), "/echo");
    request.method = "POST";
    request.headers = {{"Content-Encoding", "gzip"}};
    request.body = net::compression::gzip(QByteArray(64 * 1024, 'a'));
    HttpResponse response = runTask(client.send(request));
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, QByteArray(64 * 1024, 'a')) << "exactly at the limit once decompressed";

    request.body = net::compression::gzip(QByteArray(10 * 1024 * 1024, '\0'), 9);
    response = runTask(client.send(request));
    EXPECT_EQ(response.status, 413);
    EXPECT_TRUE(response.body.contains("too large"));

    // An encoding the server does not support gives 415. A body that fails to inflate as deflate
    // gives 400.
    request.headers = {{"Content-Encoding", "br"}};
    EXPECT_EQ(runTask(client.send(request)).status, 415);
    request.headers = {{"Content-Encoding", "deflate"}};
    request.body = "not deflate";
    EXPECT_EQ(runTask(client.send(request)).status, 400);
}

TEST_F(ClientServer, ClientErrors)
{
    // A 300 ms read timeout and a 1000-byte body limit make each client error kind quick to
    // provoke.
    HttpClientOptions options;
    options.readTimeout = 300ms;
    options.maxBodyBytes = 1000;
    HttpClient client(options);

    // closedPort hands back a loopback port whose listener has just closed, so the connection is
    // refused.
    const quint16 closed = closedPort();
    HttpError refused = expectError(client, get(closed, "/"));
    EXPECT_EQ(refused.kind(), HttpError::Kind::ConnectionRefused);
    EXPECT_EQ(refused.description(), QStringLiteral("The server at 127.0.0.1:%1 refused the connection.").arg(closed));

    // "/slow" sleeps 1.5 s, well past the 0.3 s timeout, and the error message states the timeout
    // in seconds.
    HttpError timedOut = expectError(client, get(server.serverPort(), "/slow"));
    EXPECT_EQ(timedOut.kind(), HttpError::Kind::TimedOut);
    EXPECT_TRUE(timedOut.description().contains("did not answer within 0.3 s")) << timedOut.description().toStdString();

    // The body limit is inclusive: 1000 bytes pass and 1001 fail with TooLarge.
    EXPECT_EQ(runTask(client.send(get(server.serverPort(), "/size/1000"))).body.size(), 1000);
    HttpError large = expectError(client, get(server.serverPort(), "/size/1001"));
    EXPECT_EQ(large.kind(), HttpError::Kind::TooLarge);
    // A second client with a 1 MiB limit shows that the limit also applies to the inflated size.
    // The bomb's compressed body is small but expands to 8 MiB.
    HttpClientOptions patient;
    patient.maxBodyBytes = 1024 * 1024;
    HttpClient bombed(patient);
    HttpError bomb = expectError(bombed, get(server.serverPort(), "/bomb"));
    EXPECT_EQ(bomb.kind(), HttpError::Kind::TooLarge);

    HttpRequest ftp;
    ftp.url = QUrl("ftp://127.0.0.1/");
    // A URL with a non-HTTP scheme is reported as Malformed.
    EXPECT_EQ(expectError(client, ftp).kind(), HttpError::Kind::Malformed);
    // The server still runs the handler the client gave up on; let it end with the test.
    EXPECT_TRUE(waitFor([] { return slowHandlersRunning == 0; }, 5000));
}

TEST(HttpClientRaw, ChunkedCloseDelimitedAndMalformedAnswers)
{
    // Each entry serves one connection, in order. They are a chunked answer, a body ended by
    // closing the connection, a bad status line, a body shorter than its Content-Length, and a
    // gzip body that cannot be inflated. The entries that start with '!' answer without waiting
    // for a request and then disconnect.
    ScriptedServer raw({
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n"},
        {"!HTTP/1.1 200 OK\r\n\r\nuntil close"},
        {"!HTTP/1.1 abc\r\n\r\n"},
        {"!HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc"},
        {"!HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: 4\r\n\r\nnope"},
    });
    HttpClient client;
    EXPECT_EQ(runTask(client.send(get(raw.port(), "/"))).body, "hello world");
    // Dropping the idle kept-alive connection makes the next send open a second connection, which
    // gets the close-delimited answer.
    client.closeIdleConnections();
    EXPECT_EQ(runTask(client.send(get(raw.port(), "/"))).body, "until close");
    // Each of the last three scripts must end in a Malformed error whose description is a sentence
    // starting with "The ".
    for (int i = 0; i < 3; ++i) {
        const HttpError error = expectError(client, get(raw.port(), "/"));
        EXPECT_EQ(error.kind(), HttpError::Kind::Malformed) << error.description().toStdString();
        EXPECT_TRUE(error.description().startsWith(QStringLiteral("The ")));
    }
}

TEST(HttpClientRaw, StaleKeptAliveConnectionIsRetriedOnce)
{
    const QByteArray ok = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
    // First connection answers once, then drops the second request unanswered.
    ScriptedServer raw({{ok, {}}, {ok}});
    HttpClient client;
    // The first send uses connection one. The second send goes over that same connection and is
    // dropped, then is sent again on a new connection, where the second script answers.
    EXPECT_EQ(runTask(client.send(get(raw.port(), "/1"))).body, "ok");
    EXPECT_EQ(runTask(client.send(get(raw.port(), "/2"))).body, "ok");
    // Two connections and three request heads: the dropped request was seen once and then again on
    // the retry.
    EXPECT_EQ(client.connectionsOpened(), 2);
    EXPECT_EQ(raw.received.size(), 3);

    // A fresh connection that drops the request is not retried.
    ScriptedServer dropper({{{}}, {ok}});
    HttpClient fresh;
    // A request dropped on a freshly opened connection fails with Network. The server accepted
    // only one connection, so no retry was made.
    EXPECT_EQ(expectError(fresh, get(dropper.port(), "/")).kind(), HttpError::Kind::Network);
    EXPECT_EQ(dropper.accepted(), 1);
}

// The limits and the answers are the same whether connections live on the server's
// thread (0) or on I/O threads of their own (2: consecutive connections go to different ones).
class HttpServerOnLoops : public testing::TestWithParam<int> {
protected:
    // Starts from the default limits and sets only the I/O thread count from the parameter. Each
    // test then narrows the limits it checks.
    HttpServerLimits limitsWithLoops() const
    {
        HttpServerLimits limits;
        limits.ioThreads = GetParam();
        return limits;
    }
};

INSTANTIATE_TEST_SUITE_P(IoThreads, HttpServerOnLoops, testing::Values(0, 2));

TEST_P(HttpServerOnLoops, ErrorAnswersAtTheBoundaries)
{
    HttpServerLimits limits = limitsWithLoops();
    // The URL limit covers the request target: "/" plus 49 'u' is 50 bytes and passes, while "/"
    // plus 50 is refused with 414.
    limits.maxUrlBytes = 50;
    limits.maxHeaderBytes = 100;
    limits.maxHeaderCount = 5;
    limits.maxBodyBytes = 100;
    HttpServer server(&echoHandler, limits);
    ASSERT_TRUE(server.listen());
    struct Case {
        const char *name;
        QByteArray request;
        QByteArray statusLine;
    };
    // The success cases send Connection: close, so rawExchange returns when the server closes
    // instead of waiting out its quiet period.
    const QByteArray close = "Connection: close\r\n";
    // In the chunked case, hex 65 is 101 bytes, one over the limit. "chunk framing" puts "XY"
    // where the CRLF after the 3 data bytes belongs and must get 400, while the same body with a
    // proper CRLF passes. "not http" is binary bytes that cannot form a request line.
    const Case cases[] = {
        {"url at limit", "GET /" + QByteArray(49, 'u') + " HTTP/1.1\r\nHost: h\r\n" + close + "\r\n", "HTTP/1.1 200 "},
        {"url over", "GET /" + QByteArray(50, 'u') + " HTTP/1.1\r\nHost: h\r\n\r\n", "HTTP/1.1 414 "},
        // Names and values: Host+h (5) + Connection+close (15) + X-Pad (5) + pad.
        {"headers at limit", "GET / HTTP/1.1\r\nHost: h\r\n" + close + "X-Pad: " + QByteArray(75, 'p') + "\r\n\r\n",
         "HTTP/1.1 200 "},
        {"headers over", "GET / HTTP/1.1\r\nHost: h\r\n" + close + "X-Pad: " + QByteArray(76, 'p') + "\r\n\r\n",
         "HTTP/1.1 431 "},
        {"header count over", "GET / HTTP/1.1\r\nHost: h\r\nA: 1\r\nB: 1\r\nC: 1\r\nD: 1\r\nE: 1\r\n\r\n",
         "HTTP/1.1 431 "},
        {"body at limit",
         "POST / HTTP/1.1\r\nHost: h\r\n" + close + "Content-Length: 100\r\n\r\n" + QByteArray(100, 'b'),
         "HTTP/1.1 200 "},
        {"body over", "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 101\r\n\r\n" + QByteArray(101, 'b'),
         "HTTP/1.1 413 "},
        {"chunked body over",
         "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n65\r\n" + QByteArray(101, 'b') +
             "\r\n0\r\n\r\n",
         "HTTP/1.1 413 "},
        {"malformed", "GET / HTTP/1.1\r\nHost h\r\n\r\n", "HTTP/1.1 400 "},
        {"chunk framing",
         "POST / HTTP/1.1\r\nHost: h\r\n" + close + "Transfer-Encoding: chunked\r\n\r\n3\r\nabcXY0\r\n\r\n",
         "HTTP/1.1 400 "},
        {"chunk framing kept",
         "POST / HTTP/1.1\r\nHost: h\r\n" + close + "Transfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
         "HTTP/1.1 200 "},
        {"not http", "\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", "HTTP/1.1 400 "},
    };
    // Each case is sent raw on a connection of its own. Every answer, error or not, must carry
    // Content-Length, and every error answer must also announce Connection: close.
    for (const Case &c : cases) {
        const QByteArray answer = runTask(rawExchange(server.serverPort(), {c.request}));
        EXPECT_TRUE(answer.startsWith(c.statusLine)) << c.name << ": " << answer.left(80).constData();
        EXPECT_TRUE(answer.contains("\r\nContent-Length: ")) << c.name;
        if (!c.statusLine.startsWith("HTTP/1.1 200")) {
            EXPECT_TRUE(answer.contains("\r\nConnection: close\r\n")) << c.name;
        }
    }
}

TEST_P(HttpServerOnLoops, SlowSenderGets408AndIdleConnectionsClose)
{
    HttpServerLimits limits = limitsWithLoops();
    // requestTimeout bounds how long a request may take to arrive in full. idleTimeout bounds how
    // long a kept-alive connection may sit without a request.
    limits.requestTimeout = 200ms;
    limits.idleTimeout = 200ms;
    HttpServer server(&echoHandler, limits);
    ASSERT_TRUE(server.listen());
    // The body claims 10 bytes but only 3 are sent, so the server answers 408 after about 200 ms.
    // The 2000 ms quiet wait leaves it time to do so.
    const QByteArray answer = runTask(
        rawExchange(server.serverPort(), {"POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 10\r\n\r\nabc"}, 0ms, 2000ms));
    EXPECT_TRUE(answer.startsWith("HTTP/1.1 408 ")) << answer.constData();

    // Dribbling a byte at a time does not extend the deadline.
    const QByteArray request = "GET / HTTP/1.1\r\nHost: h\r\n\r\n";
    QList<QByteArray> bytes;
    for (char c : request)
        bytes.append(QByteArray(1, c));
    // There are 27 one-byte pieces sent 20 ms apart, about 540 ms in all. The 408 shows that each
    // new byte does not restart the 200 ms clock.
    const QByteArray dribbled = runTask(rawExchange(server.serverPort(), bytes, 20ms, 2000ms));
    EXPECT_TRUE(dribbled.startsWith("HTTP/1.1 408 ")) << dribbled.constData();

    // An idle kept-alive connection is closed quietly.
    const QByteArray idle = runTask(rawExchange(server.serverPort(), {}, 0ms, 2000ms));
    EXPECT_TRUE(idle.isEmpty());
}

TEST_P(HttpServerOnLoops, OneAddressCannotTakeEveryConnection)
{
    HttpServerLimits limits = limitsWithLoops();
    limits.maxConnections = 10;
    limits.maxConnectionsPerAddress = 3;
    HttpServer server(&echoHandler, limits);
    ASSERT_TRUE(server.listen());
    const quint16 port = server.serverPort();
    // Half-sent requests hold their connections.
    std::vector<std::unique_ptr<QTcpSocket>> parked;
    for (int i = 0; i < 3; ++i) {
        parked.push_back(std::make_unique<QTcpSocket>());
        parked.back()->connectToHost(QHostAddress::LocalHost, port);
        parked.back()->write("POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 10\r\n\r\nab");
    }
    ASSERT_TRUE(waitFor([&] { return server.connectionCount() == 3; }));

    const QByteArray request = "GET / HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n";
    const QByteArray refused = runTask(rawExchange(port, {request}));
    EXPECT_TRUE(refused.startsWith("HTTP/1.1 503 ")) << refused.constData();
    EXPECT_TRUE(refused.contains("\r\nRetry-After: 5\r\n")) << refused.constData();
    const QByteArray other =
        runTask(rawExchange(port, {request}, 0ms, 1500ms, QHostAddress(QStringLiteral("127.0.0.2"))));
    EXPECT_TRUE(other.startsWith("HTTP/1.1 200 ")) << other.constData();

    // Aborting one parked socket frees a slot for that address once the server notices the close,
    // which shows up as the count dropping to 2.
    parked.front()->abort();
    ASSERT_TRUE(waitFor([&] { return server.connectionCount() == 2; }));
    EXPECT_TRUE(runTask(rawExchange(port, {request})).startsWith("HTTP/1.1 200 "));
}

TEST_P(HttpServerOnLoops, BufferedRequestBytesHaveOneCapForAllConnections)
{
    HttpServerLimits limits = limitsWithLoops();
    limits.maxBodyBytes = 600'000;
    // maxBufferedBytes caps request bytes held across all connections together, not per
    // connection.
    limits.maxBufferedBytes = 1'000'000;
    HttpServer server(&echoHandler, limits);
    ASSERT_TRUE(server.listen());
    const quint16 port = server.serverPort();

    QTcpSocket first;
    first.connectToHost(QHostAddress::LocalHost, port);
    first.write("POST / HTTP/1.1\r\nHost: h\r\nConnection: close\r\nContent-Length: 600000\r\n\r\n" +
                QByteArray(500'000, 'a'));
    // 500 000 of the 600 000 body bytes are sent, and the server holds them while it waits for the
    // rest.
    ASSERT_TRUE(waitFor([&] { return server.bufferedBytes() == 500'000; }));

    // A second upload that would take the total past the cap is turned away.
    const QByteArray second = runTask(
        rawExchange(port, {"POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 600000\r\n\r\n" + QByteArray(600'000, 'b')}));
    EXPECT_TRUE(second.startsWith("HTTP/1.1 503 ")) << second.left(200).constData();
    EXPECT_TRUE(second.contains("\r\nRetry-After: 5\r\n"));
    // The second upload would have brought the total to 1 100 000, past the cap, so it was turned
    // away and added nothing to the count.
    EXPECT_EQ(server.bufferedBytes(), 500'000);

    // The first finishes and is answered; then the bytes are free again.
    first.write(QByteArray(100'000, 'a'));
    // The echoed body alone is 600 000 bytes, so reading that many bytes means the answer has
    // arrived. After that, the held bytes must drop back to 0 and a new 600 000-byte upload fits.
    QByteArray answer;
    ASSERT_TRUE(waitFor([&] {
        answer += first.readAll();
        return answer.size() >= 600'000;
    }));
    EXPECT_TRUE(answer.startsWith("HTTP/1.1 200 "));
    EXPECT_TRUE(waitFor([&] { return server.bufferedBytes() == 0; }));
    const QByteArray third =
        runTask(rawExchange(port,
                            {"POST / HTTP/1.1\r\nHost: h\r\nConnection: close\r\nContent-Length: 600000\r\n\r\n" +
                             QByteArray(600'000, 'c')}));
    EXPECT_TRUE(third.startsWith("HTTP/1.1 200 ")) << third.left(200).constData();
}

TEST_P(HttpServerOnLoops, PipelinedAnswersInOrderAndExpectContinue)
{
    HttpServer server(&echoHandler, limitsWithLoops());
    ASSERT_TRUE(server.listen());
    // Three requests go in one write. The first sleeps 150 ms in the handler, yet its answer must
    // still come before the other two.
    const QByteArray pipelined = "GET /delay/150 HTTP/1.1\r\nHost: h\r\n\r\n"
                                 "POST /second HTTP/1.1\r\nHost: h\r\nContent-Length: 1\r\n\r\nx"
                                 "GET /third HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n";
    const QByteArray answer = runTask(rawExchange(server.serverPort(), {pipelined}));
    const qsizetype first = answer.indexOf("X-Path: /delay/150");
    const qsizetype second = answer.indexOf("X-Path: /second");
    const qsizetype third = answer.indexOf("X-Path: /third");
    EXPECT_TRUE(first >= 0 && first < second && second < third) << answer.constData();
    EXPECT_EQ(answer.count("HTTP/1.1 200 OK"), 3);

    // The body goes only after the interim answer, as a client that asked would send it.
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, server.serverPort());
    // Only the head is sent at first. Waiting for the first blank line catches the interim "100
    // Continue"; after that the body is written, and the echo of "data" closes the answer.
    socket.write(
        "POST /e HTTP/1.1\r\nHost: h\r\nExpect: 100-continue\r\nContent-Length: 4\r\nConnection: close\r\n\r\n");
    QByteArray expect;
    ASSERT_TRUE(waitFor([&] {
        expect += socket.readAll();
        return expect.contains("\r\n\r\n");
    }));
    socket.write("data");
    ASSERT_TRUE(waitFor([&] {
        expect += socket.readAll();
        return socket.state() == QAbstractSocket::UnconnectedState;
    }));
    expect += socket.readAll();
    EXPECT_TRUE(expect.startsWith("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\n")) << expect.constData();
    EXPECT_TRUE(expect.endsWith("data"));
}

TEST_P(HttpServerOnLoops, MaxConnectionsAndClose)
{
    HttpServerLimits limits = limitsWithLoops();
    // Only one connection is allowed, and the first client's kept-alive connection occupies it, so
    // the second client gets 503. Once the first closes its idle connection and the server count
    // reaches 0, the second client is served. After close(), the port refuses connections.
    limits.maxConnections = 1;
    HttpServer server(&echoHandler, limits);
    ASSERT_TRUE(server.listen());
    HttpClient first;
    EXPECT_EQ(runTask(first.send(get(server.serverPort(), "/a"))).status, 200);
    HttpClient second;
    EXPECT_EQ(runTask(second.send(get(server.serverPort(), "/b"))).status, 503);
    first.closeIdleConnections();
    ASSERT_TRUE(waitFor([&] { return server.connectionCount() == 0; }));
    EXPECT_EQ(runTask(second.send(get(server.serverPort(), "/c"))).status, 200);

    const quint16 port = server.serverPort();
    server.close();
    EXPECT_FALSE(server.isListening());
    EXPECT_EQ(expectError(second, get(port, "/d")).kind(), HttpError::Kind::ConnectionRefused);
}

// The handler runs on the server's thread whichever loop read the request, so what one
// request changes is what the next one sees, on any connection; many connections at
// once are all answered, each with its own answer.
TEST_P(HttpServerOnLoops, HandlerStateIsSharedAcrossConnections)
{
    // value is shared by every request. offThread records whether the handler ever ran on a thread
    // other than the one that built the server.
    int value = 0;
    bool offThread = false;
    QThread *const serverThread = QThread::currentThread();
    auto handler = [&](ServerRequest request) -> QCoro::Task<HttpResponse> {
        offThread = offThread || QThread::currentThread() != serverThread;
        if (request.method == "POST")
            value = request.body.toInt();
        HttpResponse response;
        response.status = 200;
        response.body = QByteArray::number(value) + ' ' + request.path;
        co_return response;
    };
    HttpServer server(handler, limitsWithLoops());
    ASSERT_TRUE(server.listen());
    const quint16 port = server.serverPort();
    const QByteArray close = "Host: h\r\nConnection: close\r\n";
    // Each set and each get uses a new connection that closes after its answer. With two I/O
    // threads, consecutive connections go to different threads, yet each get must see the value
    // the preceding set stored.
    for (int i = 1; i <= 6; ++i) {
        const QByteArray set = runTask(rawExchange(
            port, {"POST /set HTTP/1.1\r\n" + close + "Content-Length: 1\r\n\r\n" + QByteArray::number(i)}));
        EXPECT_TRUE(set.endsWith("\r\n\r\n" + QByteArray::number(i) + " /set")) << set.constData();
        const QByteArray got = runTask(rawExchange(port, {"GET /get HTTP/1.1\r\n" + close + "\r\n"}));
        EXPECT_TRUE(got.endsWith("\r\n\r\n" + QByteArray::number(i) + " /get")) << got.constData();
    }

    // Twenty kept-alive connections, each with three pipelined requests.
    std::vector<std::unique_ptr<QTcpSocket>> sockets;
    // Twenty sockets each write three pipelined requests at once without waiting, and the answers
    // on each socket must come back in request order.
    for (int c = 0; c < 20; ++c) {
        sockets.push_back(std::make_unique<QTcpSocket>());
        sockets.back()->connectToHost(QHostAddress::LocalHost, port);
        QByteArray requests;
        for (int r = 0; r < 3; ++r)
            requests += "GET /c" + QByteArray::number(c) + "r" + QByteArray::number(r) + " HTTP/1.1\r\nHost: h\r\n\r\n";
        sockets.back()->write(requests);
    }
    QList<QByteArray> answers(20);
    ASSERT_TRUE(waitFor([&] {
        bool all = true;
        for (int c = 0; c < 20; ++c) {
            answers[c] += sockets[c]->readAll();
            // A socket is done when it has three 200 answers and ends with "r2", which is the end
            // of its third answer's body ("value path").
            all = all && answers[c].count("HTTP/1.1 200 OK") == 3 && answers[c].endsWith("r2");
        }
        return all;
    }));
    for (int c = 0; c < 20; ++c) {
        const QByteArray path = "/c" + QByteArray::number(c) + "r";
        const qsizetype first = answers[c].indexOf(path + '0');
        const qsizetype second = answers[c].indexOf(path + '1');
        EXPECT_TRUE(first >= 0 && first < second && second < answers[c].indexOf(path + '2')) << answers[c].constData();
    }
    // The sockets are still open, so all twenty connections are counted. Clearing them closes each
    // one, and the count must fall back to 0.
    EXPECT_EQ(server.connectionCount(), 20);
    EXPECT_FALSE(offThread);
    sockets.clear();
    EXPECT_TRUE(waitFor([&] { return server.connectionCount() == 0; }));
}

// The preparer and an answer's finish run on the connection's thread (off the server's
// thread when there are I/O threads); a finish that throws gives 500, not a lost answer.
TEST_P(HttpServerOnLoops, PreparerAndFinishRunWhereTheConnectionLives)
{
    QThread *const serverThread = QThread::currentThread();
    // These count how many preparer and finish calls ran on the server's thread. They are atomic
    // because with I/O threads those calls happen on other threads.
    std::atomic<int> preparedOnServerThread{0}, finishedOnServerThread{0};
    auto handler = [&](ServerRequest request) -> QCoro::Task<HttpResponse> {
        HttpResponse response;
        response.status = 200;
        // request.prepared holds what the preparer stored, here the upper-cased path. any_cast to
        // a pointer gives null when no QByteArray is held, and then seen becomes "nothing".
        const auto *prepared = std::any_cast<QByteArray>(&request.prepared);
        const QByteArray seen = prepared ? *prepared : "nothing";
        const bool fail = request.path == "/fail";
        // seen and fail are captured by value because finish runs after the handler coroutine has
        // returned. finish fills in the body when the answer is sent, and if it throws, the answer
        // becomes a 500.
        response.finish = [&, seen, fail](HttpResponse &answer) {
            finishedOnServerThread += QThread::currentThread() == serverThread;
            if (fail)
                throw std::runtime_error("cannot finish");
            answer.body = "prepared " + seen;
        };
        co_return response;
    };
    HttpServer server(handler, limitsWithLoops());
    server.setPreparer([&](ServerRequest &request) {
        preparedOnServerThread += QThread::currentThread() == serverThread;
        request.prepared = request.path.toUpper();
    });
    ASSERT_TRUE(server.listen());
    const QByteArray close = "Host: h\r\nConnection: close\r\n\r\n";
    const QByteArray answer = runTask(rawExchange(server.serverPort(), {"GET /abc HTTP/1.1\r\n" + close}));
    EXPECT_TRUE(answer.startsWith("HTTP/1.1 200 ")) << answer.constData();
    EXPECT_TRUE(answer.endsWith("\r\n\r\nprepared /ABC")) << answer.constData();
    const QByteArray failed = runTask(rawExchange(server.serverPort(), {"GET /fail HTTP/1.1\r\n" + close}));
    EXPECT_TRUE(failed.startsWith("HTTP/1.1 500 ")) << failed.constData();
    // There are two requests. With no I/O threads, the preparer and finish each run twice on the
    // server's thread; with two I/O threads, neither runs there.
    const int expectedOnServerThread = GetParam() == 0 ? 2 : 0;
    EXPECT_EQ(preparedOnServerThread, expectedOnServerThread);
    EXPECT_EQ(finishedOnServerThread, expectedOnServerThread);
}
