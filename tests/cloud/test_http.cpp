// The cloud client over real sockets: our own HTTP client against our own HTTP server on
// loopback, serving the fake Appwrite; a raw socket server for chunked answers.
#include "cloud/AppwriteService.h"
#include "support/Async.h"
#include "support/QtPrinters.h"
#include "FakeAppwrite.h"
#include "net/Compression.h"
#include "net/HttpClient.h"
#include "net/HttpServer.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using test_support::runTask;
using test_support::waitFor;

namespace {

// Each test gets a fresh loopback HttpServer on a free port that forwards to a FakeAppwrite and
// optionally gzips replies. It also gets a client and a service whose session file lives in a
// temporary directory.
class HttpCloudTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // The labels include admin, so signing in as this account yields an admin user.
        fake.accounts.append({"u1", "ada@example.com", "correct horse", "Ada", {"admin"}});
        // Every function execution is recorded in received and answered with the current reply,
        // which a test may change before calling.
        fake.function = [this](const QJsonObject &input) {
            received.append(input);
            return reply;
        };
        server =
            std::make_unique<net::HttpServer>([this](net::ServerRequest request) -> QCoro::Task<net::HttpResponse> {
                net::HttpResponse response = co_await fake.handle(std::move(request));
                // Compresses after the fake has built the reply, so the client must honour
                // Content-Encoding to read it.
                if (gzipAnswers) {
                    response.body = net::compression::gzip(response.body);
                    response.headers.append(qMakePair(QByteArray("Content-Encoding"), QByteArray("gzip")));
                }
                co_return response;
            });
        // Port 0 lets the OS pick a free port, which endpoint() reads back.
        ASSERT_TRUE(server->listen(QHostAddress::LocalHost, 0)) << server->errorString().toStdString();
        // One client is shared by every service made here, so connectionsOpened counts across
        // them.
        client = std::make_shared<net::HttpClient>();
        service = makeService(endpoint());
    }

    QUrl endpoint() const { return QUrl(QStringLiteral("http://127.0.0.1:%1/v1").arg(server->serverPort())); }

    std::unique_ptr<AppwriteService> makeService(const QUrl &url)
    {
        auto s = std::make_unique<AppwriteService>(url, "lernox", "tavil-api", client,
                                                   std::make_shared<FileSessionStore>(dir.filePath("session")));
        // Waits until session restoration from the file has finished, so each test starts from a
        // settled state.
        EXPECT_TRUE(waitFor([&] { return !s->isRestoringSession(); }));
        return s;
    }

    QTemporaryDir dir;
    FakeAppwrite fake;
    std::pair<int, QByteArray> reply{200, R"({"ok":true})"};
    QList<QJsonObject> received;
    bool gzipAnswers = false;
    std::unique_ptr<net::HttpServer> server;
    std::shared_ptr<net::HttpClient> client;
    std::unique_ptr<AppwriteService> service;
};

TEST_F(HttpCloudTest, SessionAndExecutionsOverOneConnection)
{
    runTask(service->signIn("ada@example.com", "correct horse"));
    ASSERT_TRUE(service->user());
    EXPECT_TRUE(service->user()->isAdmin);
    for (int i = 0; i < 5; ++i)
        runTask(service->ping());
    EXPECT_EQ(received.size(), 5);
    EXPECT_EQ(client->connectionsOpened(), 1); // keep-alive: one connection for all seven requests

    // A second service on the same session file restores the login; signing out must then delete
    // the file and empty the fake's sessions.
    auto restarted = makeService(endpoint());
    ASSERT_TRUE(restarted->user());
    runTask(restarted->signOut());
    EXPECT_FALSE(restarted->user());
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("session")));
    EXPECT_TRUE(fake.sessions.isEmpty());
}

TEST_F(HttpCloudTest, GzipAnswers)
{
    gzipAnswers = true;
    reply = {200, R"({"correct":false,"feedback":"Check the sign."})"};
    const AnswerGrade grade = runTask(service->gradeAnswer("g1", "-3", 20, 2));
    EXPECT_FALSE(grade.correct);
    EXPECT_EQ(grade.feedback, "Check the sign.");
}

struct HttpStatusCase {
    int status;
    QByteArray body;
    std::optional<QString> serverMessage;
};

class HttpStatusEdges : public HttpCloudTest, public ::testing::WithParamInterface<HttpStatusCase> {};

TEST_P(HttpStatusEdges, OverTheWire)
{
    // The function's status becomes responseStatusCode inside a 201 execution reply, so only that
    // inner status varies between cases.
    reply = {GetParam().status, GetParam().body};
    // nullopt marks statuses the service accepts. The cases show 200 and 299 pass while 199 and
    // 300 fail, with a generic message unless the body carries an error member.
    if (!GetParam().serverMessage) {
        EXPECT_NO_THROW(runTask(service->ping()));
        return;
    }
    try {
        runTask(service->ping());
        // Reached only if ping did not throw.
        FAIL();
    } catch (const LernoxCloudError &error) {
        EXPECT_EQ(error.description(), *GetParam().serverMessage);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Answers, HttpStatusEdges,
    ::testing::Values(HttpStatusCase{199, R"({"ok":true})", QString("Lernox Cloud request failed (HTTP 199).")},
                      HttpStatusCase{200, R"({"ok":true})", std::nullopt},
                      HttpStatusCase{299, R"({"ok":true})", std::nullopt},
                      HttpStatusCase{300, R"({"ok":true})", QString("Lernox Cloud request failed (HTTP 300).")},
                      HttpStatusCase{503, "<!doctype html><title>Unavailable</title>",
                                     QString("Lernox Cloud request failed (HTTP 503).")},
                      HttpStatusCase{403, R"({"error":"Admins only."})", QString("Admins only.")}));

TEST_F(HttpCloudTest, RefusedConnectionSurfacesUnchanged)
{
    // A port that was just free: nothing listens there any more.
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    const quint16 port = probe.serverPort();
    // Closing frees the port, so the connection is refused rather than accepted.
    probe.close();
    auto offline = makeService(QUrl(QStringLiteral("http://127.0.0.1:%1/v1").arg(port)));
    try {
        runTask(offline->globalBank("", 40));
        FAIL();
    } catch (const net::HttpError &error) {
        EXPECT_EQ(error.kind(), net::HttpError::Kind::ConnectionRefused);
    }
    runTask(offline->signOut()); // still fine offline
    EXPECT_FALSE(offline->user());
}

// Answers every request on a connection with the same raw bytes.
class RawServer : public QTcpServer {
public:
    // Serves one fixed answer per complete request, judging completeness by the end of the headers
    // and by Content-Length.
    explicit RawServer(QByteArray answer) : m_answer(std::move(answer))
    {
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    // Accumulates reads until a whole request has arrived, since headers and body
                    // may come in several pieces.
                    m_buffer += socket->readAll();
                    if (m_buffer.contains("\r\n\r\n")) {
                        const qsizetype headerEnd = m_buffer.indexOf("\r\n\r\n") + 4;
                        const qsizetype lengthAt = m_buffer.toLower().indexOf("content-length:");
                        // Reads the number after "content-length:" (15 characters) up to the line
                        // end, so "Content-Length: 12" gives 12; without that header the body
                        // length is taken as 0.
                        const qsizetype length = lengthAt < 0
                            ? 0
                            : m_buffer.mid(lengthAt + 15, m_buffer.indexOf("\r\n", lengthAt) - lengthAt - 15)
                                  .trimmed()
                                  .toLongLong();
                        // Answers only once the headers plus the declared body are in, then clears
                        // the buffer for the next request on a kept-alive connection.
                        if (m_buffer.size() >= headerEnd + length) {
                            m_buffer.clear();
                            socket->write(m_answer);
                        }
                    }
                });
                // Sockets delete themselves on disconnect, so the server keeps no list of them.
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }

private:
    QByteArray m_answer;
    QByteArray m_buffer;
};

// Frames body as HTTP chunks of at most chunkSize bytes with hex sizes and ends with the zero-size
// chunk. For example, 10 bytes with chunkSize 7 give a chunk of size 7, a chunk of size 3, then
// "0\r\n\r\n".
QByteArray chunked(const QByteArray &body, int chunkSize)
{
    QByteArray out;
    for (qsizetype at = 0; at < body.size(); at += chunkSize) {
        const QByteArray part = body.mid(at, chunkSize);
        out += QByteArray::number(part.size(), 16) + "\r\n" + part + "\r\n";
    }
    return out + "0\r\n\r\n";
}

struct ChunkedCase {
    const char *name;
    bool gzip;
    int chunkSize;
};

class ChunkedAnswers : public ::testing::TestWithParam<ChunkedCase> {};

TEST_P(ChunkedAnswers, Decode)
{
    // Only the members the client reads are present; responseBody is itself JSON text holding the
    // embedding.
    const QJsonObject execution{{"$id", "e1"},
                                {"status", "completed"},
                                {"responseStatusCode", 200},
                                {"responseBody", R"({"embedding":[0.25,0.5,1]})"},
                                {"logs", ""},
                                {"errors", ""}};
    QByteArray body = QJsonDocument(execution).toJson(QJsonDocument::Compact);
    QByteArray head = "HTTP/1.1 201 Created\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n";
    // Compressing before chunking means the client must join the chunks first and then gunzip.
    if (GetParam().gzip) {
        body = net::compression::gzip(body);
        head += "Content-Encoding: gzip\r\n";
    }
    RawServer raw(head + "\r\n" + chunked(body, GetParam().chunkSize));
    ASSERT_TRUE(raw.listen(QHostAddress::LocalHost, 0));
    QTemporaryDir dir;
    AppwriteService service(QUrl(QStringLiteral("http://127.0.0.1:%1/v1").arg(raw.serverPort())), "lernox", "tavil-api",
                            std::make_shared<net::HttpClient>(), std::make_shared<FileSessionStore>(dir.filePath("s")));
    ASSERT_TRUE(waitFor([&] { return !service.isRestoringSession(); }));
    EXPECT_EQ(runTask(service.embedding("x", "search_query")), (QList<double>{0.25, 0.5, 1}));
}

// Chunk sizes 7 and 5 split the body across many chunks, while 4096 sends the small gzip body as
// one chunk.
INSTANTIATE_TEST_SUITE_P(Bodies, ChunkedAnswers,
                         ::testing::Values(ChunkedCase{"plain", false, 7}, ChunkedCase{"gzip", true, 5},
                                           ChunkedCase{"gzipOneChunk", true, 4096}),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
