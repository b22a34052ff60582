// The thread that handles requests never waits: not on a search, not on the store. A ping
// sent while another request is held up must be answered before that one ends.
#include "ServerTestSupport.h"

#include <QSemaphore>
#include <libpq-fe.h>
#include <atomic>

using namespace servertest;

namespace {

// The word embedder, except that embedding a search query waits until the gate opens
// (at most 20 s, so a faulty server fails the test rather than hanging it).
class GatedEmbedder : public engines::TextEmbedder {
public:
    int dimension() const override { return m_inner.dimension(); }
    QList<float> embed(const QString &text, const QString &inputType) const override
    {
        if (inputType == QLatin1String("search_query")) {
            ++entered;
            gate.tryAcquire(1, 20000);
        }
        return m_inner.embed(text, inputType);
    }
    mutable std::atomic<int> entered{0};
    mutable QSemaphore gate;

private:
    cloud::HashedWordEmbedder m_inner;
};

// A request started without waiting for it; done once its answer is in.
struct Pending {
    net::HttpResponse answer;
    bool done = false;
    QCoro::Task<> task;

    Pending(CloudFixture &cloud, const QByteArray &token, const QJsonObject &request)
    {
        net::ServerRequest call;
        call.method = "POST";
        call.target = call.path = "/v1/functions/tavil-api/executions";
        call.headers = CloudFixture::sessionHeaders(token);
        call.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/json")));
        call.body = toJson({{"body", QString::fromUtf8(toJson(request))}, {"async", false}});
        call.peer = QHostAddress(QStringLiteral("127.0.0.1"));
        task = run(cloud, std::move(call));
    }

private:
    QCoro::Task<> run(CloudFixture &cloud, net::ServerRequest call)
    {
        auto handling = cloud.api->handle(std::move(call));
        answer = co_await handling;
        done = true;
    }
};

int functionStatus(const net::HttpResponse &answer)
{
    return parse(answer.body).value("responseStatusCode").toInt();
}

cloud::CloudEngines gatedEngines(std::shared_ptr<GatedEmbedder> embedder)
{
    cloud::CloudEngines engines = cloud::wordEngines();
    engines.embedder = std::move(embedder);
    return engines;
}

} // namespace

TEST(RequestThread, APingIsAnsweredWhileASearchIsStillComputing)
{
    const auto embedder = std::make_shared<GatedEmbedder>();
    CloudFixture cloud(gatedEngines(embedder));
    const QByteArray token = cloud.user("ada@example.com");
    ASSERT_EQ(cloud.action(token, {{"action", "ping"}}).first, 200);

    Pending search(cloud, token, {{"action", "globalBank"}, {"query", "solve for x"}, {"count", 5}});
    ASSERT_TRUE(waitFor([&] { return embedder->entered > 0; }));
    const auto ping = cloud.action(token, {{"action", "ping"}});
    EXPECT_EQ(ping.first, 200);
    EXPECT_FALSE(search.done) << "the search ended before the ping was answered: it held the request thread";

    embedder->gate.release(100);
    ASSERT_TRUE(waitFor([&] { return search.done; }));
    EXPECT_EQ(search.answer.status, 201) << search.answer.body.constData();
    EXPECT_EQ(functionStatus(search.answer), 200) << search.answer.body.constData();
}

// A database lock held by someone else holds up the write waiting for it, and only that.
TEST(RequestThread, APingIsAnsweredWhileAWriteWaitsForADatabaseLock)
{
    if (!testsUsePostgres())
        GTEST_SKIP() << "row locks held from outside: the PostgreSQL run covers this";
    CloudFixture cloud;
    const QByteArray token = cloud.user("ada@example.com");
    cloud::BankQuestionRow row;
    row.id = QStringLiteral("q1");
    row.question = QStringLiteral("What is 6 times 7?");
    row.topic = QStringLiteral("Arithmetic");
    row.subtopic = QStringLiteral("Multiplication");
    row.referenceAnswer = QStringLiteral("42");
    row.embedding = cloud::HashedWordEmbedder().embed(row.question, QStringLiteral("search_document"));
    row.imageSha256 = cloud::sha256Hex("q1");
    row.createdAt = cloud.now;
    cloud.store->fileQuestion(row, pngImage(1));
    ASSERT_EQ(cloud.action(token, {{"action", "ping"}}).first, 200);

    cloud::pg::Connection holder(cloud.databaseUrl.toUtf8());
    holder.command("BEGIN", "hold a lock");
    holder.exec("SELECT id FROM bank_questions WHERE id = $1 FOR UPDATE", cloud::pg::Params().text(row.id),
                "hold a lock");
    const QByteArray holderPid = QByteArray::number(PQbackendPID(holder.handle()));
    Pending grade(cloud, token,
                  {{"action", "gradeAnswer"},
                   {"questionID", row.id},
                   {"answer", "42"},
                   {"durationSeconds", 12},
                   {"trouble", 1}});
    // Until the grade's write is waiting behind the holder's lock.
    cloud::pg::Connection watcher(cloud.databaseUrl.toUtf8());
    const QByteArray blockedSql = "SELECT count(*) FROM pg_stat_activity WHERE " + holderPid +
        " = ANY(pg_blocking_pids(pid))";
    ASSERT_TRUE(waitFor([&] {
        return watcher.exec(blockedSql.constData(), cloud::pg::Params(), "watch the locks").integer(0, 0) > 0;
    }));

    const auto ping = cloud.action(token, {{"action", "ping"}});
    EXPECT_EQ(ping.first, 200);
    const net::HttpResponse account = cloud.call("GET", "/v1/account", {}, CloudFixture::sessionHeaders(token));
    EXPECT_EQ(account.status, 200);
    EXPECT_FALSE(grade.done) << "the grade ended before its lock was free";

    holder.command("COMMIT", "free the lock");
    ASSERT_TRUE(waitFor([&] { return grade.done; }));
    EXPECT_EQ(grade.answer.status, 201) << grade.answer.body.constData();
    EXPECT_EQ(functionStatus(grade.answer), 200) << grade.answer.body.constData();
    EXPECT_EQ(rowsAsText(cloud.databaseUrl, "SELECT attempt_count::text FROM bank_questions"), QStringList{"1"});
}
