/*
 * Tests how QuizAssembly builds a quiz from ranked stored questions plus a share asked of the
 * question bank. It uses a fake cloud in place of the network and a real StudyStore in a temporary
 * folder. The fixture opens the store, then gives the assembly the store, the fake and a clock
 * fixed at kNow. Its helpers add local records and work out the ranking the assembly should use by
 * asking QuizEngine directly through a second fake. The groups cover the mix of local and bank
 * questions, copying bank questions into the store, falling back to local questions when the bank
 * path fails, and objects deleted or closed while a cloud request is pending.
 */
#include "FakePracticeCloud.h"
#include "practice/QuizAssembly.h"
#include "practice/QuizEngine.h"
#include "support/Async.h"
#include "store/StudyStore.h"
#include "core/AiStatus.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <utility>

using test_support::runTask;

namespace {

// Readable case names in test listings instead of byte dumps.
template<typename Case>
requires requires(const Case &c)
{
    // gtest finds this through argument-dependent lookup, because the case structs live in the
    // same anonymous namespace. The constraint limits it to types that have a name member.
    c.name;
}
void PrintTo(const Case &c, std::ostream *os)
{
    *os << c.name;
}

// Every clock given to the assembly and the engine returns this instant, so record ages and
// rankings do not depend on when the test runs.
const QDateTime kNow(QDate(2026, 12, 13), QTime(9, 0), Qt::UTC);
const QString kRequest = QStringLiteral("Slow algebra questions");

// Only id and score vary between bank entries. The copy test reads back the question text, topic,
// subtopic, difficulty 4 and tags set here.
GlobalBankQuestion bankQuestion(const QString &id, double score)
{
    GlobalBankQuestion b;
    b.id = id;
    b.question = QStringLiteral("Bank question ") + id;
    b.topic = QStringLiteral("Algebra");
    b.subtopic = QStringLiteral("Quadratics");
    b.difficulty = 4;
    b.tags = {QStringLiteral("roots"), QStringLiteral("factoring")};
    b.score = score;
    return b;
}

class QuizAssemblyTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // The store is opened before the assembly is built, because the assembly receives the raw
        // store pointer.
        store = StudyStore::open(dir.path());
        assembly = std::make_unique<QuizAssembly>(store.get(), &cloud, [] { return kNow; });
    }

    // Stored questions, newest first in the order made; varied trouble so the ranking is not flat.
    QList<QuestionRecord *> addLocal(int n, const QStringList &globalIDs = {})
    {
        QList<QuestionRecord *> made;
        for (int i = 0; i < n; ++i) {
            // Record i gets note "algebra i", trouble i % 4 and 10 + i seconds; for example, i = 5
            // gives trouble 1 and 15 seconds. globalIDs.value(i) yields an empty id past the end
            // of the list, so such records count as local rather than bank copies.
            auto *q = new QuestionRecord(QByteArray("png"), QStringLiteral("algebra %1").arg(i), i % 4, 10 + i,
                                         QString(), QString(), globalIDs.value(i));
            // Record i is i + 1 hours old, so index 0 is the newest and the returned list is in
            // newest-first order.
            q->setCreatedAt(kNow.addSecs(-3600 * (i + 1)));
            q->setAiStatus(AiStatus::complete);
            store->insert(q);
            made.append(q);
        }
        // Saving here means each test starts with no pending changes, which the copy tests rely on
        // when they check hasChanges.
        store->save();
        return made;
    }

    // What the assembly's own local ranking must be, asked of a separate fake.
    QList<QUuid> expectedLocal(int count)
    {
        // A second fake keeps this ranking's embedding call out of the recorded calls on cloud. It
        // copies the embedding failure so that both rankings take the same path.
        FakePracticeCloud other;
        other.embeddingFailure = cloud.embeddingFailure;
        const auto questions = store->questions(StudyStore::Order::NewestFirst);
        const auto attempts = store->attempts(StudyStore::Order::NewestFirst);
        QList<QuizCandidate> ranked;
        try {
            ranked = runTask(QuizEngine::candidates(&other, kRequest, questions, attempts, count, [] { return kNow; }));
        } catch (const lernox::Error &) {
            ranked = QuizEngine::localCandidates(kRequest, questions, attempts, count);
        }
        QList<QUuid> ids;
        for (const QuizCandidate &c : ranked)
            ids.append(c.id());
        return ids;
    }

    static QList<QUuid> idsOf(const QList<QuizCandidate> &quiz)
    {
        QList<QUuid> ids;
        for (const QuizCandidate &c : quiz)
            ids.append(c.id());
        return ids;
    }

    static QStringList globalIDsOf(const QList<QuizCandidate> &quiz)
    {
        QStringList ids;
        for (const QuizCandidate &c : quiz)
            ids.append(c.question ? c.question->globalQuestionID() : QStringLiteral("<deleted>"));
        return ids;
    }

    int storedBankRecords() const
    {
        int n = 0;
        // Only bank copies carry a non-empty global id, since addLocal leaves it empty unless one
        // is given.
        for (const QuestionRecord *q : store->questions())
            if (!q->globalQuestionID().isEmpty())
                ++n;
        return n;
    }

    // Members are destroyed in reverse order: the assembly goes first, before the cloud and store
    // it points at, and the folder is removed last.
    QTemporaryDir dir;
    std::unique_ptr<StudyStore> store;
    FakePracticeCloud cloud;
    std::unique_ptr<QuizAssembly> assembly;
};

// ---- the mix of local and bank questions ----

struct MixCase {
    const char *name;
    int count; // as asked; the assembly keeps it within 1...20
    // Stored questions added before assembling.
    int local;
    // Entries in the fake bank; all of them are returned whatever count is asked for.
    int bankReturns;
    // The count the assembly must send with its single bank request.
    int expectedShare;
    // How many top local questions come before the bank ones in the result.
    int expectedLocalTaken;
    bool embeddingFails = false; // the ranking falls back to words, silently
};

class QuizMix : public QuizAssemblyTest, public ::testing::WithParamInterface<MixCase> {};

// The quiz must hold the top local candidates in ranking order, followed by every bank question in
// the order returned. Each bank question is backed by a stored copy and keeps its bank score.
TEST_P(QuizMix, LocalFirstThenEveryBankQuestion)
{
    const MixCase &c = GetParam();
    addLocal(c.local);
    if (c.embeddingFails)
        cloud.embeddingFailure = QStringLiteral("Lernox Cloud request failed (HTTP 502).");
    QStringList bankIDs;
    for (int i = 0; i < c.bankReturns; ++i) {
        bankIDs.append(QStringLiteral("bank-%1").arg(i));
        // Scores fall 0.9, 0.8, and so on, so each bank entry's score can be told apart in the
        // checks.
        cloud.bank.append(bankQuestion(bankIDs.last(), 0.9 - 0.1 * i));
    }
    // The expected ranking uses the clamped count: 0 becomes 1 and 30 becomes 20.
    const QList<QUuid> local =
        expectedLocal(std::clamp(c.count, QuizAssembly::minimumCount, QuizAssembly::maximumCount));

    const AssembledQuiz result = runTask(assembly->assemble(kRequest, c.count));

    ASSERT_EQ(cloud.quizCalls.size(), 1);
    EXPECT_EQ(cloud.quizCalls[0].count, c.expectedShare);
    EXPECT_EQ(cloud.quizCalls[0].query, kRequest);
    ASSERT_EQ(result.quiz.size(), c.expectedLocalTaken + c.bankReturns);
    // Only the leading expectedLocalTaken ids must match the full local ranking, so the assembly
    // takes a prefix of it.
    EXPECT_EQ(idsOf(result.quiz).mid(0, c.expectedLocalTaken), local.mid(0, c.expectedLocalTaken));
    EXPECT_EQ(globalIDsOf(result.quiz).mid(c.expectedLocalTaken), bankIDs);
    for (int i = 0; i < c.bankReturns; ++i) {
        const QuizCandidate &b = result.quiz[c.expectedLocalTaken + i];
        EXPECT_DOUBLE_EQ(b.score, 0.9 - 0.1 * i);
        ASSERT_NE(b.question, nullptr);
        EXPECT_EQ(b.id(), b.question->id());
        EXPECT_EQ(store->question(b.id()), b.question) << "a bank question is played from its stored copy";
    }
    EXPECT_EQ(result.notice, QString());
}

// In every case, expectedLocalTaken is the smaller of local and (the clamped count minus
// bankReturns). A short bank reply is therefore filled from local questions, and a long one pushes
// them out. For example, BankReturnsMoreThanAsked asks the bank for 1 of 4, gets 3 and keeps 1
// local.
INSTANTIATE_TEST_SUITE_P(
    Cases, QuizMix,
    ::testing::Values(MixCase{"Eight_TenLocal_TwoFromBank", 8, 10, 2, 2, 6},
                      MixCase{"Eight_TenLocal_BankEmpty", 8, 10, 0, 2, 8},
                      MixCase{"One_BankQuestionOnly", 1, 10, 1, 1, 0},
                      MixCase{"Five_TwoLocal_OneFromBank", 5, 2, 1, 1, 2}, MixCase{"Twenty_ShareSix", 20, 30, 6, 6, 14},
                      MixCase{"BankReturnsMoreThanAsked", 4, 10, 3, 1, 1}, MixCase{"NothingAnywhere", 5, 0, 0, 1, 0},
                      MixCase{"ZeroAsksForOne", 0, 10, 1, 1, 0}, MixCase{"ThirtyAsksForTwenty", 30, 30, 6, 6, 14},
                      MixCase{"EmbeddingFailsRankedByWords", 6, 10, 1, 2, 5, true}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(QuizAssemblyShare, BankShareForEveryAllowedCount)
{
    // Index 0 pads the array so that it can be indexed by count. The values equal max(1, count /
    // 3) in integer division; for example, 8 gives 2 and 20 gives 6.
    const int expected[21] = {0, 1, 1, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4, 5, 5, 5, 6, 6, 6};
    for (int count = 1; count <= 20; ++count)
        EXPECT_EQ(QuizAssembly::bankShare(count), expected[count]) << "count " << count;
}

TEST_F(QuizAssemblyTest, StoredBankIDsAreExcludedInQuestionOrder)
{
    // Record 1 has no global id, so the exclusion list skips it and keeps the other ids newest
    // first.
    addLocal(4, {QStringLiteral("g-newest"), QString(), QStringLiteral("g-third"), QStringLiteral("g-oldest")});
    runTask(assembly->assemble(kRequest, 3));
    ASSERT_EQ(cloud.quizCalls.size(), 1);
    EXPECT_EQ(cloud.quizCalls[0].excludingIDs, (QStringList{"g-newest", "g-third", "g-oldest"}));
}

// ---- copying bank questions into the store ----

TEST_F(QuizAssemblyTest, BankQuestionsBecomeStoredRecordsSavedOnce)
{
    // Three local records are added first, so a count of 5 shows that the two copies were added
    // beside them.
    addLocal(3);
    cloud.bank = {bankQuestion(QStringLiteral("b1"), 0.7), bankQuestion(QStringLiteral("b2"), 0.6)};
    // Only b1 gets image bytes here, and the reload below checks them.
    cloud.images.insert(QStringLiteral("b1"), QByteArray("\x89PNG first", 10));
    const QList<QuizCandidate> made = runTask(assembly->materialise(cloud.bank));

    ASSERT_EQ(made.size(), 2);
    EXPECT_EQ(cloud.imageRequests, (QStringList{"b1", "b2"}));
    // Images are fetched one after another, never two at once.
    EXPECT_EQ(cloud.mostImagesInFlight, 1);
    EXPECT_FALSE(store->hasChanges());
    EXPECT_EQ(store->questionCount(), 5);

    const QUuid firstID = made[0].id();
    // Reopening the store from disk shows that the copies were written, not only held in memory.
    store.reset();
    store = StudyStore::open(dir.path());
    QuestionRecord *r = store->question(firstID);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->imageData().value_or(QByteArray()), QByteArray("\x89PNG first", 10));
    // A copy takes the bank's text and classification. It starts with no note, source, session,
    // trouble, time, attempts, embedding or review date.
    EXPECT_EQ(r->note(), QString());
    EXPECT_EQ(r->sourceURL(), QString());
    EXPECT_EQ(r->sessionContext(), QString());
    EXPECT_EQ(r->trouble(), 0);
    EXPECT_EQ(r->durationSeconds(), 0);
    EXPECT_EQ(r->globalQuestionID(), QStringLiteral("b1"));
    EXPECT_EQ(r->extractedQuestion(), QStringLiteral("Bank question b1"));
    EXPECT_EQ(r->topic(), QStringLiteral("Algebra"));
    EXPECT_EQ(r->subtopic(), QStringLiteral("Quadratics"));
    EXPECT_EQ(r->difficulty(), 4);
    EXPECT_EQ(r->tags(), (QStringList{"roots", "factoring"}));
    EXPECT_EQ(r->attemptCount(), 0);
    EXPECT_EQ(r->successCount(), 0);
    EXPECT_EQ(r->successRate(), 0);
    EXPECT_EQ(r->aiStatus(), QStringLiteral("complete"));
    EXPECT_FALSE(r->embeddingData().has_value());
    EXPECT_FALSE(r->lastReviewedAt().has_value());
}

TEST_F(QuizAssemblyTest, EmptyBankStillSaves)
{
    addLocal(1);
    // A pending edit to a local record lets the save inside materialise be observed even when
    // there is nothing to copy.
    store->question(store->questions().first()->id())->setNote(QStringLiteral("changed"));
    EXPECT_TRUE(store->hasChanges());
    EXPECT_TRUE(runTask(assembly->materialise({})).isEmpty());
    EXPECT_FALSE(store->hasChanges());
}

// ---- the fallback when the bank cannot be used ----

enum class Breakage { BankRequest, SecondImage, Save };

struct FallbackCase {
    const char *name;
    Breakage breakage;
    int local;
    int count;
    int storedBankRecords; // bank records that stay in the store
};

class QuizFallback : public QuizAssemblyTest, public ::testing::WithParamInterface<FallbackCase> {};

TEST_P(QuizFallback, LocalRankingWithNoticeOrTheErrorText)
{
    // Whatever breaks, the quiz is exactly the local ranking. The notice is bankUnavailableNotice
    // when that ranking has questions, and otherwise the error text itself.
    const FallbackCase &c = GetParam();
    addLocal(c.local);
    cloud.bank = {bankQuestion(QStringLiteral("b1"), 0.5), bankQuestion(QStringLiteral("b2"), 0.4),
                  bankQuestion(QStringLiteral("b3"), 0.3)};
    QString failure;
    switch (c.breakage) {
    case Breakage::BankRequest:
        failure = QStringLiteral("Lernox Cloud request failed (HTTP 503).");
        cloud.quizFailure = failure;
        break;
    case Breakage::SecondImage:
        failure = QStringLiteral("Lernox Cloud returned an unreadable response.");
        // b1 is copied before b2's image fails, which leaves one bank record in the store.
        cloud.failingImages = {QStringLiteral("b2")};
        break;
    case Breakage::Save: {
        // A file where the image folder should be: writing the copied images fails.
        const QString images = store->imagesPath();
        ASSERT_TRUE(QDir(images).removeRecursively());
        QFile blocker(images);
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
        break;
    }
    }
    // Counts 8 and 9 are within the allowed range, so no clamping is needed here.
    const QList<QUuid> local = expectedLocal(c.count);

    const AssembledQuiz result = runTask(assembly->assemble(kRequest, c.count));

    EXPECT_EQ(idsOf(result.quiz), local);
    if (local.isEmpty()) {
        // Only the opening words of the write error are fixed, so the rest of the text is not
        // compared.
        if (c.breakage == Breakage::Save)
            EXPECT_TRUE(result.notice.startsWith(QStringLiteral("The image could not be written")))
                << result.notice.toStdString();
        else
            EXPECT_EQ(result.notice, failure);
    } else {
        EXPECT_EQ(result.notice, QuizAssembly::bankUnavailableNotice);
    }
    EXPECT_EQ(storedBankRecords(), c.storedBankRecords);
}

// Count 8 asks the bank for 2 questions and count 9 for 3. storedBankRecords is what stays in
// memory: 0 when the request fails, 1 when b2's image fails, and all 3 when only the save fails.
INSTANTIATE_TEST_SUITE_P(Cases, QuizFallback,
                         ::testing::Values(FallbackCase{"BankRequestFails", Breakage::BankRequest, 10, 8, 0},
                                           FallbackCase{"BankRequestFailsNoLocalQuestions", Breakage::BankRequest, 0, 8,
                                                        0},
                                           FallbackCase{"ImageFailsAfterOneCopied", Breakage::SecondImage, 10, 9, 1},
                                           FallbackCase{"ImageFailsNoLocalQuestions", Breakage::SecondImage, 0, 9, 1},
                                           FallbackCase{"SaveFails", Breakage::Save, 4, 9, 3},
                                           FallbackCase{"SaveFailsNoLocalQuestions", Breakage::Save, 0, 9, 3}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(QuizAssemblyTest, RecordCopiedBeforeAFailureIsSavedLater)
{
    // With no local questions, b1's copy stays unsaved in the store after b2's image fails. An
    // explicit save then writes exactly that one record.
    cloud.bank = {bankQuestion(QStringLiteral("b1"), 0.5), bankQuestion(QStringLiteral("b2"), 0.4)};
    cloud.failingImages = {QStringLiteral("b2")};
    runTask(assembly->assemble(kRequest, 6));
    store->save();
    store.reset();
    store = StudyStore::open(dir.path());
    ASSERT_EQ(store->questionCount(), 1);
    EXPECT_EQ(store->questions().first()->globalQuestionID(), QStringLiteral("b1"));
}

// ---- what happens while an assembly waits on the cloud ----

enum class Interruption {
    DeleteNewestQuestion, // a tile deleted on the library screen meanwhile
    DestroyAssembly,      // the screen went away
    CloseStore,           // the database closed
};

struct WaitCase {
    const char *name;
    Interruption interruption;
    bool duringFirstImage; // else during the embedding request
    // Bank quiz requests made before the call ended.
    int quizCalls;
    QStringList imageRequests;
    // Questions in the finished quiz.
    int quizSize;
    QString notice;
    int storedBankRecords; // -1: the store is gone
};

class QuizWhileWaiting : public QuizAssemblyTest, public ::testing::WithParamInterface<WaitCase> {};

TEST_P(QuizWhileWaiting, ResultHoldsOnlyStoredQuestions)
{
    // Each case fires one interruption while the fake holds a request open. It then checks that
    // the finished quiz names only questions the store still holds.
    const WaitCase &c = GetParam();
    const QList<QuestionRecord *> local = addLocal(4);
    const QUuid newest = local[0]->id();
    cloud.bank = {bankQuestion(QStringLiteral("b1"), 0.5), bankQuestion(QStringLiteral("b2"), 0.4)};
    bool done = false;
    const auto interrupt = [&] {
        // The image hook runs for every image, so std::exchange makes the interruption happen only
        // once.
        if (std::exchange(done, true))
            return;
        switch (c.interruption) {
        case Interruption::DeleteNewestQuestion: store->remove(store->question(newest)); break;
        case Interruption::DestroyAssembly: assembly.reset(); break;
        case Interruption::CloseStore: store.reset(); break;
        }
    };
    if (c.duringFirstImage)
        cloud.whileImageInFlight = [&](const QString &) { interrupt(); };
    else
        cloud.whileEmbeddingInFlight = interrupt;
    // The pointer is taken before the call, so the task can still be started and awaited after
    // assembly.reset() destroys the object.
    const QuizAssembly *running = assembly.get();

    // Ends when the task has resumed and returned, whatever became of its object.
    const AssembledQuiz result = runTask(running->assemble(kRequest, 6));

    // Confirms that the interruption really happened during the run.
    EXPECT_TRUE(done);
    EXPECT_EQ(cloud.quizCalls.size(), c.quizCalls);
    EXPECT_EQ(cloud.imageRequests, c.imageRequests);
    EXPECT_EQ(result.quiz.size(), c.quizSize);
    EXPECT_EQ(result.notice, c.notice);
    // Never a deleted question, nor one the store no longer holds.
    for (const QuizCandidate &q : result.quiz) {
        ASSERT_TRUE(q.question);
        EXPECT_EQ(store->question(q.id()), q.question);
    }
    if (c.storedBankRecords < 0)
        EXPECT_FALSE(store);
    else
        EXPECT_EQ(storedBankRecords(), c.storedBankRecords);
}

// Ranking waits on the embedding before the bank is asked, so an assembly destroyed at that point
// makes no bank request at all. Deleting the newest of 4 records leaves 3 local questions plus 2
// from the bank, 5 in all. A closed store still lets the bank request and b1's image go out before
// the closed-database notice ends the run.
INSTANTIATE_TEST_SUITE_P(
    Cases, QuizWhileWaiting,
    ::testing::Values(
        WaitCase{"QuestionDeletedDuringRanking", Interruption::DeleteNewestQuestion, false, 1, {"b1", "b2"}, 5, {}, 2},
        WaitCase{"QuestionDeletedDuringCopy", Interruption::DeleteNewestQuestion, true, 1, {"b1", "b2"}, 5, {}, 2},
        WaitCase{"AssemblyGoneDuringRanking", Interruption::DestroyAssembly, false, 0, {}, 0, {}, 0},
        // The copy in hand is inserted no more, and nothing is saved.
        WaitCase{"AssemblyGoneDuringCopy", Interruption::DestroyAssembly, true, 1, {"b1"}, 0, {}, 0},
        WaitCase{"StoreClosedDuringRanking",
                 Interruption::CloseStore,
                 false,
                 1,
                 {"b1"},
                 0,
                 QStringLiteral("The Lernox database is closed."),
                 -1},
        WaitCase{"StoreClosedDuringCopy",
                 Interruption::CloseStore,
                 true,
                 1,
                 {"b1"},
                 0,
                 QStringLiteral("The Lernox database is closed."),
                 -1}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
