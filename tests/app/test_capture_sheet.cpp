/*
 * Drives CaptureSheetController through a ManualClock, a FakeAnalysis and a real StudyStore in a
 * temporary folder, all without a screen. Each test builds a sheet over one image, changes the
 * clock and the form, calls save(), and then waits for the store or the closeRequested signal. The
 * checks cover four things: how the stopwatch adds up running time, which session values are sent
 * and stored, what the sheet shows when the analysis or the store fails, and how a retry or a
 * cancel changes what ends up on disk.
 */
#include "app/capture/CaptureSheetController.h"
#include "Fakes.h"
#include "app/shell/SessionPreferences.h"
#include "app/shell/StudySession.h"
#include "store/QuestionRecord.h"
#include "store/StudyStore.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// The tests compare these bytes with what was sent and stored, so each call must give the same
// encoding of the same 40×20 image.
QByteArray pngBytes()
{
    return encodedImage(QSize(40, 20), Qt::darkCyan);
}

// Each test gets a new store folder and settings file, so no records or session preferences carry
// over between tests.
class CaptureSheet : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        store = StudyStore::open(dir.filePath("store"));
        settingsFile = dir.filePath("settings.ini");
    }
    // The sheet is handed the store, the clock and the settings path that this fixture owns. Tests
    // that remove the store or the clock rely on that.
    std::unique_ptr<CaptureSheetController> makeSheet(std::optional<QByteArray> image = pngBytes())
    {
        return std::make_unique<CaptureSheetController>(image, &analysis, store.get(), clock.clocks(), settingsFile);
    }

    QTemporaryDir dir;
    std::unique_ptr<StudyStore> store;
    QString settingsFile;
    FakeAnalysis analysis;
    ManualClock clock;
};

// Ten running seconds, then thirty paused, then five running: only 10 + 5 = 15 seconds reach both
// the analysis request and the stored record.
TEST_F(CaptureSheet, StopwatchFoldsRunningStretchesAndSkipsThePause)
{
    auto sheet = makeSheet();
    EXPECT_TRUE(sheet->timerRunning());
    clock.advance(10);
    sheet->togglePause(); // Pause at 10 s
    EXPECT_FALSE(sheet->timerRunning());
    // While paused, elapsed() already holds the folded stretch, so the reading stays at 10 however
    // long the pause lasts.
    EXPECT_DOUBLE_EQ(sheet->elapsed(), 10);
    clock.advance(30);
    // (ticks while paused do not fold)
    sheet->togglePause(); // Resume: the paused stretch is dropped
    EXPECT_TRUE(sheet->timerRunning());
    clock.advance(5);
    sheet->save();
    // save() finishes asynchronously, so the test polls the store until the single record appears.
    ASSERT_TRUE(waitFor([&] { return store->questionCount() == 1; }));
    ASSERT_EQ(analysis.calls.size(), 1);
    EXPECT_NEAR(analysis.calls[0].durationSeconds, 15, 1e-9);
    EXPECT_NEAR(store->questions().first()->durationSeconds(), 15, 1e-9);
}

// The checks fit a stepper that moves by whole minutes and clamps to 0 and 28800 seconds. 30 − 60
// clamps to 0 and stays there on a second step. 28790 + 60 clamps to 28800. 120 + 60 gives 180,
// shown as "3m" with no seconds part.
TEST_F(CaptureSheet, DisplayReadsStudyDurationAndStepperKeepsToItsRange)
{
    auto sheet = makeSheet();
    clock.advance(75);
    // The display text changes only after updateElapsed() reads the clock: 75 seconds reads "1m
    // 15s".
    sheet->updateElapsed();
    EXPECT_EQ(sheet->elapsedText(), "1m 15s");
    // Pausing first means the clock cannot add running time between setElapsed() and step().
    sheet->togglePause();
    sheet->setElapsed(30);
    sheet->step(-1);
    EXPECT_EQ(sheet->elapsed(), 0);
    sheet->step(-1);
    EXPECT_EQ(sheet->elapsed(), 0);
    sheet->setElapsed(28790);
    sheet->step(1);
    EXPECT_EQ(sheet->elapsed(), 28800);
    sheet->setElapsed(120);
    sheet->step(1);
    EXPECT_EQ(sheet->elapsed(), 180);
    EXPECT_EQ(sheet->elapsedText(), "3m");
}

// A step on a running stopwatch shifts the base the clock counts on from. 20 seconds stepped up to
// 80 becomes 83 after three more seconds, not 23.
TEST_F(CaptureSheet, RunningStopwatchCountsOnFromAnAdjustedValue)
{
    auto sheet = makeSheet();
    clock.advance(20);
    sheet->updateElapsed();
    sheet->step(1);
    EXPECT_DOUBLE_EQ(sheet->elapsed(), 80);
    clock.advance(3);
    sheet->updateElapsed();
    EXPECT_DOUBLE_EQ(sheet->elapsed(), 83);
}

// A session started, changed or ended in another window while the sheet is open: the header
// follows it and the saved question carries the values current at save time.
TEST_F(CaptureSheet, SessionIsTheOneCurrentAtSaveTime)
{
    // With a shared StudySession the sheet listens to it live, so changes made after the sheet
    // opens still reach the header and the save.
    StudySession session(settingsFile);
    auto sheet = std::make_unique<CaptureSheetController>(pngBytes(), &analysis, store.get(), clock.clocks(),
                                                          settingsFile, nullptr, &session);
    // The spy counts header refreshes. At least one is expected, because three setters fire and
    // the test does not pin an exact count.
    QSignalSpy header(sheet.get(), &CaptureSheetController::sessionChanged);
    EXPECT_FALSE(sheet->sessionActive());
    session.setContext(QStringLiteral("Past paper 2019"));
    session.setUrl(QStringLiteral("https://example.org/pp"));
    session.setActive(true);
    EXPECT_GE(header.count(), 1);
    EXPECT_TRUE(sheet->sessionActive());
    EXPECT_EQ(sheet->sessionContext(), "Past paper 2019");
    sheet->save();
    ASSERT_TRUE(waitFor([&] { return store->questionCount() == 1; }));
    EXPECT_EQ(analysis.calls.at(0).context, "Past paper 2019");
    EXPECT_EQ(analysis.calls.at(0).sourceURL, "https://example.org/pp");
    EXPECT_EQ(store->questions().first()->sessionContext(), "Past paper 2019");

    // Ended before the save: nothing attached. Without the shared object the settings are read at save time.
    SessionPreferences{QStringLiteral("Worksheet 7"), QStringLiteral("https://ws7"), true}.write(settingsFile);
    // This sheet gets no session object. Active is written before it opens and inactive after, so
    // only a read at save time explains the empty context.
    auto second = makeSheet();
    SessionPreferences{QStringLiteral("Worksheet 7"), QStringLiteral("https://ws7"), false}.write(settingsFile);
    second->save();
    ASSERT_TRUE(waitFor([&] { return store->questionCount() == 2; }));
    EXPECT_EQ(analysis.calls.at(1).context, "");
    EXPECT_EQ(analysis.calls.at(1).sourceURL, "");
}

// Holding the analysis gate keeps the request in flight. That lets the test edit the form and call
// save() again while the first save is still pending.
TEST_F(CaptureSheet, SuccessfulSaveStoresOneAnalysedQuestionAndCloses)
{
    SessionPreferences{QStringLiteral("Worksheet 7, trig"), QStringLiteral("https://example.org/ws7"), true}.write(
        settingsFile);
    analysis.gate.holding = true;
    auto sheet = makeSheet();
    QSignalSpy closes(sheet.get(), &CaptureSheetController::closeRequested);
    EXPECT_TRUE(sheet->sessionActive());
    sheet->setNote("stuck on R cos");
    sheet->setTrouble(2);
    clock.advance(42);
    // Saving stops the stopwatch, so the 42 seconds on the clock are the duration that is sent.
    sheet->save();
    EXPECT_TRUE(sheet->saving());
    EXPECT_FALSE(sheet->timerRunning());
    // A second save while one is in flight must not start another request. The single entry in
    // analysis.calls proves it.
    sheet->save(); // Return while in flight does nothing
    // The form stays editable; the record reads it again after the reply.
    sheet->setNote("stuck on R cos(x - a)");
    sheet->setTrouble(3);
    analysis.gate.release();
    ASSERT_TRUE(waitFor([&] { return closes.count() == 1; }));

    ASSERT_EQ(analysis.calls.size(), 1);
    const auto &call = analysis.calls[0];
    EXPECT_EQ(call.imageData, pngBytes());
    EXPECT_EQ(call.note, "stuck on R cos");
    EXPECT_EQ(call.context, "Worksheet 7, trig");
    EXPECT_EQ(call.sourceURL, "https://example.org/ws7");
    EXPECT_EQ(call.trouble, 2);
    EXPECT_DOUBLE_EQ(call.durationSeconds, 42);

    // saving() is never reset after success, so the sheet cannot start another save before it is
    // closed.
    EXPECT_TRUE(sheet->saving()); // stays true until the sheet is gone
    EXPECT_TRUE(sheet->errorMessage().isEmpty());
    // Saved to disk, not only inserted.
    store.reset();
    store = StudyStore::open(dir.filePath("store"));
    ASSERT_EQ(store->questionCount(), 1);
    QuestionRecord *q = store->questions().first();
    EXPECT_EQ(q->aiStatus(), "complete");
    EXPECT_EQ(q->note(), "stuck on R cos(x - a)");
    EXPECT_EQ(q->trouble(), 3);
    // A trouble rating of 3 leaves successCount at 0. In the next test, trouble 0 gives 1.
    EXPECT_EQ(q->successCount(), 0);
    // The extracted fields, embedding and global ID are whatever the FakeAnalysis reply holds. The
    // test checks that each one is copied into the record.
    EXPECT_EQ(q->extractedQuestion(), "Solve 3x + 5 = 20 for x.");
    EXPECT_EQ(q->topic(), "Algebra");
    EXPECT_EQ(q->subtopic(), "Linear equations");
    EXPECT_EQ(q->difficulty(), 2);
    EXPECT_EQ(q->tags(), QStringList({"linear", "equations"}));
    EXPECT_EQ(q->embedding(), std::optional<QList<double>>(QList<double>{0.6, 0.8, 0.0}));
    EXPECT_EQ(q->globalQuestionID(), "bank-42");
    EXPECT_EQ(q->sessionContext(), "Worksheet 7, trig");
    EXPECT_EQ(q->sourceURL(), "https://example.org/ws7");
    EXPECT_EQ(q->imageData(), std::optional<QByteArray>(pngBytes()));
}

// The preferences still hold an old context and URL, but the inactive flag means neither is sent
// nor stored.
TEST_F(CaptureSheet, InactiveSessionSendsAndStoresNoContext)
{
    SessionPreferences{QStringLiteral("old context"), QStringLiteral("https://old"), false}.write(settingsFile);
    auto sheet = makeSheet();
    EXPECT_FALSE(sheet->sessionActive());
    sheet->save();
    ASSERT_TRUE(waitFor([&] { return store->questionCount() == 1; }));
    EXPECT_EQ(analysis.calls[0].context, "");
    EXPECT_EQ(analysis.calls[0].sourceURL, "");
    EXPECT_EQ(store->questions().first()->sessionContext(), "");
    EXPECT_EQ(store->questions().first()->sourceURL(), "");
    EXPECT_EQ(store->questions().first()->successCount(), 1); // trouble 0
}

// No network: the sheet says what failed and that nothing is lost, in the student's words.
TEST_F(CaptureSheet, UnreachableCloudIsSaidPlainlyAndTheQuestionStaysInTheSheet)
{
    using Kind = net::HttpError::Kind;
    // Refused and timed-out connections both show one offline message in place of the raw error
    // text. A TLS failure shows its own text unchanged.
    const std::pair<Kind, QString> cases[] = {
        {Kind::ConnectionRefused,
         "Lernox Cloud is not reachable. Your question is kept; try again when you are online."},
        {Kind::TimedOut, "Lernox Cloud is not reachable. Your question is kept; try again when you are online."},
        {Kind::Tls, "The certificate is not trusted."},
    };
    for (const auto &[kind, shown] : cases) {
        // The refused case carries a server address in its raw message, and the check on the shown
        // text makes sure that address never reaches the student.
        analysis.networkFailure =
            net::HttpError(kind,
                           kind == Kind::Tls ? QStringLiteral("The certificate is not trusted.")
                                             : QStringLiteral("The server at 127.0.0.1:8787 refused the connection."));
        auto sheet = makeSheet();
        sheet->setNote(QStringLiteral("my note"));
        sheet->save();
        // A failure ends saving(), so the sheet can be used again. The note and the image stay in
        // place for a retry.
        ASSERT_TRUE(waitFor([&] { return !sheet->saving(); }));
        EXPECT_EQ(sheet->errorMessage(), shown);
        EXPECT_EQ(sheet->note(), "my note");
        EXPECT_EQ(sheet->imageData(), std::optional<QByteArray>(pngBytes()));
        EXPECT_EQ(store->questionCount(), 0);
    }
}

// The analysis failure text is shown word for word. The stopwatch stays stopped, nothing is
// stored, and the sheet stays open.
TEST_F(CaptureSheet, FailedAnalysisKeepsTheSheetAndARetryStoresExactlyOne)
{
    analysis.failure = QStringLiteral("Lernox Cloud request failed (HTTP 502).");
    auto sheet = makeSheet();
    QSignalSpy closes(sheet.get(), &CaptureSheetController::closeRequested);
    clock.advance(8);
    sheet->save();
    ASSERT_TRUE(waitFor([&] { return !sheet->saving(); }));
    EXPECT_EQ(sheet->errorMessage(), "Lernox Cloud request failed (HTTP 502).");
    EXPECT_FALSE(sheet->timerRunning());
    EXPECT_EQ(store->questionCount(), 0);
    EXPECT_EQ(closes.count(), 0);
    EXPECT_EQ(sheet->imageData(), std::optional<QByteArray>(pngBytes()));

    // Clearing the failure lets the retry succeed. Two calls in total and one stored record show
    // that the failed attempt left nothing behind.
    analysis.failure.reset();
    sheet->save();
    // The old error is cleared as soon as the new save starts, before any reply arrives.
    EXPECT_TRUE(sheet->errorMessage().isEmpty());
    ASSERT_TRUE(waitFor([&] { return closes.count() == 1; }));
    EXPECT_EQ(store->questionCount(), 1);
    EXPECT_EQ(analysis.calls.size(), 2);
}

TEST_F(CaptureSheet, MissingImageShowsTheAnalysisMessage)
{
    // With no image the preview URL is empty and the save ends with a message and no record.
    auto sheet = makeSheet(std::nullopt);
    EXPECT_TRUE(sheet->imageUrl().isEmpty());
    sheet->save();
    ASSERT_TRUE(waitFor([&] { return !sheet->saving(); }));
    EXPECT_EQ(sheet->errorMessage(), "A question image is required.");
    EXPECT_EQ(store->questionCount(), 0);
}

// Without a store nothing can be kept: the sheet says so and can be used again,
// also when the store goes away while the analysis runs.
TEST_F(CaptureSheet, MissingStoreEndsTheSaveWithAMessage)
{
    // A sheet built with a null store refuses at once, before anything is sent for analysis.
    CaptureSheetController without(pngBytes(), &analysis, nullptr, clock.clocks(), settingsFile);
    QSignalSpy closes(&without, &CaptureSheetController::closeRequested);
    without.save();
    ASSERT_TRUE(waitFor([&] { return !without.saving(); }));
    EXPECT_EQ(without.errorMessage(), "The local question store is not available.");
    EXPECT_TRUE(analysis.calls.isEmpty()); // nothing sent that could not be kept
    EXPECT_EQ(closes.count(), 0);

    // Second case: the store is destroyed while the reply is held back. The sheet must still end
    // the save with the same message and not write to it.
    analysis.gate.holding = true;
    auto sheet = makeSheet();
    sheet->save();
    store.reset();
    analysis.gate.release();
    ASSERT_TRUE(waitFor([&] { return !sheet->saving(); }));
    EXPECT_EQ(sheet->errorMessage(), "The local question store is not available.");
}

// Bytes that do not decode as an image leave the preview empty, but they are still sent and stored
// exactly as given.
TEST_F(CaptureSheet, UndecodableImageLeavesThePaneEmptyButIsStillSent)
{
    auto sheet = makeSheet(QByteArray("not an image"));
    EXPECT_TRUE(sheet->imageUrl().isEmpty());
    sheet->save();
    ASSERT_TRUE(waitFor([&] { return store->questionCount() == 1; }));
    EXPECT_EQ(analysis.calls[0].imageData, std::optional<QByteArray>("not an image"));
}

// A save already in flight outlives both cancel() and the destruction of the sheet. The record is
// still written, with the note captured at save time.
TEST_F(CaptureSheet, CancelDoesNotStopASaveInFlight)
{
    analysis.gate.holding = true;
    auto sheet = makeSheet();
    sheet->setNote("keep me");
    sheet->save();
    sheet->cancel();
    sheet.reset(); // the sheet is gone
    analysis.gate.release();
    ASSERT_TRUE(waitFor([&] { return store->questionCount() == 1; }));
    EXPECT_EQ(store->questions().first()->note(), "keep me");
    // No pending changes are left, so the record was written to disk and not just inserted.
    EXPECT_FALSE(store->hasChanges());
}

// A plain file in place of the images folder makes the image write fail after the record has been
// inserted.
TEST_F(CaptureSheet, FailedStoreSaveKeepsTheSheetAndARetryDoesNotDuplicate)
{
    // Make image writes fail: the images folder becomes a plain file.
    const QString images = store->imagesPath();
    ASSERT_TRUE(QDir(images).removeRecursively());
    {
        QFile blocker(images);
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    }
    auto sheet = makeSheet();
    QSignalSpy closes(sheet.get(), &CaptureSheetController::closeRequested);
    sheet->save();
    ASSERT_TRUE(waitFor([&] { return !sheet->saving(); }));
    EXPECT_FALSE(sheet->errorMessage().isEmpty());
    EXPECT_EQ(closes.count(), 0);
    // The record stays in the store as a pending insert, and the sheet shows an error without
    // closing.
    EXPECT_EQ(store->questionCount(), 1); // inserted, still pending

    // Putting the folder back lets the retry succeed.
    ASSERT_TRUE(QFile::remove(images));
    ASSERT_TRUE(QDir().mkpath(images));
    sheet->setNote("after the fix");
    sheet->save();
    ASSERT_TRUE(waitFor([&] { return closes.count() == 1; }));
    // The retry reuses the earlier analysis result and the existing record. It makes no second
    // request and adds no duplicate, and the reopened store holds one record with the latest note.
    EXPECT_EQ(analysis.calls.size(), 1); // analysed once
    store.reset();
    store = StudyStore::open(dir.filePath("store"));
    ASSERT_EQ(store->questionCount(), 1);
    EXPECT_EQ(store->questions().first()->note(), "after the fix");
}

} // namespace
