// The road of one captured question through the view models, against a real
// lernox-cloud on loopback and a real store: create an account in the gate, sign
// out in settings, sign in again, capture a clipboard image and save it.
#include "app/account/AccountGateController.h"
#include "app/capture/CaptureSheetController.h"
#include "app/services/AppwriteAccountBackend.h"
#include "app/services/AppwriteQuestionAnalysis.h"
#include "app/today/DashboardController.h"
#include "app/questions/LibraryController.h"
#include "app/shell/StudySession.h"
#include "app/questions/ThumbnailCache.h"
#include "Fakes.h"
#include "LocalCloud.h"
#include "app/shell/RootController.h"
#include "app/settings/SettingsController.h"
#include "cloud/AppwriteService.h"
#include "store/QuestionRecord.h"
#include "store/StudyStore.h"
#include "net/HttpClient.h"
#include "platform/ClipboardService.h"

#include <QBuffer>
#include <QClipboard>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Draws a 900 by 220 white image with one line of black text; later checks compare the stored
// image with this size and expect the server's extracted text to contain "3x".
QImage questionImage()
{
    // A new QImage's pixels are uninitialised, so the fill gives the capture a defined white
    // background. RGB32 has no alpha channel to carry over.
    QImage image(900, 220, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter p(&image);
    p.setPen(Qt::black);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(44);
    p.setFont(font);
    // The 840 by 160 box leaves a 30-pixel margin on each side, and word wrap keeps the sentence
    // inside it at this font size.
    p.drawText(QRect(30, 30, 840, 160), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap,
               QStringLiteral("Solve 3x + 5 = 20 for x."));
    return image;
}

// Each test gets a fresh data directory for the server, a fresh home for the client's session
// file, store and settings, and its own server process. Members are destroyed in reverse order, so
// the server goes before the directories it uses.
class EndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp makes gtest skip the test body, so no test runs without both
        // directories and a started server.
        ASSERT_TRUE(data.isValid() && home.isValid());
        QString serverLog;
        // The server binary's path is a compile-time definition. Its output is streamed into the
        // failure message only when start fails.
        ASSERT_TRUE(server.start(QStringLiteral(LERNOX_CLOUD_BINARY), data.path(), &serverLog))
            << serverLog.toStdString();
    }

    QTemporaryDir data;
    QTemporaryDir home;
    LocalCloud server;
};

TEST_F(EndToEnd, CreateAccountSignOutSignInCaptureAndStore)
{
    // The service keeps its session in a file under this test's home, so no state comes from
    // another test.
    const auto service = server.service(home.filePath("cloud-session"));
    AppwriteService &cloud = *service;
    AppwriteAccountBackend account(cloud);
    AppwriteQuestionAnalysis analysis(cloud);
    auto store = StudyStore::open(home.filePath("store"));

    // The root reads the clipboard through the function given here, so capture() sees what the
    // test puts on the system clipboard.
    RootController root(
        &account, [] { return ClipboardService::imageData(); }, nullptr);
    EXPECT_EQ(root.state(), RootController::State::Restoring);
    // With nothing to restore, the root must leave Restoring for SignedOut before the gate is
    // used. waitFor polls the condition for up to 20000 ms.
    ASSERT_TRUE(waitFor([&] { return root.state() == RootController::State::SignedOut; }, 20000));

    // Create an account in the gate.
    {
        AccountGateController gate(&account);
        gate.setMode(1);
        gate.setName(QStringLiteral("  Ada Student "));
        gate.setEmail(QStringLiteral(" ada@example.org\n"));
        gate.setPassword(QStringLiteral("correct horse"));
        ASSERT_TRUE(gate.canSubmit());
        gate.submit();
        // The gate is done when working() drops. An empty message then means success, and any
        // message is printed on failure.
        ASSERT_TRUE(waitFor([&] { return !gate.working(); }, 20000));
        ASSERT_TRUE(gate.message().isEmpty()) << gate.message().toStdString();
    }
    // The gate is gone by now, but the root saw the sign-in through the account backend they
    // share.
    ASSERT_EQ(root.state(), RootController::State::SignedIn);
    EXPECT_EQ(root.userEmail(), "ada@example.org");
    EXPECT_EQ(root.destinations().size(), 5);

    // Settings: the connection test, then sign out.
    {
        SettingsController settings(&account, &analysis);
        // test() is asynchronous, so the status is read only after testing() drops.
        settings.test();
        ASSERT_TRUE(waitFor([&] { return !settings.testing(); }, 20000));
        EXPECT_EQ(settings.status(), "Connected to Lernox Cloud.");
        EXPECT_EQ(settings.accountText(), "ada@example.org");
        settings.signOut();
        // The sign-out from settings must reach the root through the shared backend before the
        // settings texts are checked.
        ASSERT_TRUE(waitFor([&] { return root.state() == RootController::State::SignedOut; }, 20000));
        EXPECT_EQ(settings.accountText(), "No account");
        EXPECT_FALSE(settings.canSignOut());
    }

    // A wrong password shows the server's message; the right one signs in.
    {
        AccountGateController gate(&account);
        // The trailing space must be trimmed here too, or the wrong-password case would fail for a
        // different reason.
        gate.setEmail(QStringLiteral("ada@example.org "));
        gate.setPassword(QStringLiteral("wrong horse"));
        gate.submit();
        ASSERT_TRUE(waitFor([&] { return !gate.working(); }, 20000));
        EXPECT_FALSE(gate.message().isEmpty());
        // A rejected password leaves the root signed out, and the same gate can be submitted
        // again.
        EXPECT_EQ(root.state(), RootController::State::SignedOut);
        gate.setPassword(QStringLiteral("correct horse"));
        gate.submit();
        ASSERT_TRUE(waitFor([&] { return !gate.working(); }, 20000));
        ASSERT_TRUE(gate.message().isEmpty()) << gate.message().toStdString();
    }
    ASSERT_EQ(root.state(), RootController::State::SignedIn);

    // Capture the clipboard image and save it.
    QGuiApplication::clipboard()->setImage(questionImage());
    // capture() reads the clipboard at once. It must neither report a clipboard error nor leave
    // the pending capture id empty, because that id closes the capture at the end.
    root.capture();
    ASSERT_FALSE(root.clipboardError());
    ASSERT_FALSE(root.pendingCaptureId().isEmpty());
    // The sheet works on the image data the root captured, writes to the same store and keeps its
    // settings in this test's home.
    CaptureSheetController sheet(root.captureSheet()->imageData(), &analysis, store.get(), {},
                                 home.filePath("settings.ini"));
    ASSERT_FALSE(sheet.imageUrl().isEmpty());
    QSignalSpy closes(&sheet, &CaptureSheetController::closeRequested);
    sheet.setNote(QStringLiteral("moving the constant"));
    sheet.setTrouble(1);
    // Elapsed is 75 s. The stored duration is later allowed to be up to five seconds over this.
    sheet.setElapsed(75);
    sheet.save();
    // The wait ends on success, when the sheet asks to close, or on failure, when saving stops.
    // The 60 s limit covers the server's analysis, and the next line prints the sheet's error if
    // it never closed.
    ASSERT_TRUE(waitFor([&] { return closes.count() == 1 || !sheet.saving(); }, 60000));
    ASSERT_EQ(closes.count(), 1) << sheet.errorMessage().toStdString();
    root.closeCapture(root.pendingCaptureId());

    // The record is in the store on disk, analysed.
    store.reset();
    // Closing and reopening the store reads it back from disk, so the checks below prove the
    // record was written and not only held in memory.
    store = StudyStore::open(home.filePath("store"));
    ASSERT_EQ(store->questionCount(), 1);
    QuestionRecord *q = store->questions().first();
    EXPECT_EQ(q->aiStatus(), "complete");
    EXPECT_EQ(q->note(), "moving the constant");
    EXPECT_EQ(q->trouble(), 1);
    EXPECT_GE(q->durationSeconds(), 75);
    EXPECT_LT(q->durationSeconds(), 80);
    EXPECT_FALSE(q->globalQuestionID().isEmpty());
    EXPECT_TRUE(q->extractedQuestion().contains(QStringLiteral("3x"))) << q->extractedQuestion().toStdString();
    EXPECT_FALSE(q->topic().isEmpty());
    ASSERT_TRUE(q->imageData().has_value());
    EXPECT_EQ(QImage::fromData(*q->imageData()).size(), QSize(900, 220));
}

// Capture a question, see it on Today and in Questions, re-analyse it and delete it.
TEST_F(EndToEnd, CapturedQuestionOnTodayAndInQuestionsReanalysedAndDeleted)
{
    const auto service = server.service(home.filePath("cloud-session"));
    AppwriteService &cloud = *service;
    AppwriteAccountBackend account(cloud);
    AppwriteQuestionAnalysis analysis(cloud);
    auto store = StudyStore::open(home.filePath("store"));
    // The session is active with a context, so the saved record is expected to carry "worksheet 7"
    // as its session context.
    StudySession session(home.filePath("settings.ini"));
    RelativeTime relativeTime;
    // No RootController runs here, so the test itself waits for the backend's session restore
    // before it signs up.
    ASSERT_TRUE(waitFor([&] { return !account.isRestoringSession(); }, 20000));
    {
        AccountGateController gate(&account);
        gate.setMode(1);
        gate.setName(QStringLiteral("Ada"));
        gate.setEmail(QStringLiteral("ada@example.org"));
        gate.setPassword(QStringLiteral("correct horse"));
        gate.submit();
        ASSERT_TRUE(waitFor([&] { return !gate.working(); }, 20000));
        ASSERT_TRUE(gate.message().isEmpty()) << gate.message().toStdString();
    }
    // Dashboard and library share one store and one RelativeTime, so one save must show on both
    // screens.
    DashboardController dashboard(store.get(), &session, &relativeTime);
    LibraryController library(store.get(), &analysis, &relativeTime);
    EXPECT_TRUE(library.storeEmpty());

    session.setContext(QStringLiteral("worksheet 7"));
    session.setActive(true);
    QBuffer png;
    png.open(QIODevice::WriteOnly);
    // The question is encoded as PNG bytes in memory and handed to the sheet directly, without
    // going through the clipboard.
    questionImage().save(&png, "PNG");
    CaptureSheetController sheet(png.data(), &analysis, store.get(), {}, home.filePath("settings.ini"));
    QSignalSpy closes(&sheet, &CaptureSheetController::closeRequested);
    sheet.setNote(QStringLiteral("moving the constant"));
    sheet.setTrouble(2);
    sheet.save();
    ASSERT_TRUE(waitFor([&] { return closes.count() == 1 || !sheet.saving(); }, 60000));
    ASSERT_EQ(closes.count(), 1) << sheet.errorMessage().toStdString();

    // The tile on Today and in Questions.
    EXPECT_EQ(dashboard.todayCount(), 1);
    EXPECT_EQ(dashboard.readyToRevisit(), 1);
    EXPECT_EQ(dashboard.totalText(), "1 total");
    ASSERT_EQ(dashboard.recent()->rowCount(), 1);
    ASSERT_EQ(library.questions()->rowCount(), 1);
    EXPECT_FALSE(library.storeEmpty());
    QuestionListModel *questions = library.questions();
    const QString id = questions->data(questions->index(0), QuestionListModel::IdRole).toString();
    // The dashboard's recent list must show the same record as the library's first row.
    EXPECT_EQ(dashboard.recent()->data(dashboard.recent()->index(0), QuestionListModel::IdRole).toString(), id);
    EXPECT_FALSE(questions->data(questions->index(0), QuestionListModel::PendingRole).toBool());
    const QString topic = questions->data(questions->index(0), QuestionListModel::TopicRole).toString();
    // Any topic other than "Unsorted" shows that the analysis assigned one.
    EXPECT_NE(topic, "Unsorted");
    // The search matches the note regardless of case. It is cleared again so row 0 is unfiltered
    // for the steps below.
    library.setSearch(QStringLiteral("MOVING THE"));
    EXPECT_EQ(questions->rowCount(), 1);
    library.setSearch({});
    QuestionRecord *q = store->question(QUuid::fromString(id));
    ASSERT_TRUE(q);
    // The record's image exists as a file that decodes into a 512 by 113 box.
    EXPECT_FALSE(ThumbnailCache::decode(q->imageFilePath(), {}, QSize(512, 113)).isNull());

    // Re-analyse: pending at once, then complete with the server's reading.
    q->setTopic(QStringLiteral("Unsorted"));
    QSignalSpy finished(&library, &LibraryController::reanalysisFinished);
    library.reanalyse(id);
    // The row turns pending synchronously, before any reply arrives.
    EXPECT_TRUE(questions->data(questions->index(0), QuestionListModel::PendingRole).toBool());
    ASSERT_TRUE(waitFor([&] { return finished.count() == 1; }, 60000));
    EXPECT_EQ(q->aiStatus(), "complete");
    EXPECT_EQ(q->topic(), topic);
    // Re-analysis keeps the user's trouble and the session context.
    EXPECT_EQ(q->trouble(), 2);
    EXPECT_EQ(q->sessionContext(), "worksheet 7");
    EXPECT_FALSE(q->globalQuestionID().isEmpty());
    EXPECT_EQ(questions->data(questions->index(0), QuestionListModel::TopicRole).toString(), topic);

    // Delete: gone from both screens and, after the automatic save, from the disk.
    library.remove(id);
    EXPECT_EQ(questions->rowCount(), 0);
    EXPECT_EQ(dashboard.recent()->rowCount(), 0);
    EXPECT_EQ(dashboard.totalCount(), 0);
    EXPECT_TRUE(library.storeEmpty());
    ASSERT_TRUE(waitFor([&] { return !store->hasChanges(); }, 5000));
    store.reset();
    store = StudyStore::open(home.filePath("store"));
    EXPECT_EQ(store->questionCount(), 0);
}

} // namespace
