// Building blocks of the server: strict base64, the bank index, listen rules and the user commands.
#include "server/api/AppwriteFormat.h"
#include "server/bank/BankIndex.h"
#include "server/CloudCommands.h"
#include "server/bank/SearchWords.h"
#include "ServerTestSupport.h"
#include "core/Base64.h"

#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <atomic>
#include <cstring>
#include <faiss/utils/distances.h>
#include <thread>

using namespace servertest;

TEST(StrictBase64, AcceptsOnlyCanonicalPaddedText)
{
    // Only the standard alphabet with exact padding passes. Missing or extra padding, whitespace
    // anywhere, padding inside the text, the URL-safe alphabet, and last characters whose unused
    // bits are not zero (TR==, TWF=) are all refused. The empty text is valid.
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
    // Four characters decode to three bytes.
    EXPECT_EQ(*strictBase64Decode("TWFu"), "Man");
}

// Dates are written from the epoch milliseconds; they must read as Qt's own ISO text
// would, in UTC, whatever zone the time was given in.
TEST(AppwriteFormat, DatesMatchQtsIsoTextAndIdsCarryTheTime)
{
    // The reference text is Qt's own formatting of the time in UTC, with milliseconds and a fixed
    // +00:00 suffix.
    const auto expected = [](const QDateTime &time) {
        return time.toUTC().toString(QStringLiteral("yyyy-MM-ddThh:mm:ss.zzz")) + QStringLiteral("+00:00");
    };
    // Covers the epoch, a leap day, a far year, the last millisecond of year 9999, a time given at
    // a +05:00 offset that must be turned to UTC (01:15 reads 20:15 of the previous day), and a
    // time before the epoch.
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
    // 2000 random times. ASSERT stops at the first mismatch, so one fault does not flood the
    // output.
    auto *random = QRandomGenerator::global();
    for (int i = 0; i < 2000; ++i) {
        // The bound in seconds is the last second of year 9999, the same end as the fixed case
        // above; it is then scaled to milliseconds.
        const QDateTime time =
            QDateTime::fromMSecsSinceEpoch(qint64(random->bounded(253'402'300'799.0) * 1000), Qt::UTC);
        ASSERT_EQ(cloud::appwriteDate(time), expected(time)) << time.toMSecsSinceEpoch();
    }

    const QDateTime now = QDateTime::fromMSecsSinceEpoch(1'765'000'000'123, Qt::UTC);
    const QString id = cloud::uniqueId(now);
    EXPECT_EQ(id.size(), 20);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{20}$")).match(id).hasMatch()) << id.toStdString();
    // The id's first 13 hex digits carry the time: 1765000000 seconds as 8 digits, 6933c340, then
    // 123 ms as 123000 in 5 digits, 1e078. The other 7 digits are not fixed by this test.
    EXPECT_EQ(id.left(13),
              QStringLiteral("%1%2").arg(1'765'000'000, 8, 16, QLatin1Char('0')).arg(123'000, 5, 16, QLatin1Char('0')));
    // A second id for the same instant must differ, so the digits after the time keep ids apart.
    EXPECT_NE(cloud::uniqueId(now), id);
}

TEST(BankIndex, NearestMatchesABruteForceRankingAndSkipsExcluded)
{
    constexpr int dimension = 16;
    // 300 random unit vectors of 16 values. Row r is filed with sequence r + 1, so lastSequence
    // ends at 300.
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
        // Normalizing makes each dot product a cosine, which the brute-force ranking below is
        // compared against.
        for (auto &x : v)
            x = float(x / std::sqrt(norm));
        rows.push_back(v);
        index.add(QString::number(r), QString(), v, r + 1);
    }
    const QList<float> query = rows[17];
    // The query is row 17 itself. Excluding 17 and 3 checks that excluded ids are dropped even
    // when one of them is the exact match.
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
    // stable_sort keeps the lower row first on equal dot products, the order the index is expected
    // to give.
    std::stable_sort(brute.begin(), brute.end(), [](auto a, auto b) { return a.first > b.first; });
    for (size_t i = 0; i < hits.size(); ++i) {
        EXPECT_EQ(hits[i].row, brute[i].second);
        EXPECT_NEAR(hits[i].cosine, brute[i].first, 1e-5);
    }
    // A query one value longer than the index's dimension gets no hits.
    EXPECT_TRUE(index.nearest(QList<float>(dimension + 1, 0.1f), 5, {}).empty());
    EXPECT_EQ(index.lastSequence(), 300);
}

TEST(BankIndex, VectorsOfAnotherLengthMatchNothing)
{
    cloud::BankIndex index(4);
    index.add("a", "", {1, 0, 0, 0}, 1);
    index.add("b", "", {1, 0, 0}, 2);
    // The 3-long row is still returned, but it scores cosine 0 and so ranks after the matching
    // row.
    const auto hits = index.nearest({1, 0, 0, 0}, 5, {});
    ASSERT_EQ(hits.size(), 2u);
    EXPECT_FLOAT_EQ(hits[0].cosine, 1.0f);
    EXPECT_EQ(index.id(hits[1].row), "b");
    EXPECT_FLOAT_EQ(hits[1].cosine, 0.0f);
}

// Rows that cluster as questions do: a few hundred centres, each row near one of them.
struct ClusteredRows {
    // Rows are 32 long. There are count/40 centres, at least one: 4000 rows give 100 centres. Each
    // row is a random centre plus noise of up to 0.35 per value, renormalized.
    static constexpr int dimension = 32;
    std::vector<QList<float>> rows;
    explicit ClusteredRows(int count, quint32 seed = 7)
    {
        QRandomGenerator random(seed);
        std::vector<QList<float>> centres(std::max(1, count / 40));
        for (auto &centre : centres)
            centre = unit(random, {}, 0);
        for (int r = 0; r < count; ++r)
            rows.push_back(unit(random, centres[size_t(random.bounded(int(centres.size())))], 0.35));
    }
    // With no centre given, each value is uniform noise in [-1, 1); with one, it is the centre
    // plus the noise scaled by spread. Either way the vector is then divided by its length.
    static QList<float> unit(QRandomGenerator &random, const QList<float> &around, double spread)
    {
        QList<float> v(dimension);
        double norm = 0;
        for (int i = 0; i < dimension; ++i) {
            const double noise = random.generateDouble() * 2 - 1;
            v[i] = float(around.isEmpty() ? noise : around[i] + spread * noise);
            norm += double(v[i]) * v[i];
        }
        for (auto &x : v)
            x = float(x / std::sqrt(norm));
        return v;
    }
    // The exact top k, best first, ties by row.
    std::vector<int> exact(const QList<float> &query, int k, const QSet<int> &skip = {}) const
    {
        // Scores with cloud::dotProduct, the routine the index's cosines are checked against, so
        // both sides rank on the same values.
        std::vector<std::pair<float, int>> scored;
        for (int r = 0; r < int(rows.size()); ++r)
            if (!skip.contains(r))
                scored.push_back({cloud::dotProduct(query.constData(), rows[size_t(r)].constData(), dimension), r});
        std::stable_sort(scored.begin(), scored.end(), [](auto a, auto b) { return a.first > b.first; });
        std::vector<int> top;
        for (int i = 0; i < k && i < int(scored.size()); ++i)
            top.push_back(scored[size_t(i)].second);
        return top;
    }
    // Files the rows from first onward with id qN, a text naming one of 7 topics, and sequence N +
    // 1.
    void fill(cloud::BankIndex &index, int first = 0) const
    {
        for (int r = first; r < int(rows.size()); ++r)
            index.add(QStringLiteral("q%1").arg(r), QStringLiteral("question %1 about topic %2").arg(r).arg(r % 7),
                      rows[size_t(r)], r + 1);
    }
};

// Gives the share of the true top rows found among the hits; an empty truth counts as full recall.
double recallOf(const std::vector<cloud::BankIndex::Hit> &hits, const std::vector<int> &truth)
{
    int shared = 0;
    for (const auto &hit : hits)
        shared += std::find(truth.begin(), truth.end(), int(hit.row)) != truth.end();
    return truth.empty() ? 1.0 : double(shared) / double(truth.size());
}

TEST(BankIndex, SwitchesToTheInvertedFileAtTheCrossoverAndBackToExactBelowIt)
{
    const ClusteredRows data(4000);
    cloud::BankIndex index(ClusteredRows::dimension);
    // With a crossover of 3000, rows 0 to 2998 keep the exact scan, and the 3000th row (sequence
    // 3000) builds the inverted lists.
    index.setCrossover(3000);
    for (int r = 0; r < 2999; ++r)
        index.add(QStringLiteral("q%1").arg(r), QString(), data.rows[size_t(r)], r + 1);
    EXPECT_FALSE(index.approximate());
    index.add(QStringLiteral("q2999"), QString(), data.rows[2999], 3000);
    EXPECT_TRUE(index.approximate()); // the row that reaches the crossover builds the lists
    data.fill(index, 3000);
    ASSERT_EQ(index.size(), 4000);

    // Approximate, yet close: the shortlist is re-ranked on the full vectors, so what it
    // finds carries the exact cosine and the order is the exact order of what was found.
    double recall = 0;
    // 50 queries, each an indexed row (0, 79, ... 3871), so each query must return itself first.
    for (int q = 0; q < 50; ++q) {
        const QList<float> query = data.rows[size_t(q * 79)];
        const auto hits = index.nearest(query, 20, {});
        ASSERT_EQ(hits.size(), 20u);
        for (size_t i = 0; i < hits.size(); ++i) {
            // Each cosine must match one recomputed from the full vector to within 1e-6, and the
            // hits must come in descending order.
            EXPECT_NEAR(hits[i].cosine,
                        cloud::dotProduct(query.constData(), data.rows[size_t(hits[i].row)].constData(),
                                          ClusteredRows::dimension),
                        1e-6);
            if (i > 0) {
                EXPECT_GE(hits[i - 1].cosine, hits[i].cosine);
            }
        }
        EXPECT_EQ(hits.front().row, q * 79); // a row's own vector is its nearest
        recall += recallOf(hits, data.exact(query, 20));
    }
    // Mean recall over the 50 queries against the exact top 20 must be at least 0.95.
    EXPECT_GE(recall / 50, 0.95);

    // Back to the exact scan: the very same answer as counting by hand.
    index.setCrossover(0);
    // Crossover 0 turns the approximate lists off for this same 4000-row index.
    EXPECT_FALSE(index.approximate());
    // A crossover below what the codes can be trained on keeps a small bank exact.
    cloud::BankIndex small(ClusteredRows::dimension);
    // Crossover 10 is below minimumIndexedRows, so the index stays exact until it holds
    // minimumIndexedRows rows; the last add brings it to exactly that many.
    small.setCrossover(10);
    for (int r = 0; r < int(cloud::BankIndex::minimumIndexedRows) - 1; ++r)
        small.add(QStringLiteral("q%1").arg(r), QString(), data.rows[size_t(r)], r + 1);
    EXPECT_FALSE(small.approximate());
    small.add(QStringLiteral("last"), QString(), data.rows[3999], 5000);
    EXPECT_TRUE(small.approximate());
    const QList<float> query = data.rows[123];
    // Queries the large index, now exact: its hits must match the hand ranking row for row.
    const auto hits = index.nearest(query, 20, {});
    const auto truth = data.exact(query, 20);
    ASSERT_EQ(hits.size(), truth.size());
    for (size_t i = 0; i < hits.size(); ++i)
        EXPECT_EQ(hits[i].row, truth[i]);
}

TEST(BankIndex, FiledRowsAreFoundAndExcludedIdsSkippedInBothModes)
{
    const ClusteredRows data(2600);
    // Runs the same rows and checks with crossover 0 (exact) and with 1000 (2600 rows, so
    // approximate).
    for (const qsizetype crossover : {qsizetype(0), qsizetype(1000)}) {
        SCOPED_TRACE(crossover);
        cloud::BankIndex index(ClusteredRows::dimension);
        index.setCrossover(crossover);
        data.fill(index);
        EXPECT_EQ(index.approximate(), crossover > 0);

        // Filed after the lists were built: its own vector finds it first.
        QRandomGenerator random(99);
        // A vector within 0.01 noise of row 5, added after the lists were built, must still be its
        // own nearest.
        const QList<float> fresh = ClusteredRows::unit(random, data.rows[5], 0.01);
        index.add(QStringLiteral("fresh"), QStringLiteral("a brand new question"), fresh, 5000);
        EXPECT_EQ(index.lastSequence(), 5000);
        auto hits = index.nearest(fresh, 5, {});
        ASSERT_FALSE(hits.empty());
        EXPECT_EQ(index.id(hits.front().row), QStringLiteral("fresh"));

        // Excluding the best ones leaves the next best, still k of them.
        const QSet<QString> excluded = {QStringLiteral("fresh"), QStringLiteral("q5"), QStringLiteral("absent")};
        // Excluding fresh and q5, the two closest, plus an id not in the index must still return
        // 10 other rows.
        hits = index.nearest(fresh, 10, excluded);
        ASSERT_EQ(hits.size(), 10u);
        for (const auto &hit : hits)
            EXPECT_FALSE(excluded.contains(index.id(hit.row)));
        // An id outside 0 to size - 1 gives an empty string.
        EXPECT_EQ(index.id(-1), QString());
        EXPECT_EQ(index.id(index.size()), QString());
    }
}

TEST(BankIndex, ABankOfManyCopiesStillFindsEveryCopyOfTheNearest)
{
    // Forty copies each of sixty questions, as a bank seeded from the same file many times
    // holds: the lists are as uneven as lists get, and the codes read per search are capped.
    const ClusteredRows distinct(60, 11);
    cloud::BankIndex index(ClusteredRows::dimension);
    index.setCrossover(1000);
    // Rows are added copy by copy, so row = copy × 60 + q and row % 60 gives the question back.
    // The 40 hits for q must be exactly its 40 copies, each with cosine 1.
    for (int copy = 0; copy < 40; ++copy)
        for (int q = 0; q < 60; ++q)
            index.add(QStringLiteral("q%1-%2").arg(q).arg(copy), QString(), distinct.rows[size_t(q)],
                      copy * 60 + q + 1);
    ASSERT_TRUE(index.approximate());
    for (const int q : {0, 17, 59}) {
        SCOPED_TRACE(q);
        const auto hits = index.nearest(distinct.rows[size_t(q)], 40, {});
        ASSERT_EQ(hits.size(), 40u);
        for (const auto &hit : hits) {
            EXPECT_EQ(hit.row % 60, q);
            EXPECT_NEAR(hit.cosine, 1.0f, 1e-5);
        }
    }
}

TEST(BankIndex, WordSharesPreparedAtFilingMatchTheOverlapOfTheText)
{
    const QStringList texts = {
        QStringLiteral("Solve the quadratic equation x² − 5x + 6 = 0"),
        QStringLiteral("What is the area of a circle of radius 3?"),
        QStringLiteral("Équation du second degré: résoudre x² = 4"),
        QString(),
    };
    cloud::BankIndex index(4);
    for (qsizetype i = 0; i < texts.size(); ++i)
        index.add(QString::number(i), texts[i], {1, 0, 0, 0}, i + 1);
    // All four rows share one vector, so every row is returned and only wordShare tells them
    // apart. It must equal wordOverlap of the query words and the row's text, the empty text
    // included.
    for (const QString &query : {QStringLiteral("solve quadratic equation"), QStringLiteral("circle area radius 3"),
                                 QStringLiteral("résoudre équation"), QStringLiteral("nothing shared here")}) {
        const QStringList words = cloud::searchWords(query);
        const QSet<QString> queryWords(words.cbegin(), words.cend());
        const auto hits = index.nearest({1, 0, 0, 0}, 10, {}, queryWords);
        ASSERT_EQ(hits.size(), size_t(texts.size()));
        for (const auto &hit : hits)
            EXPECT_EQ(hit.wordShare, cloud::wordOverlap(queryWords, texts[hit.row]))
                << qPrintable(query) << " / " << qPrintable(texts[hit.row]);
    }
}

TEST(BankIndex, ASavedIndexLoadsBackAndADamagedOneIsRefused)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("bank.index"));
    const ClusteredRows data(2500);
    cloud::BankIndex saved(ClusteredRows::dimension);
    saved.setCrossover(1000);
    data.fill(saved);
    // Saved with fingerprint 42, which loads must pass again. The mask check that follows allows
    // only owner and user read and write bits on the file.
    ASSERT_TRUE(saved.save(path, 42));
    // Private like every other file in the cloud's data folder.
    EXPECT_EQ(QFile::permissions(path) &
                  ~(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser),
              QFileDevice::Permissions());

    const QList<float> query = data.rows[77];
    const QStringList words = cloud::searchWords(QStringLiteral("question about topic 3"));
    const QSet<QString> queryWords(words.cbegin(), words.cend());
    // Hits from the saved index with q77 excluded and query words given, so the load must keep
    // vectors, ids and word data alike.
    const auto expected = saved.nearest(query, 15, {QStringLiteral("q77")}, queryWords);

    cloud::BankIndex loaded(ClusteredRows::dimension);
    loaded.setCrossover(1000);
    // A missing file is reported as Missing, not as Unreadable.
    EXPECT_EQ(loaded.load(dir.filePath(QStringLiteral("absent.index")), 42), cloud::BankIndex::Loaded::Missing);
    ASSERT_EQ(loaded.load(path, 42), cloud::BankIndex::Loaded::Yes);
    EXPECT_EQ(loaded.size(), 2500);
    // lastSequence comes back as 2500, the sequence of the last filed row.
    EXPECT_EQ(loaded.lastSequence(), 2500);
    EXPECT_TRUE(loaded.approximate());
    const auto hits = loaded.nearest(query, 15, {QStringLiteral("q77")}, queryWords);
    ASSERT_EQ(hits.size(), expected.size());
    for (size_t i = 0; i < hits.size(); ++i) {
        EXPECT_EQ(hits[i].row, expected[i].row);
        EXPECT_FLOAT_EQ(hits[i].cosine, expected[i].cosine);
        EXPECT_DOUBLE_EQ(hits[i].wordShare, expected[i].wordShare);
    }
    // Rows filed after loading sit beside the mapped ones, and are saved with them.
    loaded.add(QStringLiteral("late"), QStringLiteral("late question"), data.rows[3], 9000);
    const QString again = dir.filePath(QStringLiteral("again.index"));
    // The row added after loading has sequence 9000, so the second save must hold 2501 rows, with
    // it last and lastSequence 9000.
    ASSERT_TRUE(loaded.save(again, 42));
    cloud::BankIndex reloaded(ClusteredRows::dimension);
    ASSERT_EQ(reloaded.load(again, 42), cloud::BankIndex::Loaded::Yes);
    EXPECT_EQ(reloaded.size(), 2501);
    EXPECT_EQ(reloaded.id(2500), QStringLiteral("late"));
    EXPECT_EQ(reloaded.lastSequence(), 9000);

    // Anything wrong with the file leaves the index empty: it is never half trusted.
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray good = file.readAll();
    file.close();
    // Flips one bit (XOR 0x10) at the given offset of a copy of the good file.
    const auto damaged = [&](qsizetype at) {
        QByteArray bytes = good;
        bytes[at] = char(bytes[at] ^ 0x10);
        return bytes;
    };
    // By the case labels, the bytes from 4096 on hold the vectors: 2500 rows × 32 floats × 4 bytes
    // = 320000 bytes, followed by the ids. The other cases damage the header or the lists near the
    // end, cut the file, empty it, or load with a fingerprint other than the saved one.
    const struct {
        const char *what;
        QByteArray bytes;
        quint64 fingerprint;
    } cases[] = {
        {"a flipped bit among the vectors", damaged(4096 + 1000), 42},
        {"a flipped bit among the last vectors", damaged(4096 + 2500 * ClusteredRows::dimension * 4 - 3), 42},
        {"a flipped bit among the ids", damaged(4096 + 2500 * ClusteredRows::dimension * 4 + 2501 * 8 + 5), 42},
        {"a flipped bit in the inverted lists", damaged(good.size() - 100), 42},
        {"a flipped bit in the header", damaged(20), 42},
        {"cut short", good.left(good.size() / 2), 42},
        {"empty", QByteArray(), 42},
        {"another model's", good, 43},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const QString bad = dir.filePath(QStringLiteral("bad.index"));
        QFile out(bad);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(c.bytes);
        out.close();
        cloud::BankIndex index(ClusteredRows::dimension);
        // The index holds a row before the load, so a size of 0 afterwards shows that a failed
        // load clears it rather than keeping old or partial rows.
        index.add(QStringLiteral("before"), QString(), data.rows[0], 1);
        QString problem;
        // Each case must give Unreadable together with a non-empty reason in problem.
        EXPECT_EQ(index.load(bad, c.fingerprint, &problem), cloud::BankIndex::Loaded::Unreadable);
        EXPECT_FALSE(problem.isEmpty());
        EXPECT_EQ(index.size(), 0);
        EXPECT_TRUE(index.nearest(query, 5, {}).empty());
    }
}

TEST(BankIndex, CardsComeBackAsGivenFromMemoryAndFromTheSavedFile)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("bank.index"));
    // The cards include an empty one, non-ASCII bytes, an embedded NUL, and 5000 bytes; each must
    // come back byte for byte. The length 22 keeps the bytes after the NUL instead of stopping the
    // array at it.
    const QByteArray cards[] = {
        QByteArray("3\x1f\"difficulty\":3,\"id\":\"a\""),
        QByteArray(),
        QByteArray("\xc3\xa9quation \xe2\x88\x92 5x \xf0\x9f\x98\x80"),
        QByteArray("with\0nul and \xff bytes", 22),
        QByteArray(5000, 'x'),
    };
    const qsizetype count = qsizetype(std::size(cards));
    // Row r carries card r % 5, so rows 5 and up reuse the list. Rows outside the range give an
    // empty card.
    const auto expectCards = [&](const cloud::BankIndex &index, qsizetype rows) {
        for (qsizetype r = 0; r < rows; ++r)
            EXPECT_EQ(index.card(r).toByteArray(), cards[r % count]) << "row " << r;
        EXPECT_TRUE(index.card(-1).isEmpty());
        EXPECT_TRUE(index.card(rows).isEmpty());
    };
    cloud::BankIndex saved(4);
    for (qsizetype r = 0; r < 7; ++r)
        saved.add(QStringLiteral("q%1").arg(r), QString(), {1, 0, 0, 0}, r + 1, cards[r % count]);
    expectCards(saved, 7);
    // Before saving, every card lives in memory, so the count includes at least the 5000-byte
    // card.
    EXPECT_GE(saved.memory().cards, qint64(5000));
    ASSERT_TRUE(saved.save(path, 7));

    // Loaded: the cards stay in the file and only their offsets are read into memory; rows
    // filed afterwards keep theirs in memory, and a second save holds both.
    cloud::BankIndex loaded(4);
    ASSERT_EQ(loaded.load(path, 7), cloud::BankIndex::Loaded::Yes);
    // After loading the count is below 5000, so the large card was not read into memory.
    EXPECT_LT(loaded.memory().cards, qint64(5000));
    for (qsizetype r = 7; r < 12; ++r)
        loaded.add(QStringLiteral("q%1").arg(r), QString(), {0, 1, 0, 0}, r + 1, cards[r % count]);
    expectCards(loaded, 12);
    const QString again = dir.filePath(QStringLiteral("again.index"));
    ASSERT_TRUE(loaded.save(again, 7));
    cloud::BankIndex reloaded(4);
    ASSERT_EQ(reloaded.load(again, 7), cloud::BankIndex::Loaded::Yes);
    expectCards(reloaded, 12);
    // reset(4) drops rows and cards alike.
    reloaded.reset(4);
    EXPECT_TRUE(reloaded.card(0).isEmpty());
}

// The exact scan works on blocks of rows; each cosine must still be dotProduct's to the
// last bit, or an exact search would order near-ties differently from a row-by-row one.
TEST(BankIndex, BlockDotProductsEqualTheRowByRowOnes)
{
    QRandomGenerator random(7);
    // Lengths run from 384 down to 0, with row counts that do and do not fill whole blocks,
    // including a single row and zero-length vectors.
    const struct {
        int length;
        qsizetype rows;
    } cases[] = {{384, 1}, {384, 4}, {384, 7}, {384, 256}, {8, 9}, {12, 5}, {3, 6}, {1, 4}, {0, 4}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.length << " x " << c.rows);
        std::vector<float> query(size_t(c.length)), rows(size_t(c.length) * size_t(c.rows));
        for (float &v : query)
            v = float(random.generateDouble() * 2 - 1);
        for (float &v : rows)
            v = float(random.generateDouble() * 2 - 1);
        // The outputs start at -99, so a row the block routine skipped would show up.
        std::vector<float> out(size_t(c.rows), -99.0f);
        cloud::dotProducts(query.data(), rows.data(), c.rows, c.length, out.data());
        for (qsizetype r = 0; r < c.rows; ++r) {
            const float one = cloud::dotProduct(query.data(), rows.data() + size_t(r) * size_t(c.length), c.length);
            // memcmp requires the same bits, not just close values; summing in another order could
            // fail here.
            EXPECT_EQ(std::memcmp(&out[size_t(r)], &one, sizeof one), 0)
                << "row " << r << ": " << out[size_t(r)] << " vs " << one;
        }
    }
}

// nearestOfEight stands in for the library's nearest-centre search when the code books are
// trained and rows encoded: its choice (the first centre on a tie) and its distances must be
// the library's, or the codes would not be the ones the library makes.
TEST(BankIndex, NearestOfEightChoosesTheCentreTheLibraryChooses)
{
    QRandomGenerator random(11);
    const auto randomFloats = [&](size_t n) {
        std::vector<float> v(n);
        for (float &x : v)
            x = float(random.generateDouble() * 2 - 1);
        return v;
    };
    // Centre counts of 256, 9 (one group of eight and one more), 1 and 5 (fewer than a group).
    // Strides of 8, 16 and 384 read 8-long sub-vectors out of wider rows.
    const struct {
        const char *name;
        int centres;
        qsizetype points;
        qsizetype stride;
    } cases[] = {{"a code book", 256, 64, 8},
                 {"sub-vectors of wider rows", 256, 40, 384},
                 {"a group and one more", 9, 30, 8},
                 {"one centre", 1, 5, 8},
                 {"fewer than a group", 5, 20, 16}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<float> centres = randomFloats(size_t(c.centres) * 8);
        const std::vector<float> points = randomFloats(size_t(c.points) * size_t(c.stride));
        std::vector<std::int64_t> labels(size_t(c.points), -1);
        std::vector<float> distances(size_t(c.points), -1.0f);
        cloud::nearestOfEight(points.data(), c.points, c.stride, centres.data(), c.centres, labels.data(),
                              distances.data());
        std::vector<float> scratch(size_t(c.centres));
        for (qsizetype p = 0; p < c.points; ++p) {
            const float *x = points.data() + p * c.stride;
            // The reference is the library's nearest-centre search over 8-long vectors. Labels
            // must match exactly, and each distance must be the library's squared L2 to that
            // centre, to the last bit.
            const auto expected =
                std::int64_t(faiss::fvec_L2sqr_ny_nearest(scratch.data(), x, centres.data(), 8, size_t(c.centres)));
            ASSERT_EQ(labels[size_t(p)], expected) << "point " << p;
            const float distance = faiss::fvec_L2sqr(x, centres.data() + expected * 8, 8);
            EXPECT_EQ(std::memcmp(&distances[size_t(p)], &distance, sizeof distance), 0)
                << "point " << p << ": " << distances[size_t(p)] << " vs " << distance;
        }
    }

    // Ties: copies of one centre, and a point halfway between two; the first is taken.
    std::vector<float> centres(16 * 8, 0.0f);
    // Centre i is i on its first axis and zero elsewhere; centres 11 and 12 are then overwritten
    // with copies of centre 3.
    for (int i = 0; i < 16; ++i)
        centres[size_t(i) * 8] = float(i);
    for (const int copy : {11, 12})
        std::copy_n(centres.begin() + 3 * 8, 8, centres.begin() + copy * 8);
    std::vector<float> points(3 * 8, 0.0f);
    points[0] = 3.0f;  // on centre 3 and its copies
    points[8] = 6.5f;  // halfway between 6 and 7
    points[16] = 99.f; // beyond the last
    std::vector<std::int64_t> labels(3);
    cloud::nearestOfEight(points.data(), 3, 8, centres.data(), 16, labels.data(), nullptr);
    // The point at 3 matches centres 3, 11 and 12 and takes 3. 6.5 is as far from 6 as from 7 and
    // takes 6. 99 takes the last centre, 15. Distances may be passed as null.
    EXPECT_EQ(labels, (std::vector<std::int64_t>{3, 6, 15}));
}

TEST(BankIndex, SearchesRunOnSeveralThreadsWhileQuestionsAreFiled)
{
    const ClusteredRows data(3000);
    cloud::BankIndex index(ClusteredRows::dimension);
    // Crossover 1000 with 2000 rows, so the searches run on the approximate lists while rows 2000
    // to 2999 are being added.
    index.setCrossover(1000);
    for (int r = 0; r < 2000; ++r)
        index.add(QStringLiteral("q%1").arg(r), QString(), data.rows[size_t(r)], r + 1);
    std::atomic<bool> filing{true};
    std::atomic<int> wrong{0};
    std::vector<std::thread> searchers;
    for (int t = 0; t < 3; ++t)
        searchers.emplace_back([&, t] {
            int q = t;
            while (filing.load()) {
                // Only rows filed before the threads started are queried. Each must be its own
                // first hit with its id intact, or it is counted as wrong.
                const int row = (q++ * 37) % 2000;
                const auto hits = index.nearest(data.rows[size_t(row)], 5, {});
                if (hits.empty() || hits.front().row != row || index.id(row) != QStringLiteral("q%1").arg(row))
                    ++wrong;
            }
        });
    for (int r = 2000; r < 3000; ++r)
        index.add(QStringLiteral("q%1").arg(r), QString(), data.rows[size_t(r)], r + 1);
    // Clearing the flag ends the searchers' loops, and join waits for them before the counts are
    // read.
    filing = false;
    for (auto &thread : searchers)
        thread.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(index.size(), 3000);
}

TEST(ListenRules, PlainHttpOnlyOnLoopbackUnlessAskedOtherwise)
{
    // The port is read from host:port. Loopback addresses and localhost pass with both flags
    // false.
    const auto loopback = cloud::parseListenAddress("127.0.0.1:8787");
    ASSERT_TRUE(loopback);
    EXPECT_EQ(loopback->port, 8787);
    EXPECT_TRUE(cloud::listenRefusal(*loopback, false, false).isEmpty());
    EXPECT_TRUE(cloud::listenRefusal(*cloud::parseListenAddress("[::1]:9000"), false, false).isEmpty());
    EXPECT_TRUE(cloud::listenRefusal(*cloud::parseListenAddress("localhost:0"), false, false).isEmpty());
    const auto open = cloud::parseListenAddress("0.0.0.0:8787");
    ASSERT_TRUE(open);
    // Listening on the any-address is refused unless one of the two flags is set; either one alone
    // lifts the refusal.
    EXPECT_FALSE(cloud::listenRefusal(*open, false, false).isEmpty());
    EXPECT_TRUE(cloud::listenRefusal(*open, true, false).isEmpty());
    EXPECT_TRUE(cloud::listenRefusal(*open, false, true).isEmpty());
    // Refused: a missing port, a missing host, a port above 65535, example.org:80, and a bracketed
    // address without a colon before the port.
    for (const char *bad : {"8787", "host", "127.0.0.1:99999", "example.org:80", "[::1]8787", ":80"})
        EXPECT_FALSE(cloud::parseListenAddress(bad)) << bad;
}

TEST(UserCommands, AddListLabelAndUnlabel)
{
    QTemporaryDir dir;
    cloud::SqliteCloudStore store(dir.path());
    const cloud::PasswordHasher hasher(cloud::PasswordHasher::minimalCost());
    // Runs one command with its own text streams. The input stream supplies the password, and the
    // outputs are flushed before they are returned.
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

    // The password comes from the input, not the arguments, and neither output may echo it. The
    // mixed-case email is then found under its lower-case form.
    auto [code, out, err] = run({"add", "Ada@Example.com", "--name", "Ada L"}, "secret password\n");
    EXPECT_EQ(code, 0) << err.toStdString();
    EXPECT_FALSE(out.contains("secret password"));
    EXPECT_FALSE(err.contains("secret password"));
    const auto user = store.userByEmail("ada@example.com");
    ASSERT_TRUE(user);
    EXPECT_EQ(user->name, "Ada L");
    EXPECT_TRUE(hasher.verify(user->passwordHash, "secret password"));

    // Exit codes seen here: 0 for success, 1 for an existing or unknown account, 2 for refused
    // input such as a short password, an invalid label or an unknown command.
    EXPECT_EQ(std::get<0>(run({"add", "ada@example.com"}, "another password\n")), 1);
    EXPECT_EQ(std::get<0>(run({"add", "bob@example.com"}, "short\n")), 2);
    EXPECT_EQ(std::get<0>(run({"label", "ada@example.com", "admin"})), 0);
    EXPECT_EQ(std::get<0>(run({"label", "ada@example.com", "admin"})), 0); // no duplicate
    EXPECT_EQ(std::get<0>(run({"label", "ada@example.com", "beta"})), 0);
    // Labels keep the order they were given; unlabel removes only the one named.
    EXPECT_EQ(store.userByEmail("ada@example.com")->labels, (QStringList{"admin", "beta"}));
    EXPECT_EQ(std::get<0>(run({"label", "ada@example.com", "not-valid!"})), 2);
    EXPECT_EQ(std::get<0>(run({"label", "nobody@example.com", "admin"})), 1);
    EXPECT_EQ(std::get<0>(run({"unlabel", "ada@example.com", "admin"})), 0);
    EXPECT_EQ(store.userByEmail("ada@example.com")->labels, (QStringList{"beta"}));

    std::tie(code, out, err) = run({"list"});
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(out.contains("ada@example.com"));
    EXPECT_TRUE(out.contains("beta"));
    // The listing shows the account and its labels and must not include the text argon2.
    EXPECT_FALSE(out.contains("argon2"));
    EXPECT_EQ(std::get<0>(run({"fly"})), 2);
}

TEST(UserCommands, ALabelGivenWhileServingCountsOnTheNextRequest)
{
    CloudFixture cloud;
    const QByteArray token = cloud.user("ada@example.com");
    // Without the admin label, the admin overview answers 403.
    EXPECT_EQ(cloud.action(token, {{"action", "adminOverview"}}).first, 403);
    {
        // A second connection, as the `user` command in another process has.
        const auto other = cloud.openStore();
        QString in;
        QString out;
        // Error text goes into the same string as out; only the exit code is checked.
        QTextStream inStream(&in), outStream(&out), errStream(&out);
        ASSERT_EQ(cloud::runUserCommand({"label", "ada@example.com", "admin"}, *other,
                                        cloud::PasswordHasher(cloud::PasswordHasher::minimalCost()), inStream,
                                        outStream, errStream),
                  0);
    }
    // The label written through the other connection counts on the very next action, with no wait,
    // on both stores.
    EXPECT_EQ(cloud.action(token, {{"action", "adminOverview"}}).first, 200);
    // The account as kept with the session: SQLite sees the other connection's commit on
    // the next request; an instance on PostgreSQL forgets it when the change is announced,
    // a moment later.
    const auto labelled = [&] {
        const auto account = parse(cloud.call("GET", "/v1/account", {}, CloudFixture::sessionHeaders(token)).body);
        return account.value("labels").toArray() == QJsonArray{"admin"};
    };
    EXPECT_TRUE(cloud.databaseUrl.isEmpty() ? labelled() : waitFor(labelled, 10000));
}

TEST(CloudStore, RefusesANewerSchema)
{
    QTemporaryDir dir;
    {
        // Creating and then closing a store makes the database file with its current schema.
        cloud::SqliteCloudStore store(dir.path());
    }
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "bump");
        db.setDatabaseName(cloud::SqliteCloudStore::databasePath(dir.path()));
        ASSERT_TRUE(db.open());
        QSqlQuery(db).exec("PRAGMA user_version = 99");
    }
    // Called only after db has gone out of scope, as Qt requires, so no handle to the connection
    // is still in use when it is removed.
    QSqlDatabase::removeDatabase("bump");
    // Opening the bumped file must throw StoreError.
    EXPECT_THROW(cloud::SqliteCloudStore store(dir.path()), cloud::StoreError);
}
