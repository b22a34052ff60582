// The thread that handles requests never waits: not on a search, not on the store. A ping
// sent while another request is held up must be answered before that one ends.
#include "ServerTestSupport.h"

#include <QDir>
#include <QFile>
#include <QSemaphore>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <libpq-fe.h>
#include <atomic>
#include <optional>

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

// The grader's verdicts, counted once given.
class CountingGrader : public engines::AnswerGrader {
public:
    explicit CountingGrader(std::shared_ptr<const engines::AnswerGrader> inner) : m_inner(std::move(inner)) {}
    engines::Grade grade(const QString &question, const QString &reference, const QString &answer) const override
    {
        const engines::Grade grade = m_inner->grade(question, reference, answer);
        ++given;
        return grade;
    }
    mutable std::atomic<int> given{0};

private:
    std::shared_ptr<const engines::AnswerGrader> m_inner;
};

// A database lock held by someone else holds up the write waiting for it, and only that:
// the ping's session lookup (read again, since the database changed) does not queue behind it.
TEST(RequestThread, APingIsAnsweredWhileAWriteWaitsForADatabaseLock)
{
    cloud::CloudEngines engines = cloud::wordEngines();
    const auto grader = std::make_shared<CountingGrader>(engines.grader);
    engines.grader = grader;
    CloudFixture cloud(engines);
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

    // PostgreSQL: a row lock on the question; SQLite: another process's write lock, taken
    // after a commit of its own, so that kept lookups are not trusted.
    std::optional<cloud::pg::Connection> holder;
    QSqlDatabase sqliteHolder;
    QByteArray holderPid;
    if (testsUsePostgres()) {
        holder.emplace(cloud.databaseUrl.toUtf8());
        holder->command("BEGIN", "hold a lock");
        holder->exec("SELECT id FROM bank_questions WHERE id = $1 FOR UPDATE", cloud::pg::Params().text(row.id),
                     "hold a lock");
        holderPid = QByteArray::number(PQbackendPID(holder->handle()));
    } else {
        sqliteHolder = QSqlDatabase::addDatabase("QSQLITE", "holder");
        sqliteHolder.setDatabaseName(cloud::SqliteCloudStore::databasePath(cloud.dir.path()));
        ASSERT_TRUE(sqliteHolder.open());
        ASSERT_TRUE(QSqlQuery(sqliteHolder).exec("INSERT INTO settings(key, value) VALUES('k', 'v')"));
        ASSERT_TRUE(QSqlQuery(sqliteHolder).exec("BEGIN IMMEDIATE"));
    }
    Pending grade(
        cloud, token,
        {{"action", "gradeAnswer"}, {"questionID", row.id}, {"answer", "42"}, {"durationSeconds", 12}, {"trouble", 1}});
    // Until the grade's write is waiting behind the holder's lock.
    if (holder) {
        cloud::pg::Connection watcher(cloud.databaseUrl.toUtf8());
        const QByteArray blockedSql =
            "SELECT count(*) FROM pg_stat_activity WHERE " + holderPid + " = ANY(pg_blocking_pids(pid))";
        ASSERT_TRUE(waitFor([&] {
            return watcher.exec(blockedSql.constData(), cloud::pg::Params(), "watch the locks").integer(0, 0) > 0;
        }));
    } else {
        // Graded, and a store call under way: only the attempt's write is left.
        ASSERT_TRUE(waitFor([&] { return grader->given > 0 && cloud.function->storeWork().activeCalls() > 0; }));
        // Something changed in the data folder since: the kept rows are read again.
        QFile touched(QDir(cloud.dir.path()).filePath(QStringLiteral("changed")));
        ASSERT_TRUE(touched.open(QIODevice::WriteOnly));
    }

    const auto ping = cloud.action(token, {{"action", "ping"}});
    EXPECT_EQ(ping.first, 200);
    const net::HttpResponse account = cloud.call("GET", "/v1/account", {}, CloudFixture::sessionHeaders(token));
    EXPECT_EQ(account.status, 200);
    EXPECT_FALSE(grade.done) << "the grade ended before its lock was free";

    if (holder) {
        holder->command("COMMIT", "free the lock");
    } else {
        ASSERT_TRUE(QSqlQuery(sqliteHolder).exec("COMMIT"));
        sqliteHolder.close();
        sqliteHolder = QSqlDatabase();
        QSqlDatabase::removeDatabase("holder");
    }
    ASSERT_TRUE(waitFor([&] { return grade.done; }));
    EXPECT_EQ(grade.answer.status, 201) << grade.answer.body.constData();
    EXPECT_EQ(functionStatus(grade.answer), 200) << grade.answer.body.constData();
    EXPECT_EQ(cloud.store->bankQuestion(row.id)->attempts.attemptCount, 1);
}

// Searches, grading and password checks run below the request thread's priority, at the
// niceness set; the thread answering requests keeps its own.
TEST(RequestThread, WorkersRunAtTheirNicenessAndTheRequestThreadAtItsOwn)
{
    struct Probe : engines::TextEmbedder {
        int dimension() const override { return inner.dimension(); }
        QList<float> embed(const QString &text, const QString &inputType) const override
        {
            if (inputType == QLatin1String("search_query"))
                seen = cloud::threadNiceness();
            return inner.embed(text, inputType);
        }
        cloud::HashedWordEmbedder inner;
        mutable std::atomic<int> seen{-100};
    };
    const auto probe = std::make_shared<Probe>();
    cloud::CloudEngines engines = cloud::wordEngines();
    engines.embedder = probe;
    CloudFixture cloud(engines);
    const int own = cloud::threadNiceness();
    EXPECT_EQ(cloud.function->workerNiceness(), cloud::TavilFunction::defaultWorkerNiceness);
    const QByteArray token = cloud.user("ada@example.com");

    const struct {
        int set;
        int expected;
    } cases[] = {
        {cloud::TavilFunction::defaultWorkerNiceness, std::max(own, cloud::TavilFunction::defaultWorkerNiceness)},
        {15, std::max(own, 15)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.set);
        cloud.function->setWorkerNiceness(c.set);
        probe->seen = -100;
        // A query of its own each time: a repeated one's vector is kept, not embedded again.
        const auto search = cloud.action(
            token,
            {{"action", "globalBank"}, {"query", QStringLiteral("solve for x, case %1").arg(c.set)}, {"count", 5}});
        EXPECT_EQ(search.first, 200);
        EXPECT_EQ(probe->seen.load(), c.expected);
        EXPECT_EQ(cloud::threadNiceness(), own) << "the request thread was lowered too";
    }
}
