// The real HTTP server on loopback in front of the Appwrite subset: a whole sign-in
// and execution, and a corpus of bad requests that must each get a 4xx.
#include "RawHttp.h"
#include "ServerTestSupport.h"
#include "net/HttpServer.h"

#include <zlib.h>

using namespace servertest;

namespace {

// Each instance puts its own server, with its own limits, in front of the fixture's api handler,
// so the tests here share no server or port.
struct ServedCloud : CloudFixture {
    std::unique_ptr<net::HttpServer> server;
    quint16 port = 0;

    ServedCloud()
    {
        net::HttpServerLimits limits;
        // 24 MiB leaves room for the 14 MiB image body below, but not for the 64 MiB that the gzip
        // bomb would inflate to.
        limits.maxBodyBytes = 24 * 1024 * 1024;
        // The slow-sender case pauses 1500 ms, well past this 400 ms limit, so it must be answered
        // before the rest of its body could arrive.
        limits.requestTimeout = std::chrono::milliseconds(400);
        limits.ioThreads = 2; // as lernox-cloud serves: bodies read and answers written off this thread
        server = std::make_unique<net::HttpServer>(api->handler(), limits);
        server->setPreparer(cloud::AppwriteApi::preparer());
        // Port 0 lets the system pick a free loopback port, and serverPort reads back the one
        // chosen, which is where send connects.
        EXPECT_TRUE(server->listen(QHostAddress::LocalHost, 0));
        port = server->serverPort();
    }

    RawAnswer send(const QByteArray &bytes, int pauseAfterMs = 0, const QByteArray &more = {})
    {
        // The port is copied to a local so that the lambda handed to offThread carries a plain
        // value, and the request bytes go with it by copy.
        const quint16 p = port;
        return offThread([=] { return rawExchange(p, bytes, 5000, pauseAfterMs, more); });
    }
};

// Builds a whole gzip stream in one call. windowBits 15 + 16 asks zlib for a gzip header and
// trailer instead of a zlib wrapper. The buffer is sized by deflateBound, so a single deflate with
// Z_FINISH has room for all of the output, and total_out then trims the buffer to the bytes
// actually written.
QByteArray gzipOf(const QByteArray &data)
{
    z_stream stream{};
    deflateInit2(&stream, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY);
    QByteArray out(int(deflateBound(&stream, uLong(data.size()))), Qt::Uninitialized);
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.constData()));
    stream.avail_in = uInt(data.size());
    stream.next_out = reinterpret_cast<Bytef *>(out.data());
    stream.avail_out = uInt(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(qsizetype(stream.total_out));
    deflateEnd(&stream);
    return out;
}

} // namespace

TEST(CloudOverSockets, SignUpSignInAndExecuteWithTheCookieAsReceived)
{
    ServedCloud cloud;
    auto answer = cloud.send(
        httpRequest("POST", "/v1/account",
                    R"J({"userId":"unique()","email":"ada@example.com","password":"correct horse","name":"Ada"})J"));
    ASSERT_EQ(answer.status, 201) << answer.body.constData();
    answer = cloud.send(
        httpRequest("POST", "/v1/account/sessions/email", R"({"email":"ada@example.com","password":"correct horse"})"));
    ASSERT_EQ(answer.status, 201) << answer.body.constData();

    QByteArray cookie;
    // The header name is matched in lower case, so any spelling of Set-Cookie counts. mid(11)
    // drops the 11 characters of "set-cookie:", and the text before the first ';' keeps only
    // name=value, without attributes such as Path. The pairs are joined with "; " as one Cookie
    // header expects.
    for (const QByteArray &line : answer.head.split('\n'))
        if (line.toLower().startsWith("set-cookie:"))
            cookie += line.mid(11).trimmed().split(';').first() + "; ";
    ASSERT_FALSE(cookie.isEmpty());
    answer = cloud.send(httpRequest("GET", "/v1/account", QByteArray(), {"Cookie: " + cookie}));
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(parse(answer.body).value("email").toString(), "ada@example.com");

    answer = cloud.send(httpRequest("POST", "/v1/functions/tavil-api/executions",
                                    R"({"body":"{\"action\":\"ping\"}","async":false})", {"Cookie: " + cookie}));
    EXPECT_EQ(answer.status, 201);
    EXPECT_EQ(parse(answer.body).value("responseBody").toString(), R"({"ok":true})");
}

struct BadRequestCase {
    const char *label;
    QByteArray bytes;
    int pauseAfterMs = 0;
};

TEST(CloudOverSockets, BadRequestsGetFourHundredsAndTheServerStaysUp)
{
    ServedCloud cloud;
    const QByteArray token = cloud.user("ada@example.com");
    const QByteArray session = "X-Appwrite-Session: " + token;
    const QByteArray bigImage = QByteArray(14 * 1024 * 1024, 'A'); // decodes to 10.5 MiB
    // 64 MiB of a single repeated byte compresses to a small body. Its Content-Length passes any
    // size check, yet it would inflate far past maxBodyBytes.
    const QByteArray bomb = gzipOf(QByteArray(64 * 1024 * 1024, ' '));

    // Every case is written to the socket exactly as given, so broken framing reaches the server's
    // parser unchanged. The slow sender declares 50 body bytes, sends fewer, then pauses, while
    // the server's timer runs.
    const BadRequestCase cases[] = {
        {"garbage", "NOT HTTP AT ALL\r\n\r\n"},
        {"bad version", "GET /v1/account HTTP/9.9\r\nHost: x\r\n\r\n"},
        {"header too large",
         "GET /v1/account HTTP/1.1\r\nHost: x\r\nX-Big: " + QByteArray(40 * 1024, 'a') + "\r\n\r\n"},
        {"too many headers",
         [] {
             QByteArray r = "GET /v1/account HTTP/1.1\r\nHost: x\r\n";
             for (int i = 0; i < 150; ++i)
                 r += "X-H" + QByteArray::number(i) + ": v\r\n";
             return r + "\r\n";
         }()},
        {"url too long", "GET /v1/" + QByteArray(9000, 'a') + " HTTP/1.1\r\nHost: x\r\n\r\n"},
        {"body too large", "POST /v1/account HTTP/1.1\r\nHost: x\r\nContent-Length: 100000000\r\n\r\n"},
        {"bad chunking",
         "POST /v1/account HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nabc\r\n0\r\n\r\n"},
        {"compressed bomb",
         "POST /v1/account HTTP/1.1\r\nHost: x\r\nX-Appwrite-Project: lernox\r\nContent-Encoding: gzip\r\n"
         "Content-Type: application/json\r\nContent-Length: " +
             QByteArray::number(bomb.size()) + "\r\n\r\n" + bomb},
        {"slow sender", "POST /v1/account HTTP/1.1\r\nHost: x\r\nContent-Length: 50\r\n\r\n{\"userId\"", 1500},
        {"bad json", httpRequest("POST", "/v1/account", "{\"userId\": ")},
        {"bad execution json", httpRequest("POST", "/v1/functions/tavil-api/executions", "[[[", {session})},
        {"wrong body type",
         httpRequest("POST", "/v1/functions/tavil-api/executions", R"({"body": {"action": "ping"}})", {session})},
        {"unknown route", httpRequest("GET", "/v1/../../etc/passwd", QByteArray())},
    };
    // The status must fall in 400 to 499. After each case a fresh, authenticated GET must still
    // get 200, which shows that the bad request left both the server and the session working.
    for (const auto &c : cases) {
        const RawAnswer answer = cloud.send(c.bytes, c.pauseAfterMs);
        EXPECT_GE(answer.status, 400) << c.label;
        EXPECT_LT(answer.status, 500) << c.label << ' ' << answer.body.constData();
        EXPECT_EQ(cloud.send(httpRequest("GET", "/v1/account", QByteArray(), {session})).status, 200)
            << "after " << c.label;
    }

    // Function-level refusals arrive inside a created execution.
    const struct {
        const char *label;
        QByteArray imageBase64;
        int status;
    } images[] = {
        {"invalid base64", "abc$", 400},
        {"oversized image", bigImage, 413},
    };
    // "$" is outside the base64 alphabet. The 14 MiB of 'A' is valid base64 but decodes past the
    // image size limit. Both still pass HTTP with 201 and differ only in responseStatusCode.
    for (const auto &c : images) {
        const QJsonObject request{{"action", "submitQuestion"},
                                  {"imageBase64", QString::fromLatin1(c.imageBase64)},
                                  {"note", ""},
                                  {"context", ""},
                                  {"sourceURL", ""},
                                  {"trouble", 0},
                                  {"durationSeconds", 1}};
        const QByteArray body = toJson({{"body", QString::fromUtf8(toJson(request))}});
        const RawAnswer answer = cloud.send(httpRequest("POST", "/v1/functions/tavil-api/executions", body, {session}));
        ASSERT_EQ(answer.status, 201) << c.label;
        EXPECT_EQ(parse(answer.body).value("responseStatusCode").toInt(), c.status) << c.label;
    }
    EXPECT_EQ(cloud.send(httpRequest("GET", "/v1/account", QByteArray(), {session})).status, 200);
}
