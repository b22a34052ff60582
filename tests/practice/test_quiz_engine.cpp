/*
 * Tests the QuizEngine scoring pieces one at a time, then the two ranking entry points that
 * combine them. Word overlap, tokenising and cosine are checked against tables of inputs. Practice
 * priority is checked alone and as part of the localCandidates score. candidates runs against a
 * fake cloud that supplies the request embedding and records how it was asked. The last group
 * compares both entry points with a simple reference ranking on generated data, requiring
 * identical order and bit-identical scores.
 */
#include "FakePracticeCloud.h"
#include "support/Async.h"
#include "practice/QuizEngine.h"
#include "ReferenceRanking.h"
#include "StudyDataGenerator.h"

#include <gtest/gtest.h>

#include <QCoroTask>
#include <memory>

using test_support::runTask;

namespace {

// Readable case names in test listings instead of byte dumps.
template<typename Case>
requires requires(const Case &c)
{
    // This is the same printer as in the assembly tests. CountCase and RandomCase have no name
    // member, so they get their own overloads below.
    c.name;
}
void PrintTo(const Case &c, std::ostream *os)
{
    *os << c.name;
}

const QDateTime kNow(QDate(2026, 12, 13), QTime(9, 0), Qt::UTC);

// The question has no image and is parented to owner, so it is freed with owner unless deleted
// earlier.
QuestionRecord *makeQuestion(QObject *owner, int trouble = 0, double seconds = 10, const QString &note = QString())
{
    return new QuestionRecord(std::nullopt, note, trouble, seconds, QString(), QString(), QString(), owner);
}

QStringList ids(const QList<QuizCandidate> &list)
{
    QStringList out;
    for (const QuizCandidate &c : list)
        out.append(c.id().toString());
    return out;
}

// ---- word overlap ----

struct OverlapCase {
    const char *name;
    QString request;
    QString document;
    double expected;
};

class WordOverlap : public ::testing::TestWithParam<OverlapCase> {};

TEST_P(WordOverlap, MatchesTheShareOfDistinctRequestWords)
{
    // expected is the share of distinct request tokens found in the lower-cased document, matched
    // as substrings.
    const OverlapCase &c = GetParam();
    EXPECT_DOUBLE_EQ(QuizEngine::lexical(c.request, c.document), c.expected);
}

// For example, in TwoOfThreeWords "slow" is missing but "algebra" and "questions" occur, giving
// 2/3. DuplicatesCountOnce has two distinct tokens and one of them matches, giving 0.5. A request
// with no tokens scores 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, WordOverlap,
    ::testing::Values(OverlapCase{"TwoOfThreeWords", "Slow algebra questions", "Algebra \u2022 Quadratic questions",
                                  2.0 / 3},
                      OverlapCase{"OnlyPunctuation", "?! ... -- ,", "anything at all", 0},
                      OverlapCase{"EmptyRequest", "", "Algebra", 0},
                      OverlapCase{"SubstringCounts", "trig", "Trigonometry \u2022 angles", 1},
                      OverlapCase{"OneLetterTokenFoundAnywhere", "i", "Slide rule", 1},
                      OverlapCase{"DuplicatesCountOnce", "algebra Algebra ALGEBRA geometry", "algebra", 0.5},
                      OverlapCase{"NoStopWords", "questions with fractions", "Questions with answers", 2.0 / 3},
                      OverlapCase{"NumbersAreTokens", "3x + 5 = 20", "Solve 3x+5=20 for x", 1},
                      OverlapCase{"NumbersAndLettersSplitBySymbols", "x\u00b2-5x", "x\u00b2 and 5x", 1},
                      OverlapCase{"GermanWithSharpS", "GR\u00d6SSE Fl\u00e4che", "die gr\u00f6sse eines Kreises", 0.5},
                      OverlapCase{"Cyrillic", "\u0421\u0438\u043b\u0430 \u0442\u043e\u043a\u0430",
                                  "\u0424\u0438\u0437\u0438\u043a\u0430: \u0441\u0438\u043b\u0430", 0.5},
                      OverlapCase{"Greek", "\u03a3\u03a5\u039d\u0391\u03a1\u03a4\u0397\u03a3\u0397",
                                  "\u03c3\u03c5\u03bd\u03b1\u03c1\u03c4\u03b7\u03c3\u03b7 f(x)", 1},
                      OverlapCase{"CjkRun", "\u6570\u5b66", "\u6570\u5b66\u306e\u554f\u984c", 1},
                      OverlapCase{"EmojiSeparates", "algebra\U0001F642geometry", "geometry only", 0.5},
                      OverlapCase{"LetterOutsideBmp", "\U0001D400x", "\U0001D400x squared", 1},
                      // A combining mark belongs to its letter: "e\u0301tude" is one word, not "e" and "tude".
                      OverlapCase{"CombiningMarkStaysInWord", "e\u0301tude", "etude", 0},
                      OverlapCase{"DevanagariVowelSigns", "\u0917\u0923\u093f\u0924",
                                  "\u0917\u0923\u093f\u0924 \u0915\u0947 \u092a\u094d\u0930\u0936\u094d\u0928", 1},
                      OverlapCase{"DottedCapitalI", "\u0130stanbul", "\u0130STANBUL", 1},
                      OverlapCase{"EmptyDocument", "algebra", "", 0}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(WordOverlap, TokensAreDistinctLowerCasedRunsInFirstSeenOrder)
{
    // Punctuation and the underscore split words, and case variants collapse into one token.
    // Letter-digit runs such as 2b stay whole, and tokens keep the order in which they first
    // appear.
    EXPECT_EQ(QuizEngine::requestTokens(QStringLiteral("Slow, slow; SLOW algebra_2b 7")),
              (QStringList{"slow", "algebra", "2b", "7"}));
    // A combining mark with no letter before it forms no token.
    EXPECT_TRUE(QuizEngine::requestTokens(QStringLiteral(" \u0301 !")).isEmpty());
}

TEST(WordOverlap, LongRequestOfDistinctWordsIsSplitInLinearTime)
{
    // 200,000 distinct words: comparing each with all earlier ones would take minutes.
    QString request;
    // Each word also appears in upper case, so 400,000 words reduce to 200,000 distinct lower-case
    // tokens.
    for (int i = 0; i < 200'000; ++i)
        request += QStringLiteral("w%1 W%1 ").arg(i);
    const QStringList tokens = QuizEngine::requestTokens(request);
    ASSERT_EQ(tokens.size(), 200'000);
    EXPECT_EQ(tokens.last(), QStringLiteral("w199999"));
}

// ---- cosine ----

struct CosineCase {
    const char *name;
    QList<double> a;
    QList<double> b;
    double expected;
};

class Cosine : public ::testing::TestWithParam<CosineCase> {};

TEST_P(Cosine, Value)
{
    const CosineCase &c = GetParam();
    // Inputs that cannot be compared (empty, of unequal lengths, or with a zero vector) give 0.
    // The General case is 1 / (sqrt 2 * 1).
    EXPECT_NEAR(QuizEngine::cosine(c.a, c.b), c.expected, 1e-15);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Cosine,
    ::testing::Values(CosineCase{"Empty", {}, {}, 0}, CosineCase{"UnequalLengths", {1, 0}, {1, 0, 0}, 0},
                      CosineCase{"ZeroNormLeft", {0, 0}, {1, 2}, 0}, CosineCase{"ZeroNormRight", {1, 2}, {0, 0}, 0},
                      CosineCase{"Same", {0.3, 0.4}, {0.3, 0.4}, 1}, CosineCase{"Scaled", {1, 2}, {2, 4}, 1},
                      CosineCase{"Opposite", {1, -2}, {-1, 2}, -1}, CosineCase{"Orthogonal", {1, 0}, {0, 5}, 0},
                      CosineCase{"General", {1, 1}, {1, 0}, 1 / std::sqrt(2.0)}),
    [](const auto &info) { return std::string(info.param.name); });

// ---- practice priority ----

struct Redo {
    // How many minutes before kNow the redo happened.
    int minutesAgo;
    double seconds;
    int trouble;
};

struct PriorityCase {
    const char *name;
    double firstTrySeconds;
    QList<Redo> redos; // in input order
    double expected;
};

class PracticePriority : public ::testing::TestWithParam<PriorityCase> {};

// Checked through the per-question scan and through the grouped ranking path.
TEST_P(PracticePriority, Value)
{
    const PriorityCase &c = GetParam();
    QObject owner;
    // Trouble 1 fixes the trouble term in the local score checked below.
    QuestionRecord *q = makeQuestion(&owner, 1, c.firstTrySeconds);
    QuestionRecord *other = makeQuestion(&owner, 1, c.firstTrySeconds);
    QList<PracticeAttempt *> attempts;
    // Redos of another question and an orphan must not count.
    attempts.append(new PracticeAttempt(other->id(), 999, 3, kNow, &owner));
    for (const Redo &r : c.redos)
        attempts.append(new PracticeAttempt(q->id(), r.seconds, r.trouble, kNow.addSecs(-60 * r.minutesAgo), &owner));
    // An attempt whose question id matches no question, dated after kNow.
    attempts.append(new PracticeAttempt(QUuid::createUuid(), 999, 3, kNow.addSecs(60), &owner));

    const double priority = QuizEngine::practicePriority(*q, attempts);
    EXPECT_NEAR(priority, c.expected, 1e-12);

    // With an empty request and a single question, the local score is the priority plus the
    // trouble and success terms, so the grouped path's priority can be read off.
    const QList<QuizCandidate> ranked = QuizEngine::localCandidates(QString(), {q}, attempts, 1);
    ASSERT_EQ(ranked.size(), 1);
    // Exact equality: the grouped path must produce the same double, not merely a close one.
    EXPECT_EQ(ranked[0].score, priority + (0 + 1 * 0.18 + (1 - q->successRate()) * 0.2));
}

// firstTrySeconds is the baseline a redo's time is compared with, never below one second. So a
// 1-second easy redo after a 0.4-second first try counts as mastered, at -0.2. Expected values are
// written as sums of their terms. For example, the mean trouble of the counted redos is divided by
// 3 and multiplied by 0.24, and 0.14 is added while the question is still struggling.
INSTANTIATE_TEST_SUITE_P(
    Cases, PracticePriority,
    ::testing::Values(
        PriorityCase{"NeverRedone", 5, {}, 0.08}, PriorityCase{"OneHardSlowRedo", 5, {{10, 10, 3}}, 0.54},
        PriorityCase{"TwoEasyFastRedosAreMastered", 5, {{20, 5, 0}, {10, 4, 0}}, -0.2},
        PriorityCase{"OneEasyRedoWithinBaselineIsMastered", 10, {{5, 10, 0}}, -0.2},
        PriorityCase{"OneStruggledRedoIsStillStruggling", 10, {{5, 10, 2}}, 2.0 / 3 * 0.24 + 0.14},
        PriorityCase{"ZeroFirstTryUsesOneSecondBaseline", 0, {{5, 2, 1}}, 0.08 + 0.08 + 0.08},
        PriorityCase{"SubSecondFirstTryUsesOneSecondBaseline", 0.4, {{5, 1, 0}}, -0.2},
        PriorityCase{"SlowTermsAreCapped", 1, {{1, 200, 3}, {2, 100, 3}, {3, 100, 3}}, 0.72},
        PriorityCase{"WorseByTrouble", 10, {{2, 5, 2}, {1, 5, 3}}, 2.5 / 3 * 0.24 + 0.14 + 0.08},
        PriorityCase{"WorseByTime", 10, {{2, 10, 1}, {1, 11, 1}}, 0.08 + 0.004 + 0.008 + 0.08},
        PriorityCase{"OnlyNewestThreeCountForAverages", 10, {{1, 10, 0}, {2, 10, 0}, {3, 10, 0}, {9, 400, 3}}, -0.2},
        PriorityCase{
            "OnlyNewestTwoCountForStruggling", 10, {{9, 10, 0}, {2, 10, 3}, {1, 10, 3}}, 2.0 / 3 * 0.24 + 0.14},
        PriorityCase{"InputOrderDoesNotMatterForDistinctTimes", 5, {{10, 4, 0}, {20, 5, 0}}, -0.2},
        // Equal times keep their input order: the first listed is the "latest".
        PriorityCase{"TiedTimesHardFirst", 10, {{5, 10, 3}, {5, 1, 0}}, 1.5 / 3 * 0.24 + 0.08},
        PriorityCase{"TiedTimesEasyFirst", 10, {{5, 1, 0}, {5, 10, 3}}, 1.5 / 3 * 0.24}),
    [](const auto &info) { return std::string(info.param.name); });

// ---- ranking with the cloud ----

QList<QuizCandidate> runCandidates(
    FakePracticeCloud &cloud, const QString &request, const QList<QuestionRecord *> &questions,
    const QList<PracticeAttempt *> &attempts, int count, WallClock clock = [] { return kNow; })
{
    return runTask(QuizEngine::candidates(&cloud, request, questions, attempts, count, std::move(clock)));
}

struct RecencyCase {
    const char *name;
    // Unset means never reviewed; a negative value means a review date after kNow.
    std::optional<qint64> reviewedSecondsAgo;
    double expected;
};

class Recency : public ::testing::TestWithParam<RecencyCase> {};

TEST_P(Recency, AddsToTheCloudScore)
{
    const RecencyCase &c = GetParam();
    QObject owner;
    QuestionRecord *q = makeQuestion(&owner, 0); // easy first try: success rate 1, priority 0.08
    if (c.reviewedSecondsAgo)
        q->setLastReviewedAt(kNow.addSecs(-*c.reviewedSecondsAgo));
    FakePracticeCloud cloud;
    // "zzz" matches nothing and the question has no embedding, so the similarity term is 0. The
    // score is then 0.08 plus recency.
    const QList<QuizCandidate> ranked = runCandidates(cloud, QStringLiteral("zzz"), {q}, {}, 1);
    ASSERT_EQ(ranked.size(), 1);
    EXPECT_NEAR(ranked[0].score - 0.08, c.expected, 1e-12);
}

// The values fit 0.08 × (days since review ÷ 30), with a ceiling of 0.08 and no floor. So 15 days
// gives 0.04, 90 days gives 0.08, and 15 days ahead gives -0.04. A question never reviewed counts
// as the ceiling.
INSTANTIATE_TEST_SUITE_P(Cases, Recency,
                         ::testing::Values(RecencyCase{"NeverReviewed", std::nullopt, 0.08},
                                           RecencyCase{"FifteenDays", 15 * 86400, 0.04},
                                           RecencyCase{"ThirtyDays", 30 * 86400, 0.08},
                                           RecencyCase{"NinetyDays", 90 * 86400, 0.08}, RecencyCase{"JustNow", 0, 0},
                                           RecencyCase{"FifteenDaysInTheFuture", -15 * 86400, -0.04}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(Candidates, AsksForTheRequestEmbeddingAndReadsTheClockOnceAfterIt)
{
    QObject owner;
    QuestionRecord *q = makeQuestion(&owner);
    q->setLastReviewedAt(kNow.addDays(-15));
    FakePracticeCloud cloud;
    int clockReads = 0;
    bool arrivedBeforeClock = false;
    // The clock records whether the embedding had already arrived at the moment it is read.
    runCandidates(cloud, QStringLiteral("  Slow algebra  "), {q}, {}, 5, [&] {
        ++clockReads;
        arrivedBeforeClock = cloud.embeddingArrived;
        return kNow;
    });
    // The request is sent exactly as given, with its surrounding spaces, as a search query.
    EXPECT_EQ(cloud.embeddingTexts, QStringList{"  Slow algebra  "});
    EXPECT_EQ(cloud.embeddingInputTypes, QStringList{"search_query"});
    EXPECT_EQ(clockReads, 1);
    EXPECT_TRUE(arrivedBeforeClock);
}

TEST(Candidates, FailsWithTheCloudErrorAndScoresNothing)
{
    QObject owner;
    FakePracticeCloud cloud;
    cloud.embeddingFailure = QStringLiteral("Lernox Cloud request failed (HTTP 503).");
    int clockReads = 0;
    try {
        runCandidates(cloud, QStringLiteral("algebra"), {makeQuestion(&owner)}, {}, 5, [&] {
            ++clockReads;
            return kNow;
        });
        FAIL() << "expected the cloud error";
    } catch (const lernox::Error &e) {
        EXPECT_EQ(e.description(), QStringLiteral("Lernox Cloud request failed (HTTP 503)."));
    }
    // The clock is read only after a successful embedding, so a failure never reads it.
    EXPECT_EQ(clockReads, 0);
}

TEST(Candidates, MatchesByEmbeddingThenByWordsPerQuestion)
{
    QObject owner;
    FakePracticeCloud cloud;
    // The query has unit length, and the aligned question's (3, 4) points the same way, giving
    // cosine 1.
    cloud.queryEmbedding = {0.6, 0.8};
    const QString text = QStringLiteral("algebra questions");
    auto make = [&](auto setUp) {
        QuestionRecord *q = makeQuestion(&owner, 0, 10, QStringLiteral("algebra"));
        setUp(q);
        return q;
    };
    QuestionRecord *aligned = make([](QuestionRecord *q) { q->setEmbedding(QList<double>{3, 4}); });
    QuestionRecord *noEmbedding = make([](QuestionRecord *) {});
    // Stored data that does not decode as numbers is scored like a missing embedding, falling back
    // to word overlap.
    QuestionRecord *undecodable = make([](QuestionRecord *q) { q->setEmbeddingData(QByteArray("[1, \"x\"]")); });
    QuestionRecord *otherLength = make([](QuestionRecord *q) { q->setEmbedding(QList<double>{1, 0, 0}); });
    // (-0.8, 0.6) dotted with (0.6, 0.8) is 0.
    QuestionRecord *orthogonal = make([](QuestionRecord *q) { q->setEmbedding(QList<double>{-0.8, 0.6}); });

    const QList<QuizCandidate> ranked =
        runCandidates(cloud, text, {otherLength, orthogonal, noEmbedding, undecodable, aligned}, {}, 5);
    // 0.16 in all: priority 0.08 for an untried easy question plus 0.08 recency for one never
    // reviewed, while the trouble term is zero.
    const double base = 0 + (1 - 1.0) * 0.18 + 0.08 + 0.08;
    ASSERT_EQ(ranked.size(), 5);
    EXPECT_EQ(ranked[0].question, aligned);
    EXPECT_NEAR(ranked[0].score, 1 + base, 1e-12);
    // Word overlap 1/2 for both, in input order.
    EXPECT_EQ(ranked[1].question, noEmbedding);
    EXPECT_EQ(ranked[2].question, undecodable);
    EXPECT_NEAR(ranked[1].score, 0.5 + base, 1e-12);
    // Another length gives 0 and does not fall back to words; ties keep input order.
    EXPECT_EQ(ranked[3].question, otherLength);
    EXPECT_EQ(ranked[4].question, orthogonal);
    EXPECT_NEAR(ranked[3].score, base, 1e-12);
    EXPECT_NEAR(ranked[4].score, base, 1e-12);
}

TEST(Candidates, QuestionDeletedWhileWaitingIsLeftOut)
{
    QObject owner;
    QuestionRecord *kept = makeQuestion(&owner, 1);
    QuestionRecord *deleted = makeQuestion(&owner, 3);
    auto *attempt = new PracticeAttempt(kept->id(), 30, 3, kNow.addDays(-1), &owner);
    FakePracticeCloud cloud;
    // Both objects are deleted while the embedding is pending, and the deleted question must then
    // be absent from the result.
    cloud.whileEmbeddingInFlight = [&] {
        delete deleted;
        delete attempt;
    };
    const QList<QuizCandidate> ranked = runCandidates(cloud, QStringLiteral("x"), {deleted, kept}, {attempt}, 5);
    ASSERT_EQ(ranked.size(), 1);
    EXPECT_EQ(ranked[0].question, kept);
}

// ---- counts and ties, both entry points ----

struct CountCase {
    int questions;
    int count;
    int expected;
};

void PrintTo(const CountCase &c, std::ostream *os)
{
    *os << c.questions << " questions, count " << c.count;
}

class RankingCount : public ::testing::TestWithParam<CountCase> {};

TEST_P(RankingCount, CutsToCountAndKeepsInputOrderOnTies)
{
    // All questions are built alike, so every score ties. The expected order is the input order,
    // cut to the smaller of count and the number of questions.
    const CountCase &c = GetParam();
    QObject owner;
    QList<QuestionRecord *> questions;
    for (int i = 0; i < c.questions; ++i)
        questions.append(makeQuestion(&owner, 2, 10, QStringLiteral("same")));
    QList<QuestionRecord *> firstOnes = questions.mid(0, c.expected);
    QStringList expected;
    for (QuestionRecord *q : firstOnes)
        expected.append(q->id().toString());

    EXPECT_EQ(ids(QuizEngine::localCandidates(QStringLiteral("same"), questions, {}, c.count)), expected);
    FakePracticeCloud cloud;
    EXPECT_EQ(ids(runCandidates(cloud, QStringLiteral("same"), questions, {}, c.count)), expected);
}

// Covers a zero count, a cut, an exact fit, a count above the supply and an empty input.
INSTANTIATE_TEST_SUITE_P(Cases, RankingCount,
                         ::testing::Values(CountCase{3, 0, 0}, CountCase{3, 2, 2}, CountCase{3, 3, 3},
                                           CountCase{3, 10, 3}, CountCase{0, 5, 0}));

// Weights can be read off the expected scores: word overlap counts 1, trouble 0.18 per point, and
// (1 - success rate) 0.2, plus priority 0.08 for each untried question.
TEST(LocalCandidates, WeightsTroubleSuccessAndWordsAsStated)
{
    QObject owner;
    QuestionRecord *easy = makeQuestion(&owner, 0, 10, QStringLiteral("algebra"));
    QuestionRecord *hard = makeQuestion(&owner, 3, 10, QStringLiteral("geometry"));
    QuestionRecord *bank = makeQuestion(&owner, 0, 0, QStringLiteral("algebra"));
    bank->setAttemptCount(0);
    bank->setSuccessCount(0);
    const QList<QuizCandidate> ranked =
        QuizEngine::localCandidates(QStringLiteral("algebra"), {easy, hard, bank}, {}, 3);
    ASSERT_EQ(ranked.size(), 3);
    // Bank copy: both counters 0 give the full (1 - success rate) weight.
    EXPECT_EQ(ranked[0].question, bank);
    EXPECT_NEAR(ranked[0].score, 0.08 + (1 + 0 + 1 * 0.2), 1e-12);
    EXPECT_EQ(ranked[1].question, easy);
    EXPECT_NEAR(ranked[1].score, 0.08 + (1 + 0 + 0 * 0.2), 1e-12);
    EXPECT_EQ(ranked[2].question, hard);
    // Hard has no word match, so it scores 3 * 0.18 + 0.2 + 0.08 = 0.82, below easy's 1.08 and
    // bank's 1.28.
    EXPECT_NEAR(ranked[2].score, 0.08 + (0 + 3 * 0.18 + 1 * 0.2), 1e-12);
}

// ---- grouped ranking equals the per-question scan ----

struct RandomCase {
    unsigned seed;
    const char *request;
};

void PrintTo(const RandomCase &c, std::ostream *os)
{
    *os << "seed " << c.seed << ", request \"" << c.request << '"';
}

class SameAsReference : public ::testing::TestWithParam<RandomCase> {};

// Scores are compared exactly, so the grouped computation must yield the same doubles as the
// reference.
void expectSameRanking(const QList<QuizCandidate> &actual, const QList<QuizCandidate> &expected)
{
    ASSERT_EQ(actual.size(), expected.size());
    for (qsizetype i = 0; i < actual.size(); ++i) {
        ASSERT_EQ(actual[i].question, expected[i].question) << "position " << i;
        ASSERT_EQ(actual[i].score, expected[i].score) << "position " << i;
    }
}

TEST_P(SameAsReference, SameOrderAndScores)
{
    const RandomCase &c = GetParam();
    StudyData data;
    // Data is generated from the seed and compared twice: with the full list and with the list cut
    // to 20.
    generateStudyData(data, 300, 3000, 16, c.seed);
    const QString request = QString::fromUtf8(c.request);
    const int all = int(data.questions.size());

    expectSameRanking(QuizEngine::localCandidates(request, data.questions, data.attempts, all),
                      ReferenceRanking::localCandidates(request, data.questions, data.attempts, all));
    expectSameRanking(QuizEngine::localCandidates(request, data.questions, data.attempts, 20),
                      ReferenceRanking::localCandidates(request, data.questions, data.attempts, 20));

    // The generator is seeded again with the same value, so the query vector is fixed by the seed.
    std::mt19937 rng(c.seed);
    FakePracticeCloud cloud;
    cloud.queryEmbedding = randomVector(rng, 16);
    // Both paths use the generated data's own now rather than kNow.
    const QDateTime now = data.now;
    expectSameRanking(
        runCandidates(cloud, request, data.questions, data.attempts, all, [now] { return now; }),
        ReferenceRanking::candidates(cloud.queryEmbedding, now, request, data.questions, data.attempts, all));
}

// Seed 4's empty request makes every word overlap 0. Seed 3 mixes German, Cyrillic and a
// superscript.
INSTANTIATE_TEST_SUITE_P(Seeds, SameAsReference,
                         ::testing::Values(RandomCase{1, "Slow algebra questions"},
                                           RandomCase{2, "Things I couldn't do"}, RandomCase{3, "Größe сила x²"},
                                           RandomCase{4, ""}));

} // namespace
