// Building blocks of the server: strict base64, the bank index, listen rules and the user commands.
#include "server/AppwriteFormat.h"
#include "server/BankIndex.h"
#include "server/CloudCommands.h"
#include "ServerTestSupport.h"
#include "core/Base64.h"

#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>

using namespace servertest;

TEST(StrictBase64, AcceptsOnlyCanonicalPaddedText)
{
    const struct {
        QByteArray text;
        bool valid;
    } cases[] = {
        {"", true},      {"TQ==", true},    {"TWE=", true},    {"TWFu", true},      {"+/+/", true},  {"TQ=", false},
        {"TQ", false},   {"TW\nFu", false}, {"TWFu\n", false}, {" TWFu", false},    {"TW=u", false}, {"T===", false},
        {"-_-_", false}, {"TR==", false},   {"TWF=", false},   {"TWFu====", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(strictBase64Decode(c.text).has_value(), c.valid) << c.text.constData();
    EXPECT_EQ(*strictBase64Decode("TWFu"), "Man");
}

// Dates are written from the epoch milliseconds; they must read as Qt's own ISO text
// would, in UTC, whatever zone the time was given in.
TEST(AppwriteFormat, DatesMatchQtsIsoTextAndIdsCarryTheTime)
{
    const auto expected = [](const QDateTime &time) {
        return time.toUTC().toString(QStringLiteral("yyyy-MM-ddThh:mm:ss.zzz")) + QStringLiteral("+00:00");
    };
    const QDateTime cases[] = {
        QDateTime::fromMSecsSinceEpoch(0, Qt::UTC),
        QDateTime(QDate(2000, 2, 29), QTime(23, 59, 59, 999), Qt::UTC),
        QDateTime(QDate(2024, 12, 31), QTime(0, 0, 0, 1), Qt::UTC),
        QDateTime(QDate(2100, 3, 1), QTime(12, 30, 5, 50), Qt::UTC),
        QDateTime(QDate(9999, 12, 31), QTime(23, 59, 59, 999), Qt::UTC),
        QDateTime(QDate(2026, 3, 2), QTime(1, 15), Qt::OffsetFromUTC, 5 * 3600),
        QDateTime(QDate(1969, 12, 31), QTime(23, 59, 59), Qt::UTC), // before the epoch: the slow way
    };
    for (const QDateTime &time : cases)
        EXPECT_EQ(cloud::appwriteDate(time), expected(time)) << time.toString(Qt::ISODateWithMs).toStdString();
    auto *random = QRandomGenerator::global();
    for (int i = 0; i < 2000; ++i) {
        const QDateTime time =
            QDateTime::fromMSecsSinceEpoch(qint64(random->bounded(253'402'300'799.0) * 1000), Qt::UTC);
        ASSERT_EQ(cloud::appwriteDate(time), expected(time)) << time.toMSecsSinceEpoch();
    }

    const QDateTime now = QDateTime::fromMSecsSinceEpoch(1'765'000'000'123, Qt::UTC);
    const QString id = cloud::uniqueId(now);
    EXPECT_EQ(id.size(), 20);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{20}$")).match(id).hasMatch()) << id.toStdString();
    EXPECT_EQ(id.left(13),
              QStringLiteral("%1%2").arg(1'765'000'000, 8, 16, QLatin1Char('0')).arg(123'000, 5, 16, QLatin1Char('0')));
    EXPECT_NE(cloud::uniqueId(now), id);
}

TEST(BankIndex, NearestMatchesABruteForceRankingAndSkipsExcluded)
{
    constexpr int dimension = 16;
    cloud::BankIndex index(dimension);
    QRandomGenerator random(42);
    std::vector<QList<float>> rows;
    for (int r = 0; r < 300; ++r) {
        QList<float> v(dimension);
        double norm = 0;
        for (auto &x : v) {
            x = float(random.generateDouble() * 2 - 1);
            norm += x * x;
        }
        for (auto &x : v)
            x = float(x / std::sqrt(norm));
        rows.push_back(v);
        index.add(QString::number(r), QString(), v, r + 1);
    }
    const QList<float> query = rows[17];
    const QSet<QString> excluded = {QStringLiteral("17"), QStringLiteral("3")};
    const auto hits = index.nearest(query, 10, excluded);
    ASSERT_EQ(hits.size(), 10u);

    std::vector<std::pair<float, int>> brute;
    for (int r = 0; r < 300; ++r) {
        if (r == 17 || r == 3)
            continue;
        float dot = 0;
        for (int i = 0; i < dimension; ++i)
            dot += query[i] * rows[size_t(r)][i];
        brute.push_back({dot, r});
    }
    std::stable_sort(brute.begin(), brute.end(), [](auto a, auto b) { return a.first > b.first; });
    for (size_t i = 0; i < hits.size(); ++i) {
        EXPECT_EQ(hits[i].row, brute[i].second);
        EXPECT_NEAR(hits[i].cosine, brute[i].first, 1e-5);
    }
    EXPECT_TRUE(index.nearest(QList<float>(dimension + 1, 0.1f), 5, {}).empty());
    EXPECT_EQ(index.lastSequence(), 300);
}

TEST(BankIndex, VectorsOfAnotherLengthMatchNothing)
{
    cloud::BankIndex index(4);
    index.add("a", "", {1, 0, 0, 0}, 1);
    index.add("b", "", {1, 0, 0}, 2);
    const auto hits = index.nearest({1, 0, 0, 0}, 5, {});
    ASSERT_EQ(hits.size(), 2u);
    EXPECT_FLOAT_EQ(hits[0].cosine, 1.0f);
    EXPECT_EQ(index.id(hits[1].row), "b");
    EXPECT_FLOAT_EQ(hits[1].cosine, 0.0f);
}

TEST(ListenRules, PlainHttpOnlyOnLoopbackUnlessAskedOtherwise)
{
    const auto loopback = cloud::parseListenAddress("127.0.0.1:8787");
    ASSERT_TRUE(loopback);
    EXPECT_EQ(loopback->port, 8787);
    EXPECT_TRUE(cloud::listenRefusal(*loopback, false, false).isEmpty());
    EXPECT_TRUE(cloud::listenRefusal(*cloud::parseListenAddress("[::1]:9000"), false, false).isEmpty());
    EXPECT_TRUE(cloud::listenRefusal(*cloud::parseListenAddress("localhost:0"), false, false).isEmpty());
    const auto open = cloud::parseListenAddress("0.0.0.0:8787");
    ASSERT_TRUE(open);
    EXPECT_FALSE(cloud::listenRefusal(*open, false, false).isEmpty());
    EXPECT_TRUE(cloud::listenRefusal(*open, true, false).isEmpty());
    EXPECT_TRUE(cloud::listenRefusal(*open, false, true).isEmpty());
    for (const char *bad : {"8787", "host", "127.0.0.1:99999", "example.org:80", "[::1]8787", ":80"})
        EXPECT_FALSE(cloud::parseListenAddress(bad)) << bad;
}

TEST(UserCommands, AddListLabelAndUnlabel)
{
    QTemporaryDir dir;
    cloud::SqliteCloudStore store(dir.path());
    const cloud::PasswordHasher hasher(cloud::PasswordHasher::minimalCost());
    const auto run = [&](const QStringList &args, const QString &input = QString()) {
        QString inText = input;
        QString outText;
        QString errText;
        QTextStream in(&inText);
        QTextStream out(&outText);
        QTextStream err(&errText);
        const int code = cloud::runUserCommand(args, store, hasher, in, out, err);
        out.flush();
        err.flush();
        return std::tuple{code, outText, errText};
    };

    auto [code, out, err] = run({"add", "Ada@Example.com", "--name", "Ada L"}, "secret password\n");
    EXPECT_EQ(code, 0) << err.toStdString();
    EXPECT_FALSE(out.contains("secret password"));
    EXPECT_FALSE(err.contains("secret password"));
    const auto user = store.userByEmail("ada@example.com");
    ASSERT_TRUE(user);
    EXPECT_EQ(user->name, "Ada L");
    EXPECT_TRUE(hasher.verify(user->passwordHash, "secret password"));

    EXPECT_EQ(std::get<0>(run({"add", "ada@example.com"}, "another password\n")), 1);
    EXPECT_EQ(std::get<0>(run({"add", "bob@example.com"}, "short\n")), 2);
    EXPECT_EQ(std::get<0>(run({"label", "ada@example.com", "admin"})), 0);
    EXPECT_EQ(std::get<0>(run({"label", "ada@example.com", "admin"})), 0); // no duplicate
    EXPECT_EQ(std::get<0>(run({"label", "ada@example.com", "beta"})), 0);
    EXPECT_EQ(store.userByEmail("ada@example.com")->labels, (QStringList{"admin", "beta"}));
    EXPECT_EQ(std::get<0>(run({"label", "ada@example.com", "not-valid!"})), 2);
    EXPECT_EQ(std::get<0>(run({"label", "nobody@example.com", "admin"})), 1);
    EXPECT_EQ(std::get<0>(run({"unlabel", "ada@example.com", "admin"})), 0);
    EXPECT_EQ(store.userByEmail("ada@example.com")->labels, (QStringList{"beta"}));

    std::tie(code, out, err) = run({"list"});
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(out.contains("ada@example.com"));
    EXPECT_TRUE(out.contains("beta"));
    EXPECT_FALSE(out.contains("argon2"));
    EXPECT_EQ(std::get<0>(run({"fly"})), 2);
}

TEST(UserCommands, ALabelGivenWhileServingCountsOnTheNextRequest)
{
    CloudFixture cloud;
    const QByteArray token = cloud.user("ada@example.com");
    EXPECT_EQ(cloud.action(token, {{"action", "adminOverview"}}).first, 403);
    {
        // A second connection, as the `user` command in another process has.
        const auto other = cloud.openStore();
        QString in;
        QString out;
        QTextStream inStream(&in), outStream(&out), errStream(&out);
        ASSERT_EQ(cloud::runUserCommand({"label", "ada@example.com", "admin"}, *other,
                                        cloud::PasswordHasher(cloud::PasswordHasher::minimalCost()), inStream,
                                        outStream, errStream),
                  0);
    }
    EXPECT_EQ(cloud.action(token, {{"action", "adminOverview"}}).first, 200);
    const auto account = parse(cloud.call("GET", "/v1/account", {}, CloudFixture::sessionHeaders(token)).body);
    EXPECT_EQ(account.value("labels").toArray(), QJsonArray{"admin"});
}

TEST(CloudStore, RefusesANewerSchema)
{
    QTemporaryDir dir;
    {
        cloud::SqliteCloudStore store(dir.path());
    }
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "bump");
        db.setDatabaseName(cloud::SqliteCloudStore::databasePath(dir.path()));
        ASSERT_TRUE(db.open());
        QSqlQuery(db).exec("PRAGMA user_version = 99");
    }
    QSqlDatabase::removeDatabase("bump");
    EXPECT_THROW(cloud::SqliteCloudStore store(dir.path()), cloud::StoreError);
}
