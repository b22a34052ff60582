// The active quiz: stopwatch on a hand-moved clock, grading through a fake cloud,
// and what recording leaves in a real store.
#include "app/practice/ActiveQuizController.h"
#include "FakePracticeCloud.h"
#include "Fakes.h"
#include "store/PracticeAttempt.h"
#include "store/QuestionRecord.h"
#include "store/StudyStore.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// A fixed UTC wall time that the quiz reads through `now`. Tests move it by assigning to `now`,
// apart from the stopwatch's ManualClock.
const QDateTime kNow = QDateTime(QDate(2026, 3, 14), QTime(9, 30), Qt::UTC);

class ActiveQuiz : public ::testing::Test {
protected:
    // Each test gets its own temporary folder and an empty store opened there.
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        store = StudyStore::open(dir.path());
    }

    // A stored question; `bankID` makes it bank-linked.
    QuestionRecord *question(int trouble = 1, const QString &bankID = {}, const QString &note = {})
    {
        // A small white PNG gives the question a real image file. Its 30 seconds is the first-try
        // duration that the result texts below rely on.
        auto *q = new QuestionRecord(encodedImage(QSize(40, 20), Qt::white), note, trouble, 30, {}, {}, bankID);
        q->setTopic(QStringLiteral("Algebra"));
        q->setSubtopic(QStringLiteral("Linear equations"));
        store->insert(q);
        // Saved at once, so each question is on disk before a quiz starts.
        store->save();
        return q;
    }

    std::unique_ptr<ActiveQuizController> quiz(QList<QuestionRecord *> questions)
    {
        // Every candidate gets the same 0.5 score. The quiz's clocks are the ManualClock for the
        // stopwatch and the fixture's `now` for wall time.
        QList<QuizCandidate> candidates;
        for (QuestionRecord *q : questions)
            candidates.append(QuizCandidate(q, 0.5));
        return std::make_unique<ActiveQuizController>(candidates, store.get(), &cloud,
                                                      clock.clocks([this] { return now; }));
    }

    void checkAndWait(ActiveQuizController &quiz)
    {
        quiz.check();
        ASSERT_TRUE(waitFor([&] { return quiz.answerChecked(); }));
    }

    // Closes and reopens the store, so the result holds only what reached the disk. Every record
    // pointer from the old store is invalid afterwards, which is why later checks look questions
    // up by ID.
    QList<PracticeAttempt *> attemptsOnDisk()
    {
        store.reset();
        store = StudyStore::open(dir.path());
        return store->attempts(StudyStore::Order::OldestFirst);
    }

    QTemporaryDir dir;
    std::unique_ptr<StudyStore> store;
    FakePracticeCloud cloud;
    ManualClock clock;
    QDateTime now = kNow;
};

// Trace: 10 s running, 30 s paused, then 5 s running gives 15 s shown and 15 s stored; the 30
// paused seconds count nowhere.
TEST_F(ActiveQuiz, PausedTimeNeverCounts)
{
    auto q = question();
    auto active = quiz({q});
    clock.advance(10);
    active->togglePause();
    EXPECT_FALSE(active->timerRunning());
    clock.advance(30);
    active->tick(); // a tick while paused changes nothing
    EXPECT_DOUBLE_EQ(active->elapsed(), 10);
    active->togglePause();
    EXPECT_TRUE(active->timerRunning());
    clock.advance(5);
    active->tick();
    EXPECT_DOUBLE_EQ(active->elapsed(), 15);
    EXPECT_EQ(active->elapsedText(), "15s");
    active->record();
    const auto attempts = attemptsOnDisk();
    ASSERT_EQ(attempts.size(), 1);
    EXPECT_DOUBLE_EQ(attempts[0]->durationSeconds(), 15);
}

TEST_F(ActiveQuiz, StopwatchTicksOnceASecondOnItsOwn)
{
    auto active = quiz({question()});
    QSignalSpy ticks(active.get(), &ActiveQuizController::elapsedChanged);
    clock.advance(1.5);
    ASSERT_TRUE(ticks.wait(3000));
    EXPECT_DOUBLE_EQ(active->elapsed(), 1.5);
}

// The grading request carries the 20 seconds up to the check. The 40 seconds after it pass while
// paused, so the stored duration is also 20, and the trouble sent and stored is the selected 2.
TEST_F(ActiveQuiz, CheckPausesAndTheRecordedTimeIsTheTimeUpToTheCheck)
{
    auto active = quiz({question(1, QStringLiteral("bank-7"))});
    cloud.grade = {true, QStringLiteral("Correct: 5 equals 5.")};
    ASSERT_TRUE(active->showsCheck());
    EXPECT_FALSE(active->canRecord()) << "a bank question is recorded only after its check";
    EXPECT_FALSE(active->canCheck()) << "nothing typed yet";
    active->setAnswer(QStringLiteral("  \n"));
    EXPECT_FALSE(active->canCheck()) << "only spaces and line breaks";
    active->setAnswer(QStringLiteral(" x = 5 "));
    active->setSelectedTrouble(2);
    EXPECT_TRUE(active->canCheck());

    clock.advance(20);
    active->check();
    EXPECT_TRUE(active->checking());
    EXPECT_FALSE(active->canCheck()) << "one grading request at a time";
    EXPECT_FALSE(active->timerRunning());
    ASSERT_TRUE(waitFor([&] { return active->answerChecked(); }));
    ASSERT_EQ(cloud.gradeCalls.size(), 1);
    EXPECT_EQ(cloud.gradeCalls[0].questionID, "bank-7");
    EXPECT_EQ(cloud.gradeCalls[0].answer, " x = 5 ") << "sent as typed";
    EXPECT_DOUBLE_EQ(cloud.gradeCalls[0].durationSeconds, 20);
    EXPECT_EQ(cloud.gradeCalls[0].trouble, 2);
    EXPECT_FALSE(active->checking());
    EXPECT_TRUE(active->answerCorrect());
    EXPECT_EQ(active->feedback(), "Correct: 5 equals 5.");
    EXPECT_FALSE(active->showsCheck());
    EXPECT_TRUE(active->canRecord());
    active->setAnswer(QStringLiteral("changed"));
    EXPECT_EQ(active->answer(), " x = 5 ") << "the answer is locked once checked";

    clock.advance(40);
    active->tick();
    EXPECT_FALSE(active->timerRunning()) << "stays paused until resumed";
    active->record();
    const auto attempts = attemptsOnDisk();
    ASSERT_EQ(attempts.size(), 1);
    EXPECT_DOUBLE_EQ(attempts[0]->durationSeconds(), 20);
    EXPECT_EQ(attempts[0]->trouble(), 2);
}

// Which redos count as a success: checked answers by their grade, unchecked ones by "Easy".
TEST_F(ActiveQuiz, SuccessIsACorrectGradeOrAnUncheckedEasy)
{
    struct Case {
        bool bankLinked;
        bool gradeCorrect;
        int trouble;
        bool success;
    };
    // A plain redo succeeds at trouble 0 and fails at 1 to 3. A checked one follows its grade: a
    // correct grade succeeds even at 3, and a wrong grade fails even at 0.
    const Case cases[] = {
        {false, false, 0, true}, {false, false, 1, false}, {false, false, 2, false}, {false, false, 3, false},
        {true, true, 3, true},   {true, true, 0, true},    {true, false, 0, false},  {true, false, 3, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "bank " << c.bankLinked << " correct " << c.gradeCorrect << " trouble "
                                        << c.trouble);
        // Each case adds its own question with trouble 2, so the counters are compared with that
        // question's own values from before the redo.
        auto *q = question(2, c.bankLinked ? QStringLiteral("bank-1") : QString());
        const int attemptsBefore = q->attemptCount();
        const int successesBefore = q->successCount();
        const QDateTime createdAt = q->createdAt();
        auto active = quiz({q});
        ASSERT_EQ(active->showsCheck(), c.bankLinked);
        cloud.grade = {c.gradeCorrect, QStringLiteral("feedback")};
        active->setSelectedTrouble(c.trouble);
        if (c.bankLinked) {
            active->setAnswer(QStringLiteral("12"));
            checkAndWait(*active);
        }
        // Moving the wall time an hour per case makes the redo's time differ from the creation
        // time, so lastReviewedAt and updatedAt show they were set by this record.
        now = now.addSecs(3600);
        active->record();
        EXPECT_TRUE(active->finished());
        EXPECT_EQ(q->attemptCount(), attemptsBefore + 1);
        EXPECT_EQ(q->successCount(), successesBefore + (c.success ? 1 : 0));
        EXPECT_EQ(q->lastReviewedAt(), now);
        EXPECT_EQ(q->updatedAt(), now);
        // The first try stays as it was.
        EXPECT_EQ(q->trouble(), 2);
        EXPECT_DOUBLE_EQ(q->durationSeconds(), 30);
        EXPECT_EQ(q->createdAt(), createdAt);
        // NewestFirst puts the attempt just recorded first.
        const PracticeAttempt *attempt = store->attempts(StudyStore::Order::NewestFirst).first();
        EXPECT_EQ(attempt->questionID(), q->id());
        EXPECT_EQ(attempt->trouble(), c.trouble);
        EXPECT_EQ(attempt->createdAt(), now);
        EXPECT_FALSE(store->hasChanges()) << "saved at once";
    }
}

TEST_F(ActiveQuiz, FailedGradingShowsTheErrorAndRecordsAnUnsuccessfulRedo)
{
    // Created with trouble 0. Ending at 2 attempts and 1 success means the first try counted once
    // as a success and the failed redo added only an attempt.
    auto *q = question(0, QStringLiteral("bank-9"));
    auto active = quiz({q});
    cloud.gradeFailure = QStringLiteral("The server at 127.0.0.1:8787 refused the connection.");
    active->setAnswer(QStringLiteral("42"));
    checkAndWait(*active);
    EXPECT_FALSE(active->answerCorrect());
    EXPECT_EQ(active->feedback(), "The server at 127.0.0.1:8787 refused the connection.");
    EXPECT_TRUE(active->canRecord());
    active->record(); // "Easy" is still selected, but the checked answer decides
    EXPECT_EQ(q->attemptCount(), 2);
    EXPECT_EQ(q->successCount(), 1);
}

TEST_F(ActiveQuiz, OneQuestionQuizShowsOneOfOneAndFinishes)
{
    auto active = quiz({question()});
    EXPECT_EQ(active->progressText(), "Question 1 of 1");
    EXPECT_EQ(active->recordTitle(), "Finish quiz");
    QSignalSpy closes(active.get(), &ActiveQuizController::closeRequested);
    // Closing throws work away only once something is typed.
    EXPECT_FALSE(active->closingLosesWork());
    active->setAnswer(QStringLiteral("  \n"));
    EXPECT_FALSE(active->closingLosesWork()) << "blanks are nothing to lose";
    active->setAnswer(QStringLiteral("x = 3"));
    EXPECT_TRUE(active->closingLosesWork());
    // 50 s on the stopwatch gives "50s this time". The "30s on the first tries" is the duration
    // the question was created with, and the default trouble 0 on a plain question gives "1
    // correct".
    clock.advance(50);
    active->record();
    // The result stays on the sheet until the student closes it.
    EXPECT_TRUE(active->finished());
    EXPECT_EQ(active->progressText(), "Results");
    EXPECT_EQ(active->matchText(), "") << "the header no longer speaks of a question";
    EXPECT_EQ(closes.count(), 0);
    EXPECT_FALSE(active->canRecord());
    EXPECT_FALSE(active->timerRunning());
    EXPECT_FALSE(active->closingLosesWork());
    EXPECT_EQ(active->resultAnsweredText(), "1 question answered");
    EXPECT_EQ(active->resultCorrectText(), "1 correct");
    EXPECT_EQ(active->resultTimeText(), "50s this time, 30s on the first tries");
    active->record(); // nothing more once finished
    active->togglePause();
    EXPECT_FALSE(active->timerRunning());
    EXPECT_EQ(attemptsOnDisk().size(), 1);
    active->submit(); // Ctrl+Return on the result closes it
    EXPECT_EQ(closes.count(), 1);
    EXPECT_TRUE(active->closed());
}

TEST_F(ActiveQuiz, NextQuestionStartsAfresh)
{
    // The first question is plain with a note and the second is bank-linked, so everything the
    // second shows must come from its own record.
    auto *first = question(1, {}, QStringLiteral("sign slip"));
    auto *second = question(3, QStringLiteral("bank-2"));
    auto active = quiz({first, second});
    EXPECT_EQ(active->progressText(), "Question 1 of 2");
    EXPECT_EQ(active->recordTitle(), "Record & next");
    EXPECT_FALSE(active->showsCheck());
    EXPECT_TRUE(active->imageSource().isLocalFile());
    EXPECT_EQ(active->noteText(), "Your note: sign slip");
    EXPECT_EQ(active->topic(), "Algebra");

    active->toggleReveal();
    EXPECT_TRUE(active->revealed());
    // First catches the reveal animation part way, then waits until it has settled at exactly 1.
    ASSERT_TRUE(waitFor([&] { return active->revealProgress() > 0.2 && active->revealProgress() < 0.9; }));
    ASSERT_TRUE(waitFor([&] { return active->revealProgress() == 1.0; }));
    active->setSelectedTrouble(3);
    active->setAnswer(QStringLiteral("x = 2"));
    clock.advance(12);
    // Pausing before record shows the pause is not carried over, since the next question's timer
    // runs again from 0.
    active->togglePause();
    QSignalSpy advanced(active.get(), &ActiveQuizController::advanced);
    active->record();
    ASSERT_EQ(advanced.count(), 1);
    EXPECT_EQ(active->index(), 1);
    EXPECT_EQ(active->progressText(), "Question 2 of 2");
    EXPECT_EQ(active->recordTitle(), "Finish quiz");
    EXPECT_FALSE(active->revealed());
    EXPECT_EQ(active->revealProgress(), 0);
    EXPECT_DOUBLE_EQ(active->elapsed(), 0);
    EXPECT_TRUE(active->timerRunning());
    EXPECT_EQ(active->selectedTrouble(), 0);
    EXPECT_TRUE(active->answer().isEmpty());
    EXPECT_FALSE(active->answerChecked());
    EXPECT_TRUE(active->feedback().isEmpty());
    EXPECT_TRUE(active->noteText().isEmpty());
    EXPECT_TRUE(active->showsCheck());
    // The 7 s counts from the move to the second question, not from the start of the quiz.
    clock.advance(7);
    active->tick();
    EXPECT_DOUBLE_EQ(active->elapsed(), 7);
}

TEST_F(ActiveQuiz, CtrlReturnChecksWhereOfferedAndRecordsElsewhere)
{
    auto *plain = question();
    auto *bank = question(1, QStringLiteral("bank-3"));
    // Submit checks only on a bank question with an answer typed; otherwise it records, and on the
    // result it closes.
    auto active = quiz({plain, bank});
    active->submit(); // records the plain question
    ASSERT_EQ(active->index(), 1);
    active->submit(); // nothing typed: the check is disabled, and so is recording
    EXPECT_TRUE(cloud.gradeCalls.isEmpty());
    EXPECT_EQ(active->index(), 1);
    active->setAnswer(QStringLiteral("3"));
    active->submit();
    ASSERT_TRUE(waitFor([&] { return active->answerChecked(); }));
    EXPECT_EQ(cloud.gradeCalls.size(), 1);
    QSignalSpy closes(active.get(), &ActiveQuizController::closeRequested);
    active->submit(); // records the last: the result
    EXPECT_EQ(closes.count(), 0);
    EXPECT_TRUE(active->finished());
    active->submit();
    EXPECT_EQ(closes.count(), 1);
    EXPECT_EQ(attemptsOnDisk().size(), 2);
}

TEST_F(ActiveQuiz, CloseMidTestKeepsEarlierAttemptsAndRecordsNothingForTheOpenQuestion)
{
    auto *first = question();
    auto *second = question(1, QStringLiteral("bank-4"));
    const QUuid firstID = first->id(), secondID = second->id();
    // Three questions, so the close comes mid-quiz and the third is never shown.
    auto active = quiz({first, second, question()});
    active->record();
    active->setAnswer(QStringLiteral("9"));
    active->check(); // in flight when the sheet closes
    QSignalSpy closes(active.get(), &ActiveQuizController::closeRequested);
    active->close();
    EXPECT_EQ(closes.count(), 1);
    // `gradesAnswered` counts the replies the fake has sent, so the wait ends after the late reply
    // has reached the closed quiz.
    ASSERT_TRUE(waitFor([&] { return cloud.gradesAnswered == 1; })); // the reply has arrived
    EXPECT_FALSE(active->answerChecked()) << "a reply after closing is dropped";
    const auto attempts = attemptsOnDisk();
    ASSERT_EQ(attempts.size(), 1);
    EXPECT_EQ(attempts[0]->questionID(), firstID);
    // The first has its first try plus the recorded redo. The second keeps only its first try,
    // because its check never led to a record.
    EXPECT_EQ(store->question(firstID)->attemptCount(), 2);
    EXPECT_EQ(store->question(secondID)->attemptCount(), 1);
}

// A save that fails is not shown and loses nothing: the attempt and the counters
// stay in the store's memory and reach the disk with the next save.
TEST_F(ActiveQuiz, FailedSaveIsIgnoredAndLosesNothing)
{
    auto *q = question();
    const QUuid id = q->id();
    auto active = quiz({q, question()});
    // An unsaved image whose folder is blocked makes every save fail.
    store->insert(new QuestionRecord(QByteArray("img"), {}, 0, 1, {}, {}, {}));
    // Replacing the images folder with a plain file of the same name makes writing the pending
    // image fail, so the whole save fails.
    QDir(store->imagesPath()).removeRecursively();
    QFile blocker(store->imagesPath());
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    // The failed save inside record is swallowed. The attempt and counters stay in memory, as
    // hasChanges and the counts show.
    active->record();
    EXPECT_EQ(active->index(), 1) << "the quiz goes on";
    EXPECT_TRUE(store->hasChanges());
    EXPECT_EQ(store->attemptCount(), 1);
    EXPECT_EQ(q->attemptCount(), 2);

    // With the folder back, the next save writes the pending image, the attempt and the counters
    // together.
    QFile::remove(store->imagesPath());
    QDir().mkpath(store->imagesPath());
    store->save();
    const auto attempts = attemptsOnDisk();
    ASSERT_EQ(attempts.size(), 1);
    EXPECT_EQ(store->question(id)->attemptCount(), 2);
}

TEST_F(ActiveQuiz, QuestionDeletedDuringTheQuizStillGetsItsAttempt)
{
    auto *q = question();
    const QUuid id = q->id();
    auto active = quiz({q});
    // The quiz still holds the removed record. After removal it reports no bank link and no image,
    // and record still uses the ID it kept.
    store->remove(q);
    EXPECT_FALSE(active->bankLinked());
    EXPECT_TRUE(active->imageSource().isEmpty());
    active->record();
    const auto attempts = attemptsOnDisk();
    ASSERT_EQ(attempts.size(), 1);
    EXPECT_EQ(attempts[0]->questionID(), id);
}

TEST(ActiveQuizMatch, MatchAsAShownPercentageNeverOutsideNothingToAll)
{
    // The expectations show the score clamped to 0–1 and truncated, not rounded. 0.876 gives 87,
    // and 0.29 gives 28 because 0.29 × 100 in double arithmetic is just under 29. -0.004 gives 0
    // with no sign, and NaN gives empty text.
    const std::pair<double, const char *> cases[] = {
        {0.876, "Match 87%"}, {0.29, "Match 28%"},  {1.0, "Match 100%"},  {0.0, "Match 0%"},
        {-0.123, "Match 0%"}, {-0.004, "Match 0%"}, {1.24, "Match 100%"}, {std::nan(""), ""},
    };
    for (const auto &[score, text] : cases)
        EXPECT_EQ(ActiveQuizController::matchText(score), text) << score;
}

TEST(ActiveQuizMatch, RevealSpringSettlesWithoutVisibleOvershoot)
{
    EXPECT_EQ(ActiveQuizController::springProgress(0), 0);
    EXPECT_EQ(ActiveQuizController::springProgress(1), 1);
    // Samples the open interval from 1/100 to 99/100; the two end points are checked exactly
    // above.
    double highest = 0;
    for (int i = 1; i < 100; ++i)
        highest = std::max(highest, ActiveQuizController::springProgress(i / 100.0));
    // A damping fraction of 0.85 overshoots by under 1%.
    EXPECT_GT(highest, 1.0);
    EXPECT_LT(highest, 1.01);
    // Half a response in, most of the way there.
    EXPECT_GT(ActiveQuizController::springProgress(0.25 / 0.7), 0.85);
    // Near the end of the response the curve is within 0.002 of its resting value.
    EXPECT_NEAR(ActiveQuizController::springProgress(0.99), 1.0, 0.002);
}

} // namespace
