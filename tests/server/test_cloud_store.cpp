// The store interface, held to the same rules on SQLite and on PostgreSQL; then what only
// a shared PostgreSQL store promises: instances that see each other's writes at once.
#include "ServerTestSupport.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QThread>
#include <atomic>
#include <functional>
#include <thread>

using namespace servertest;

namespace {

const QDateTime t0 = QDateTime(QDate(2026, 3, 2), QTime(10, 15, 0, 123), Qt::UTC);

cloud::UserRow userRow(const QString &id, const QString &email, int minute = 0)
{
    cloud::UserRow user;
    user.id = id;
    user.email = email;
    user.name = QStringLiteral("Ada — x² ✓");
    user.passwordHash = "$argon2id$v=19$m=8,t=1,p=1$c2FsdA$aGFzaA";
    user.labels = {QStringLiteral("admin")};
    user.createdAt = user.updatedAt = user.passwordUpdatedAt = user.accessedAt = t0.addSecs(60 * minute);
    return user;
}

cloud::BankQuestionRow bankRow(const QString &id, const QByteArray &imageHash, int second = 0)
{
    cloud::BankQuestionRow row;
    row.id = id;
    row.question = QStringLiteral("Solve x² − 5x + 6 = 0 (%1)").arg(id);
    row.topic = QStringLiteral("Algebra");
    row.subtopic = QStringLiteral("Quadratics");
    row.difficulty = 3;
    row.tags = {QStringLiteral("roots"), QStringLiteral("équation")};
    row.embedding = {0.5f, -0.25f, 1e-7f, 3.4028235e38f};
    row.referenceAnswer = QStringLiteral("2, 3");
    row.imageSha256 = imageHash;
    row.createdAt = t0.addSecs(second);
    return row;
}

cloud::SessionRow sessionRow(const QString &id, const QString &userId, int second)
{
    return {id, userId, "hash-" + id.toLatin1(), t0.addSecs(second), t0.addDays(365), "127.0.0.1", "test agent"};
}

enum class Kind { Sqlite, Postgres };

void PrintTo(Kind kind, std::ostream *out)
{
    *out << (kind == Kind::Sqlite ? "SQLite" : "PostgreSQL");
}

class CloudStoreTest : public ::testing::TestWithParam<Kind> {
protected:
    void SetUp() override
    {
        if (GetParam() == Kind::Postgres) {
            LERNOX_REQUIRE_POSTGRES();
            m_url = freshSchemaUrl();
        }
        m_store = open();
    }

    std::unique_ptr<cloud::CloudStore> open() const
    {
        if (GetParam() == Kind::Postgres)
            return std::make_unique<cloud::PostgresCloudStore>(m_url);
        return std::make_unique<cloud::SqliteCloudStore>(m_dir.path());
    }

    cloud::CloudStore &store() { return *m_store; }

    QTemporaryDir m_dir;
    QString m_url;
    std::unique_ptr<cloud::CloudStore> m_store;
};

} // namespace

TEST_P(CloudStoreTest, AccountsKeepEveryFieldAndRefuseTakenIdsAndEmails)
{
    store().insertUser(userRow("u1", "ada@example.com", 1));
    store().insertUser(userRow("u0", "bob@example.com", 0));
    EXPECT_THROW(store().insertUser(userRow("u1", "other@example.com")), cloud::DuplicateUserError);
    EXPECT_THROW(store().insertUser(userRow("u9", "ADA@example.com")), cloud::DuplicateUserError);

    const auto ada = store().userByEmail("Ada@Example.com");
    ASSERT_TRUE(ada);
    const cloud::UserRow expected = userRow("u1", "ada@example.com", 1);
    EXPECT_EQ(ada->id, "u1");
    EXPECT_EQ(ada->name, expected.name);
    EXPECT_EQ(ada->passwordHash, expected.passwordHash);
    EXPECT_EQ(ada->labels, expected.labels);
    EXPECT_TRUE(ada->status);
    EXPECT_EQ(ada->createdAt, expected.createdAt); // to the millisecond
    EXPECT_EQ(ada->accessedAt, expected.accessedAt);

    store().setLabels("u1", {}, t0.addDays(1));
    EXPECT_TRUE(store().userById("u1")->labels.isEmpty());
    EXPECT_EQ(store().userById("u1")->updatedAt, t0.addDays(1));
    EXPECT_FALSE(store().userById("nobody"));
    EXPECT_EQ(store().userCount(), 2);
    const auto users = store().users(); // oldest first
    ASSERT_EQ(users.size(), 2);
    EXPECT_EQ(users[0].id, "u0");
}

TEST_P(CloudStoreTest, SessionsBeyondTheLimitDropTheOldest)
{
    store().insertUser(userRow("u1", "ada@example.com"));
    for (int i = 0; i < 4; ++i)
        store().insertSession(sessionRow(QStringLiteral("s%1").arg(i), "u1", i), 3);
    EXPECT_EQ(store().sessionCount("u1"), 3);
    EXPECT_FALSE(store().session("u1", "hash-s0"));
    const auto newest = store().session("u1", "hash-s3");
    ASSERT_TRUE(newest);
    EXPECT_EQ(newest->id, "s3");
    EXPECT_EQ(newest->expire, t0.addDays(365));
    EXPECT_EQ(newest->userAgent, "test agent");
    EXPECT_FALSE(store().session("u2", "hash-s3")); // another user's id with the right secret
    store().deleteSession("s3");
    EXPECT_FALSE(store().session("u1", "hash-s3"));
    EXPECT_EQ(store().sessionCount("u1"), 2);
}

TEST_P(CloudStoreTest, AnImageIsFiledOnceAndEverythingComesBackAsStored)
{
    QByteArray image("\x89PNG\r\n\x1a\n", 8);
    image += QByteArray(3000, '\0') + "tail";
    const auto filed = store().fileQuestions(
        {{bankRow("q1", "h1"), image}, {bankRow("q2", "h2", 1), "two"}, {bankRow("q3", "h1", 2), "same image as q1"}});
    ASSERT_EQ(filed.size(), 3);
    EXPECT_FALSE(filed[0].alreadyInBank);
    EXPECT_TRUE(filed[2].alreadyInBank);
    EXPECT_EQ(filed[2].id, "q1");
    EXPECT_TRUE(store().fileQuestion(bankRow("q4", "h2"), "again").alreadyInBank);
    EXPECT_EQ(store().bankIdForImage("h2"), "q2");
    EXPECT_FALSE(store().bankIdForImage("h9"));

    EXPECT_EQ(store().bankImage("q1"), image);
    const auto row = store().bankQuestion("q1");
    ASSERT_TRUE(row);
    const auto expected = bankRow("q1", "h1");
    EXPECT_EQ(row->question, expected.question);
    EXPECT_EQ(row->tags, expected.tags);
    EXPECT_EQ(row->embedding, expected.embedding); // bit for bit
    EXPECT_EQ(row->referenceAnswer, expected.referenceAnswer);
    EXPECT_EQ(row->createdAt, expected.createdAt);

    const auto after = store().bankQuestionsAfter(0);
    ASSERT_EQ(after.size(), 2);
    EXPECT_EQ(after[0].id, "q1");
    EXPECT_LT(after[0].sequence, after[1].sequence);
    EXPECT_TRUE(store().bankQuestionsAfter(after[1].sequence).isEmpty());
    const auto picked = store().bankQuestions({"q2", "missing", "q1"});
    ASSERT_EQ(picked.size(), 2); // in the order asked, unknown ids left out
    EXPECT_EQ(picked[0].id, "q2");
    EXPECT_EQ(picked[1].id, "q1");
    EXPECT_EQ(store().bankQuestions({"quote\"d", "back\\slash"}).size(), 0);

    store().replaceEmbeddings({{"q2", {1.0f, 2.0f}}});
    EXPECT_EQ(store().bankQuestion("q2")->embedding, (QList<float>{1.0f, 2.0f}));
}

TEST_P(CloudStoreTest, AttemptsAddUpAndOrderThePopularList)
{
    for (int i = 0; i < 4; ++i)
        store().fileQuestion(bankRow(QStringLiteral("q%1").arg(i), QByteArray::number(i), i), "png");
    store().recordAttempt({"q1", true, 30.5, 2, t0});
    store().recordAttempt({"q1", false, 10, 1, t0});
    store().recordAttempt({"q1", std::nullopt, 5.25, 3, t0});
    store().recordAttempt({"q2", true, 1, 0, t0});
    const auto q1 = store().bankQuestion("q1");
    EXPECT_EQ(q1->attempts.attemptCount, 3);
    EXPECT_EQ(q1->attempts.gradedCount, 2);
    EXPECT_EQ(q1->attempts.correctCount, 1);
    EXPECT_DOUBLE_EQ(q1->attempts.secondsSum, 45.75);
    EXPECT_EQ(q1->attempts.troubleSum, 6);

    // The attempts alone, in the order asked, and nothing for an id not in the bank.
    const auto attempts = store().bankAttempts({"q2", "absent", "q1", "q2"});
    ASSERT_EQ(attempts.size(), 4);
    ASSERT_TRUE(attempts[0] && attempts[2] && attempts[3]);
    EXPECT_FALSE(attempts[1]);
    EXPECT_EQ(attempts[2]->attemptCount, 3);
    EXPECT_EQ(attempts[2]->gradedCount, 2);
    EXPECT_EQ(attempts[2]->correctCount, 1);
    EXPECT_DOUBLE_EQ(attempts[2]->secondsSum, 45.75);
    EXPECT_EQ(attempts[2]->troubleSum, 6);
    EXPECT_EQ(attempts[0]->attemptCount, 1);
    EXPECT_EQ(attempts[3]->correctCount, 1);
    EXPECT_TRUE(store().bankAttempts({}).isEmpty());

    const auto ids = [](const QList<cloud::BankQuestionRow> &rows) {
        QStringList list;
        for (const auto &row : rows)
            list << row.id;
        return list;
    };
    // Most practised, then newest.
    EXPECT_EQ(ids(store().popularQuestions(10, {})), (QStringList{"q1", "q2", "q3", "q0"}));
    EXPECT_EQ(ids(store().popularQuestions(2, {"q1"})), (QStringList{"q2", "q3"}));
    EXPECT_TRUE(store().popularQuestions(0, {}).isEmpty());
}

TEST_P(CloudStoreTest, RefusalsCountStrikesPerUser)
{
    EXPECT_EQ(store().recordRefusal({"m1", "u1", "violence", "No.", t0}), 1);
    EXPECT_EQ(store().recordRefusal({"m2", "u1", "spam", "Not a question.", t0.addSecs(1)}), 2);
    EXPECT_EQ(store().recordRefusal({"m3", "u2", "spam", "Not a question.", t0.addSecs(2)}), 1);
    EXPECT_EQ(store().strikeCount("u1"), 2);
    EXPECT_EQ(store().strikeCount("nobody"), 0);
    const auto recent = store().recentModeration(2); // newest first
    ASSERT_EQ(recent.size(), 2);
    EXPECT_EQ(recent[0].id, "m3");
    EXPECT_EQ(recent[1].reason, "Not a question.");
    const auto strikes = store().strikes();
    ASSERT_EQ(strikes.size(), 2);
    EXPECT_EQ(strikes[0].userId, "u1");
    EXPECT_EQ(store().plans().activeSubscriptions, 0);
    EXPECT_EQ(store().paymentBalance(), 0.0);
}

TEST_P(CloudStoreTest, RateHitsCountPerKeyAndStartOverEachWindow)
{
    for (int i = 1; i <= 3; ++i)
        EXPECT_EQ(store().addRateHit("session.email|ada@example.com", 3600), i);
    EXPECT_EQ(store().addRateHit("session.email|bob@example.com", 3600), 1);
    EXPECT_EQ(store().addRateHit("session.email|ada@example.com", 7200), 1);
}

TEST_P(CloudStoreTest, BankCountUpToASequenceCountsWhatWasFiledByThen)
{
    EXPECT_EQ(store().bankCountUpTo(1'000'000), 0);
    for (int i = 0; i < 4; ++i)
        store().fileQuestion(bankRow(QStringLiteral("q%1").arg(i), QByteArray::number(i)), "png");
    const auto rows = store().bankQuestionsAfter(0);
    ASSERT_EQ(rows.size(), 4);
    EXPECT_EQ(store().bankCountUpTo(0), 0);
    EXPECT_EQ(store().bankCountUpTo(rows[1].sequence), 2);
    EXPECT_EQ(store().bankCountUpTo(rows[3].sequence), 4);
    EXPECT_EQ(store().bankCountUpTo(rows[3].sequence + 100), 4);
}

TEST_P(CloudStoreTest, DataOutlivesTheStoreObject)
{
    store().insertUser(userRow("u1", "ada@example.com"));
    store().fileQuestion(bankRow("q1", "h1"), "png");
    m_store.reset();
    m_store = open();
    EXPECT_TRUE(store().userById("u1"));
    EXPECT_EQ(store().bankQuestionsAfter(0).size(), 1);
}

// Lookups are kept in memory (and on SQLite read on a connection of their own): each of
// the store's own writes must show in the very next lookup, kept rows or not.
TEST_P(CloudStoreTest, TheNextLookupSeesEachOwnWrite)
{
    store().insertUser(userRow("u1", "ada@example.com"));
    const QByteArray hash1 = sessionRow("s1", "u1", 1).secretHash;
    const QByteArray hash2 = sessionRow("s2", "u1", 2).secretHash;
    const QByteArray hash3 = sessionRow("s3", "u1", 3).secretHash;
    const auto signedIn = [&](const QByteArray &hash) { return store().sessionWithUser("u1", hash).has_value(); };
    const auto labels = [&] { return store().userById("u1")->labels; };
    store().insertSession(sessionRow("s1", "u1", 1), 2);
    ASSERT_TRUE(signedIn(hash1));
    ASSERT_EQ(labels(), QStringList{"admin"});

    struct Step {
        const char *what;
        std::function<void()> write;
        std::function<bool()> seen;
    };
    const Step steps[] = {
        {"a second session", [&] { store().insertSession(sessionRow("s2", "u1", 2), 2); },
         [&] { return signedIn(hash2) && signedIn(hash1); }},
        {"new labels", [&] { store().setLabels("u1", {"teacher"}, t0); },
         [&] {
             return labels() == QStringList{"teacher"} &&
                 store().sessionWithUser("u1", hash1)->second.labels == QStringList{"teacher"};
         }},
        {"a third session drops the oldest", [&] { store().insertSession(sessionRow("s3", "u1", 3), 2); },
         [&] { return !signedIn(hash1) && signedIn(hash2) && signedIn(hash3); }},
        {"a sign-out", [&] { store().deleteSession("s2"); },
         [&] { return !signedIn(hash2) && !store().session("u1", hash2) && signedIn(hash3); }},
        {"an attempt (no account data)",
         [&] {
             store().fileQuestion(bankRow("q1", "h1"), "png");
             store().recordAttempt({"q1", true, 10, 1, t0});
         },
         [&] { return signedIn(hash3) && labels() == QStringList{"teacher"}; }},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.what);
        for (const QByteArray &hash : {hash1, hash2, hash3})
            signedIn(hash); // kept before the write, where the store keeps them
        labels();
        step.write();
        EXPECT_TRUE(step.seen());
    }
}

// Whatever a store reads while its change mark stays put may be kept; so the mark must
// move with every commit, its own or another process's, and stay while there are none.
TEST_P(CloudStoreTest, TheChangeMarkMovesWithEveryCommitAndOnlyThen)
{
    if (!store().changeMark())
        GTEST_SKIP() << "this store has no change mark";
    store().fileQuestion(bankRow("q1", "h1"), "png");
    const auto other = open();
    const struct {
        const char *what;
        std::function<void()> write;
    } writes[] = {
        {"an attempt here",
         [&] {
             store().recordAttempt({"q1", true, 10, 1, t0});
         }},
        {"an attempt through another connection",
         [&] {
             other->recordAttempt({"q1", false, 3, 2, t0});
         }},
        {"a question filed elsewhere", [&] { other->fileQuestion(bankRow("q2", "h2"), "png"); }},
        {"an account elsewhere", [&] { other->insertUser(userRow("u9", "nine@example.com")); }},
    };
    for (const auto &w : writes) {
        SCOPED_TRACE(w.what);
        const auto before = store().changeMark();
        store().bankQuestion("q1");
        store().bankAttempts({"q1"});
        EXPECT_EQ(store().changeMark(), before); // reading changes nothing
        w.write();
        EXPECT_NE(store().changeMark(), before);
    }
}

// A write waiting for another process's lock holds the store's write connection; a
// session lookup must not wait for it.
TEST(SqliteStore, ALookupDoesNotWaitForAWriteHeldUpByAnotherProcessLock)
{
    QTemporaryDir dir;
    cloud::SqliteCloudStore store(dir.path());
    store.insertUser(userRow("u1", "ada@example.com"));
    store.insertSession(sessionRow("s1", "u1", 1), 10);
    const QByteArray hash = sessionRow("s1", "u1", 1).secretHash;

    QSqlDatabase holder = QSqlDatabase::addDatabase("QSQLITE", "holder");
    holder.setDatabaseName(cloud::SqliteCloudStore::databasePath(dir.path()));
    ASSERT_TRUE(holder.open());
    {
        QSqlQuery lock(holder);
        ASSERT_TRUE(lock.exec("BEGIN IMMEDIATE"));
        // A commit by someone else first, so that the lookup cannot answer from kept rows.
        ASSERT_TRUE(QSqlQuery(holder).exec("INSERT INTO settings(key, value) VALUES('k', 'v')"));
        ASSERT_TRUE(QSqlQuery(holder).exec("COMMIT"));
        ASSERT_TRUE(QSqlQuery(holder).exec("BEGIN IMMEDIATE"));
    }
    std::atomic<bool> writing{false};
    std::atomic<bool> written{false};
    std::thread writer([&] {
        writing = true;
        try {
            store.insertSession(sessionRow("s2", "u1", 2), 10); // waits for the holder's lock
            written = true;
        } catch (const cloud::StoreError &) {
            // the lock outlived the busy timeout: checked below
        }
    });
    ASSERT_TRUE(waitFor([&] { return writing.load(); }));

    // Answered while the write waits (with one connection it would wait the busy timeout).
    const auto found = store.sessionWithUser("u1", hash);
    EXPECT_TRUE(found.has_value());
    EXPECT_FALSE(written.load()) << "the write did not wait for the lock";

    ASSERT_TRUE(QSqlQuery(holder).exec("COMMIT"));
    writer.join();
    EXPECT_TRUE(written.load());
    EXPECT_TRUE(store.sessionWithUser("u1", sessionRow("s2", "u1", 2).secretHash).has_value());
    holder.close();
    holder = QSqlDatabase();
    QSqlDatabase::removeDatabase("holder");
}

INSTANTIATE_TEST_SUITE_P(Stores, CloudStoreTest, ::testing::Values(Kind::Sqlite, Kind::Postgres),
                         [](const auto &info) { return info.param == Kind::Sqlite ? "Sqlite" : "Postgres"; });

// ---- What only the shared store promises

class SharedStoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        LERNOX_REQUIRE_POSTGRES();
        m_url = freshSchemaUrl();
    }
    QString m_url;
};

TEST_F(SharedStoreTest, TwoInstancesShareCountsAccountsAndStrikes)
{
    cloud::PostgresCloudStore a(m_url);
    cloud::PostgresCloudStore b(m_url);
    for (int i = 0; i < 5; ++i) {
        a.addRateHit("session.email|ada@example.com", 3600);
        b.addRateHit("session.email|ada@example.com", 3600);
    }
    EXPECT_EQ(a.addRateHit("session.email|ada@example.com", 3600), 11);
    a.insertUser(userRow("u1", "ada@example.com"));
    EXPECT_THROW(b.insertUser(userRow("u2", "ada@example.com")), cloud::DuplicateUserError);
    a.recordRefusal({"m1", "u1", "spam", "No.", t0});
    EXPECT_EQ(b.recordRefusal({"m2", "u1", "spam", "No.", t0}), 2);
}

TEST_F(SharedStoreTest, ConcurrentWritesFromManyThreadsAllCount)
{
    cloud::PostgresCloudStore store(m_url, 4);
    store.fileQuestion(bankRow("q1", "h1"), "png");
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < 6; ++t) // more threads than connections: they wait their turn
        threads.emplace_back([&, t] {
            for (int i = 0; i < 25; ++i) {
                try {
                    store.recordAttempt({"q1", true, 1, 1, t0});
                    store.fileQuestion(bankRow(QStringLiteral("t%1-%2").arg(t).arg(i), QByteArray::number(t * 100 + i)),
                                       "png");
                } catch (const cloud::StoreError &) {
                    ++failures;
                }
            }
        });
    for (auto &thread : threads)
        thread.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(store.bankQuestion("q1")->attempts.attemptCount, 150);
    const auto rows = store.bankQuestionsAfter(0);
    EXPECT_EQ(rows.size(), 151);
}

TEST_F(SharedStoreTest, ABankChangeIsAnnouncedToOtherInstances)
{
    // Alone on its database: no other test's notices reach it.
    const QString url = freshDatabaseUrl();
    cloud::PostgresCloudStore listening(url);
    cloud::PostgresCloudStore writing(url);
    QList<bool> heard;
    ASSERT_TRUE(listening.watchBank([&](bool reload) { heard << reload; }));
    writing.fileQuestion(bankRow("q1", "h1"), "png");
    ASSERT_TRUE(waitFor([&] { return !heard.isEmpty(); }, 10000));
    EXPECT_FALSE(heard.first()); // an addition only
    heard.clear();
    writing.replaceEmbeddings({{"q1", {1.0f}}});
    ASSERT_TRUE(waitFor([&] { return !heard.isEmpty(); }, 10000));
    EXPECT_TRUE(heard.first()); // existing vectors changed: read everything again
    heard.clear();
    EXPECT_TRUE(writing.fileQuestion(bankRow("q2", "h1"), "png").alreadyInBank);
    // Notices arrive in commit order: had the duplicate announced anything, it would come
    // before the next change's notice.
    writing.replaceEmbeddings({{"q1", {2.0f}}});
    ASSERT_TRUE(waitFor([&] { return heard.contains(true); }, 10000));
    EXPECT_EQ(heard, QList<bool>{true}); // nothing for the duplicate
}

TEST_F(SharedStoreTest, AnInstanceThatLostItsListeningConnectionCatchesUpFromItsLastSequence)
{
    // Alone on its database, so only this test's listener is cut off.
    const QString url = freshDatabaseUrl();
    cloud::PostgresCloudStore serving(url);
    cloud::PostgresCloudStore writing(url);
    cloud::TavilFunction function(serving, cloud::wordEngines());
    EXPECT_EQ(function.bankReads(), 1);
    cloud::BankQuestionRow first = bankRow("q1", "h1");
    first.embedding = {};
    writing.fileQuestion(first, "png");
    ASSERT_TRUE(waitFor([&] { return function.index().size() == 1; }, 10000));

    // The listening connection dies; what is filed before it is back is never announced to it.
    const QStringList cut = rowsAsText(url,
                                       "SELECT pg_terminate_backend(pid)::text FROM pg_stat_activity "
                                       "WHERE datname = current_database() AND pid <> pg_backend_pid() "
                                       "AND query LIKE 'LISTEN%'");
    ASSERT_EQ(cut, QStringList{QStringLiteral("true")});
    for (int i = 2; i <= 3; ++i) {
        cloud::BankQuestionRow row = bankRow(QStringLiteral("q%1").arg(i), QByteArray("h") + QByteArray::number(i));
        row.embedding = {};
        writing.fileQuestion(row, "png");
    }
    ASSERT_TRUE(waitFor([&] { return function.index().size() == 3; }, 10000));
    EXPECT_EQ(function.index().id(2), QStringLiteral("q3"));
    EXPECT_EQ(function.bankReads(), 1); // caught up on the two, not the whole bank read again

    // And listening again: the next question is announced as before.
    cloud::BankQuestionRow fourth = bankRow("q4", "h4");
    fourth.embedding = {};
    writing.fileQuestion(fourth, "png");
    ASSERT_TRUE(waitFor([&] { return function.index().size() == 4; }, 10000));
    EXPECT_EQ(function.bankReads(), 1);
}

// Sessions and accounts are kept in memory while changes are heard: a change by another
// instance, by hand in the database, or by this instance itself is never answered from
// what was kept.
TEST_F(SharedStoreTest, AKeptSessionIsForgottenWhenAnyoneChangesIt)
{
    cloud::PostgresCloudStore kept(m_url);
    cloud::PostgresCloudStore other(m_url);
    other.insertUser(userRow("u1", "ada@example.com"));
    other.insertSession(sessionRow("s1", "u1", 1), 10);
    other.insertSession(sessionRow("s2", "u1", 2), 10);
    const QByteArray hash1 = sessionRow("s1", "u1", 1).secretHash;
    const QByteArray hash2 = sessionRow("s2", "u1", 2).secretHash;
    const auto known = [&](const QByteArray &hash) { return kept.knownSessionWithUser("u1", hash); };

    EXPECT_FALSE(known(hash1).has_value()); // starts the change feed; nothing kept yet
    ASSERT_TRUE(kept.keepingSessions());
    ASSERT_TRUE(kept.sessionWithUser("u1", hash1).has_value());
    ASSERT_TRUE(known(hash1).has_value() && known(hash1)->has_value());
    EXPECT_FALSE(known("no such hash").has_value());

    // Another instance ends the session: heard, and it is gone here too.
    other.deleteSession("s1");
    ASSERT_TRUE(waitFor([&] { return !known(hash1).has_value(); }, 10000));
    EXPECT_FALSE(kept.sessionWithUser("u1", hash1).has_value());

    // A label set by another instance, and an account blocked by hand in the database.
    ASSERT_TRUE(kept.sessionWithUser("u1", hash2).has_value());
    other.setLabels("u1", {"admin"}, QDateTime::currentDateTimeUtc());
    ASSERT_TRUE(waitFor([&] { return !known(hash2).has_value(); }, 10000));
    EXPECT_EQ(kept.sessionWithUser("u1", hash2)->second.labels, QStringList{"admin"});
    ASSERT_TRUE(known(hash2).has_value());
    {
        cloud::pg::Connection admin(m_url.toUtf8());
        admin.command("UPDATE users SET status = false WHERE id = 'u1'", "block by hand");
    }
    ASSERT_TRUE(waitFor([&] { return !known(hash2).has_value(); }, 10000));
    EXPECT_FALSE(kept.sessionWithUser("u1", hash2)->second.status);

    // Its own sign-out is forgotten at once, before the announcement comes back.
    ASSERT_TRUE(known(hash2).has_value());
    kept.deleteSession("s2");
    EXPECT_FALSE(known(hash2).has_value());
    EXPECT_FALSE(kept.sessionWithUser("u1", hash2).has_value());
}

TEST_F(SharedStoreTest, ANewerSchemaIsRefusedAndABadAddressSaysWhy)
{
    {
        cloud::PostgresCloudStore store(m_url);
    }
    {
        cloud::pg::Connection admin(m_url.toUtf8());
        admin.command("INSERT INTO lernox_schema(version) VALUES(99)", "raise the schema");
    }
    try {
        cloud::PostgresCloudStore store(m_url);
        ADD_FAILURE() << "opened a newer schema";
    } catch (const cloud::StoreError &error) {
        EXPECT_TRUE(error.description().contains("newer version")) << error.description().toStdString();
    }
    try {
        cloud::PostgresCloudStore store("postgresql://nobody:secret-word@/nowhere?host=/nonexistent");
        ADD_FAILURE() << "reached a server that is not there";
    } catch (const cloud::StoreError &error) {
        EXPECT_TRUE(error.description().contains("could not reach its database")) << error.description().toStdString();
        EXPECT_FALSE(error.description().contains("secret-word"));
    }
    EXPECT_FALSE(cloud::pg::redactedUrl("postgresql://ada:secret-word@db.example/lernox").contains("secret-word"));
    EXPECT_FALSE(cloud::pg::redactedUrl("host=db password='secret word' dbname=lernox").contains("secret"));
}

TEST_F(SharedStoreTest, ASqliteFolderIsCopiedOnceWithEverythingInIt)
{
    QTemporaryDir dir;
    {
        cloud::SqliteCloudStore sqlite(dir.path());
        sqlite.insertUser(userRow("u1", "ada@example.com"));
        sqlite.insertUser(userRow("u2", "bob@example.com"));
        sqlite.insertSession(sessionRow("s1", "u1", 0), 10);
        sqlite.fileQuestion(bankRow("q1", "h1"), QByteArray("png\0bytes", 9));
        sqlite.fileQuestion(bankRow("q2", "h2", 1), "png");
        sqlite.recordAttempt({"q1", true, 12.5, 2, t0});
        sqlite.recordAttempt({"q1", std::nullopt, 3, 1, t0});
        sqlite.recordRefusal({"m1", "u2", "spam", "No.", t0});
        sqlite.upsertPlan("p1", "u1", 9.5, true);
        sqlite.setSetting("paymentBalance", "12.5");
    }
    cloud::PostgresCloudStore store(m_url);
    store.insertUser(userRow("u9", "bob@example.com")); // the email is taken here already

    const cloud::ImportReport first = store.importSqlite(dir.path());
    EXPECT_EQ(first.users, 1);
    EXPECT_EQ(first.usersAlready, 1);
    EXPECT_EQ(first.sessions, 1);
    EXPECT_EQ(first.questions, 2);
    EXPECT_EQ(first.attempts, 2);
    EXPECT_EQ(first.moderation, 1);
    EXPECT_EQ(first.strikes, 1);
    EXPECT_EQ(first.plans, 1);
    EXPECT_EQ(first.settings, 1);

    EXPECT_TRUE(store.session("u1", "hash-s1"));
    EXPECT_EQ(store.bankImage("q1"), QByteArray("png\0bytes", 9));
    const auto q1 = store.bankQuestion("q1");
    EXPECT_EQ(q1->attempts.attemptCount, 2);
    EXPECT_EQ(q1->attempts.gradedCount, 1);
    EXPECT_EQ(q1->embedding, bankRow("q1", "h1").embedding);
    EXPECT_EQ(q1->createdAt, t0);
    EXPECT_EQ(store.strikeCount("u2"), 1);
    EXPECT_DOUBLE_EQ(store.plans().monthlyRevenue, 9.5);
    EXPECT_DOUBLE_EQ(store.paymentBalance(), 12.5);
    const auto after = store.bankQuestionsAfter(0);
    ASSERT_EQ(after.size(), 2);
    EXPECT_EQ(after[0].id, "q1"); // the bank keeps its order

    const cloud::ImportReport second = store.importSqlite(dir.path());
    EXPECT_EQ(second.users + second.sessions + second.questions + second.attempts + second.moderation + second.strikes +
                  second.plans + second.settings,
              0);
    EXPECT_EQ(second.questionsAlready, 2);
    EXPECT_EQ(store.userCount(), 2);
    EXPECT_EQ(store.bankQuestion("q1")->attempts.attemptCount, 2);
    EXPECT_EQ(store.strikeCount("u2"), 1);

    QTemporaryDir empty;
    EXPECT_THROW(store.importSqlite(empty.path()), cloud::StoreError);
}
