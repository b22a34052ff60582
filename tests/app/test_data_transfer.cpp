/*
 * Runs DataTransferController's backup, restore, export and import against a library of six
 * questions and twelve attempts. Work runs through an injected Runner: threadRunner for real
 * worker-thread work, or GatedWork, which holds a job until the test releases or cancels it.
 * Choices that name no usable file fail at once and write or change nothing. The portal tests
 * start a private D-Bus daemon and register FakeFileChooserPortal on one connection, while the
 * controller's PortalFileChooser talks from another. They check what happens when a choice is
 * made, cancelled, ended, or when no portal answers. exportPath is also tested on its own.
 */
#include "DataTransferController.h"
#include "PortabilityFixtures.h"
#include "portability/Backup.h"
#include "portability/Progress.h"
#include "platform/PortalFileChooser.h"
#include "portability/Sqlite.h"
#include "support/Async.h"
#include "support/FakeFileChooserPortal.h"
#include "support/PrivateBus.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>
#include <atomic>
#include <thread>

using lernox::portability::Progress;
using test_support::waitFor;
using Kind = DataTransferController::Kind;

namespace {

class DataTransferTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // Each test starts from a new fixture library, so the counts in the messages are always
        // six questions and twelve attempts.
        store = fixtures::makeLibrary(dir.filePath("store"));
    }
    QUrl url(const QString &name) const { return QUrl::fromLocalFile(dir.filePath(name)); }
    QTemporaryDir dir;
    std::unique_ptr<StudyStore> store;
};

TEST_F(DataTransferTest, ExportAndImportOnAWorkerThreadReportTheirOutcome)
{
    // A null argument to threadRunner still gives real worker-thread work. busy() goes from true
    // to false when the outcome is posted back.
    DataTransferController c(store.get(), DataTransferController::threadRunner(nullptr));
    // Pending edits are part of what is exported.
    store->questions().first()->setNote("edited just now");
    c.exportTo(url("lib"), "json");
    EXPECT_TRUE(c.busy());
    ASSERT_TRUE(waitFor([&] { return !c.busy(); }));
    EXPECT_FALSE(c.failed()) << c.message().toStdString();
    EXPECT_TRUE(c.message().startsWith("Exported 6 questions and 12 attempts")) << c.message().toStdString();
    EXPECT_TRUE(c.sheetVisible()) << "the outcome is shown";
    ASSERT_TRUE(QFileInfo(dir.filePath("lib.json")).isFile());
    EXPECT_TRUE(fixtures::readAll(dir.filePath("lib.json")).contains("edited just now"));
    c.dismiss();
    EXPECT_FALSE(c.sheetVisible());

    auto other = StudyStore::open(dir.filePath("other"));
    DataTransferController d(other.get(), DataTransferController::threadRunner(nullptr));
    d.importFrom(url("lib.json"));
    ASSERT_TRUE(waitFor([&] { return !d.busy(); }));
    // Importing the six questions into an empty store adds all of them and updates or skips none.
    EXPECT_EQ(d.message(), "Import finished: 6 added, 0 updated, 0 skipped; 12 attempts added, 0 skipped.");
    EXPECT_EQ(other->questionCount(), 6);
}

TEST_F(DataTransferTest, ARefusedRestoreSaysWhyAndChangesNothing)
{
    fixtures::writeAll(dir.filePath("bad.lernox-backup"), "not a backup at all");
    // A content dump taken before the refused restore shows that not one row changed.
    const QByteArray before = lernox::portability::databaseContentDump(store->databasePath());
    DataTransferController c(store.get(), DataTransferController::threadRunner(nullptr));
    c.restoreFrom(url("bad.lernox-backup"));
    ASSERT_TRUE(waitFor([&] { return !c.busy(); }));
    EXPECT_TRUE(c.failed());
    EXPECT_TRUE(c.message().contains("damaged")) << c.message().toStdString();
    EXPECT_FALSE(c.restartNeeded());
    EXPECT_EQ(lernox::portability::databaseContentDump(store->databasePath()), before);

    // A good one is staged and asks for the restart that puts it in place.
    c.dismiss();
    // A backup named without a suffix is written as good.lernox-backup, and that name is restored
    // next.
    c.backUpTo(url("good"));
    ASSERT_TRUE(waitFor([&] { return !c.busy(); }));
    ASSERT_FALSE(c.failed()) << c.message().toStdString();
    c.restoreFrom(url("good.lernox-backup"));
    ASSERT_TRUE(waitFor([&] { return !c.busy(); }));
    EXPECT_FALSE(c.failed()) << c.message().toStdString();
    EXPECT_TRUE(c.restartNeeded());
    EXPECT_TRUE(c.message().contains("6 questions and 12 attempts")) << c.message().toStdString();
    // A good restore does not replace the open database. It leaves a READY marker in a staging
    // folder next to the store and asks for a restart.
    EXPECT_TRUE(QFileInfo::exists(QDir(store->directory()).filePath("Lernox.restore/READY")));
}

// Work that runs until the test lets it go, counting as it waits.
struct GatedWork {
    // Both flags are atomic because the worker thread and the test thread both read and write
    // them.
    std::atomic<bool> release{false};
    std::atomic<bool> sawCancel{false};
    DataTransferController::Runner runner()
    {
        return [this](DataTransferController::Work, std::shared_ptr<Progress> progress,
                      std::function<void(QString, QString, bool)> done) {
            // The job reports 3 of 10 at once, then spins until the test releases it or the
            // controller cancels the shared Progress.
            std::thread([this, progress, done] {
                progress->setTotal(10);
                progress->setDone(3);
                while (!release && !progress->isCancelled())
                    std::this_thread::yield();
                sawCancel = progress->isCancelled();
                const bool cancelled = progress->isCancelled();
                // done is posted to the application object with a queued call, so the controller
                // gets the outcome on the GUI thread, as a real worker would deliver it.
                QMetaObject::invokeMethod(
                    qApp, [done, cancelled] { done("finished", QString(), cancelled); }, Qt::QueuedConnection);
            }).detach();
        };
    }
};

TEST_F(DataTransferTest, TheSheetAppearsAfterASecondWithTheCountAndCancelLeavesNothing)
{
    GatedWork work;
    // With GatedWork the job stays busy for as long as the test needs.
    DataTransferController c(store.get(), work.runner());
    QElapsedTimer clock;
    clock.start();
    c.exportTo(url("slow.json"));
    // Right after exportTo() no sheet is shown. It appears only once sheetDelayMs has passed.
    EXPECT_FALSE(c.sheetVisible()) << "short work shows no sheet";
    ASSERT_TRUE(waitFor([&] { return c.sheetVisible(); }, 5000));
    EXPECT_GE(clock.elapsed(), DataTransferController::sheetDelayMs);
    // The count and fraction come from the Progress the job filled in: 3 of 10 gives 0.3.
    ASSERT_TRUE(waitFor([&] { return c.countText() == "3 of 10 records"; }));
    EXPECT_DOUBLE_EQ(c.fraction(), 0.3);
    EXPECT_EQ(c.title(), "Exporting…");
    // cancel() sets the flag that ends the spin loop. The job then reports cancelled, so the
    // controller shows no sheet and no message.
    c.cancel();
    ASSERT_TRUE(waitFor([&] { return !c.busy(); }));
    EXPECT_TRUE(work.sawCancel);
    EXPECT_FALSE(c.sheetVisible());
    EXPECT_TRUE(c.message().isEmpty());
    // While busy, a second request is ignored rather than run beside the first.
    GatedWork second;
    DataTransferController d(store.get(), second.runner());
    d.exportTo(url("a.json"));
    // This call comes while the first job is still running, and the controller ignores it.
    d.exportTo(url("b.json"));
    second.release = true;
    ASSERT_TRUE(waitFor([&] { return !d.busy(); }));
    EXPECT_EQ(d.message(), "finished");
}

// What a file chooser may hand over that names no usable file: the sheet says why at once,
// and nothing is written or changed.
TEST_F(DataTransferTest, ChoicesThatNameNoUsableFileSayWhyAndChangeNothing)
{
    ASSERT_TRUE(QDir(dir.path()).mkdir("a folder"));
    const QString folder = dir.filePath("a folder");
    // Each case would fail for a different reason: no URL, a folder, a missing file, a URL that is
    // not local, or a parent folder that does not exist.
    const struct {
        Kind kind;
        QUrl file;
        QString message;
    } cases[] = {
        {Kind::Backup, QUrl(), "No file was chosen, so nothing was backed up."},
        {Kind::Export, url("a folder"),
         QStringLiteral("“%1” is a folder, so nothing was exported. Choose a file name.").arg(folder)},
        {Kind::Restore, url("a folder"),
         QStringLiteral("“%1” is a folder, so nothing was restored. Choose a file.").arg(folder)},
        {Kind::Restore, url("missing.lernox-backup"),
         QStringLiteral("“%1” does not exist, so nothing was restored.").arg(dir.filePath("missing.lernox-backup"))},
        {Kind::Import, QUrl("sftp://school.example/lib.json"),
         "“sftp://school.example/lib.json” is not a file on this computer, so nothing was imported."},
        {Kind::Backup, url("gone/mine.lernox-backup"),
         QStringLiteral("The folder “%1” does not exist, so nothing was backed up.").arg(dir.filePath("gone"))},
    };
    // A dump taken before the cases shows that no database content changed across any of them.
    const QByteArray before = lernox::portability::databaseContentDump(store->databasePath());
    DataTransferController c(store.get(), DataTransferController::threadRunner(nullptr));
    for (const auto &[kind, file, message] : cases) {
        SCOPED_TRACE(file.toString().toStdString());
        // take() checks the chosen URL first, so every case fails at once without starting work.
        c.take(kind, file);
        EXPECT_FALSE(c.busy());
        EXPECT_TRUE(c.sheetVisible());
        EXPECT_TRUE(c.failed());
        EXPECT_EQ(c.message(), message);
        c.dismiss();
    }
    // Only the two entries from setup remain, so no case created a file, or the missing "gone"
    // folder.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot),
              QStringList({"a folder", "store"}));
    EXPECT_TRUE(QDir(folder).isEmpty());
    EXPECT_EQ(lernox::portability::databaseContentDump(store->databasePath()), before);
}

// Qt 6.4's own dialog hands a typed name over as a bare path, with the default suffix of a
// backup added and none for an export: both write the file the student named.
TEST_F(DataTransferTest, ATypedNameFromQtsOwnDialogWritesThatFile)
{
    // The filter field is the index of the dialog filter left chosen: -1 for the backup, 1 for an
    // export with no suffix, which gains ".csv", and 2 for a name that already ends in ".json",
    // which is kept as typed.
    const struct {
        Kind kind;
        QString typed;
        int filter;
        QString written;
    } cases[] = {
        {Kind::Backup, "typed.lernox-backup", -1, "typed.lernox-backup"},
        {Kind::Export, "typed", 1, "typed.csv"},
        {Kind::Export, "with space.json", 2, "with space.json"},
    };
    DataTransferController c(store.get(), DataTransferController::threadRunner(nullptr));
    for (const auto &[kind, typed, filter, written] : cases) {
        SCOPED_TRACE(typed.toStdString());
        // The path is passed as a QUrl with no file scheme, the bare form those dialogs hand over.
        c.take(kind, QUrl(dir.filePath(typed)), filter);
        ASSERT_TRUE(waitFor([&] { return !c.busy(); }));
        EXPECT_FALSE(c.failed()) << c.message().toStdString();
        // The outcome message ends with the full path of the file written, so the check finds the
        // suffix the controller added.
        EXPECT_TRUE(c.message().endsWith(dir.filePath(written) + '.')) << c.message().toStdString();
        EXPECT_TRUE(QFileInfo(dir.filePath(written)).isFile());
        c.dismiss();
    }
}

// The File commands through the desktop's file chooser (a stand-in portal on a private bus).
class DataTransferPortalTest : public DataTransferTest {
protected:
    void SetUp() override
    {
        DataTransferTest::SetUp();
        // The portal tests need their own bus daemon, so they are skipped, not failed, where none
        // is installed.
        if (QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty())
            GTEST_SKIP() << "dbus-daemon is not installed";
        bus = std::make_unique<PrivateBus>();
        ASSERT_FALSE(bus->address().isEmpty()) << "dbus-daemon did not start";
        // Two named connections to the same bus let the portal and the application be two separate
        // clients.
        ASSERT_TRUE(QDBusConnection::connectToBus(bus->address(), "transfer-portal").isConnected());
        ASSERT_TRUE(QDBusConnection::connectToBus(bus->address(), "transfer-app").isConnected());
        // The chooser uses the application connection. TearDown() destroys it before either
        // connection is dropped.
        chooser = std::make_unique<PortalFileChooser>(QDBusConnection("transfer-app"));
    }
    void TearDown() override
    {
        chooser.reset();
        QDBusConnection::disconnectFromBus("transfer-portal");
        QDBusConnection::disconnectFromBus("transfer-app");
    }
    // Registering the portal object and service is a separate step, so a test that leaves it out
    // gets a bus with no portal on it.
    void offerPortal()
    {
        QDBusConnection portalBus("transfer-portal");
        ASSERT_TRUE(portalBus.registerVirtualObject(FakeFileChooserPortal::path, &portal));
        ASSERT_TRUE(portalBus.registerService(FakeFileChooserPortal::service));
    }
    std::unique_ptr<PrivateBus> bus;
    FakeFileChooserPortal portal;
    std::unique_ptr<PortalFileChooser> chooser;
};

TEST_F(DataTransferPortalTest, TheChosenFileIsUsedCancelSaysNothingAndARefusalIsShown)
{
    offerPortal();
    DataTransferController c(store.get(), DataTransferController::threadRunner(nullptr), chooser.get());
    QSignalSpy platformDialog(&c, &DataTransferController::platformDialogWanted);

    // Back up to the chosen name, with the name suggested and the command on the button.
    portal.uris = {url("chosen.lernox-backup").toString()};
    // A backup uses the portal's SaveFile with the command title, a "Back Up" button label and the
    // suggested backup name.
    c.choose(Kind::Backup);
    ASSERT_TRUE(waitFor([&] { return c.sheetVisible() && !c.busy(); }));
    EXPECT_FALSE(c.failed()) << c.message().toStdString();
    EXPECT_TRUE(QFileInfo(dir.filePath("chosen.lernox-backup")).isFile());
    ASSERT_EQ(portal.requests.size(), 1);
    EXPECT_EQ(portal.requests[0].method, "SaveFile");
    EXPECT_EQ(portal.requests[0].title, "Back Up Now");
    EXPECT_EQ(portal.requests[0].options.value("accept_label").toString(), "Back Up");
    EXPECT_EQ(portal.requests[0].options.value("current_name").toString(), c.suggestedBackupName());
    c.dismiss();

    // Export in the format of the filter left chosen.
    portal.uris = {url("library").toString()};
    portal.currentFilter = "Flashcard package";
    // No suffix was typed, so the filter left chosen decides the format. "Flashcard package"
    // writes library.apkg.
    c.choose(Kind::Export);
    ASSERT_TRUE(waitFor([&] { return c.sheetVisible() && !c.busy(); }));
    EXPECT_FALSE(c.failed()) << c.message().toStdString();
    EXPECT_TRUE(QFileInfo(dir.filePath("library.apkg")).isFile());
    c.dismiss();

    // Cancelled: no sheet, nothing done.
    portal.response = 1;
    // In portal responses, 1 means cancelled. The controller shows no sheet and does nothing.
    QSignalSpy cancelled(chooser.get(), &PortalFileChooser::cancelled);
    c.choose(Kind::Restore);
    ASSERT_TRUE(waitFor([&] { return !cancelled.isEmpty(); }));
    EXPECT_EQ(portal.requests[0].method, "OpenFile");
    EXPECT_FALSE(c.sheetVisible() || c.busy());
    EXPECT_FALSE(c.restartNeeded());

    // Ended by the desktop: the sheet says so.
    portal.response = 2;
    // Response 2 means the chooser ended without a choice, and the controller reports it as a
    // failure. Neither response falls back to the platform dialog.
    c.choose(Kind::Import);
    ASSERT_TRUE(waitFor([&] { return c.sheetVisible(); }));
    EXPECT_TRUE(c.failed());
    EXPECT_EQ(c.message(), "The file chooser closed without a choice.");
    EXPECT_TRUE(platformDialog.isEmpty());
}

// No service has been registered on the bus, so each choose() call ends by asking for the platform
// dialog of the same kind.
TEST_F(DataTransferPortalTest, WithoutAPortalThePlatformDialogIsAskedFor)
{
    DataTransferController c(store.get(), DataTransferController::threadRunner(nullptr), chooser.get());
    QSignalSpy platformDialog(&c, &DataTransferController::platformDialogWanted);
    for (const Kind kind : {Kind::Export, Kind::Import}) {
        platformDialog.clear();
        c.choose(kind);
        ASSERT_TRUE(waitFor([&] { return !platformDialog.isEmpty(); }));
        EXPECT_EQ(platformDialog[0][0].value<Kind>(), kind);
        EXPECT_FALSE(c.sheetVisible());
    }
    // A controller without a chooser goes to the platform's dialog at once.
    DataTransferController d(store.get(), DataTransferController::threadRunner(nullptr));
    // Without a chooser, choose() emits platformDialogWanted at once, before returning.
    QSignalSpy direct(&d, &DataTransferController::platformDialogWanted);
    d.choose(Kind::Backup);
    ASSERT_EQ(direct.size(), 1);
    EXPECT_EQ(direct[0][0].value<Kind>(), Kind::Backup);
}

TEST(DataTransferPaths, TheExportKindFollowsTheSuffixOrTheChosenFilter)
{
    // A known suffix is kept whatever the kind, in any letter case: lib.CSV stays as it is. A name
    // with no suffix gets the kind's suffix, or ".json" when the kind is empty. An unknown suffix
    // is kept, and the kind's suffix is added after it: lib.txt becomes lib.txt.json.
    const QList<std::tuple<QString, QString, QString>> cases{
        {"/x/lib.json", "csv", "/x/lib.json"},     {"/x/lib.CSV", "json", "/x/lib.CSV"},
        {"/x/lib.apkg", "", "/x/lib.apkg"},        {"/x/lib", "csv", "/x/lib.csv"},
        {"/x/lib", "apkg", "/x/lib.apkg"},         {"/x/lib", "", "/x/lib.json"},
        {"/x/lib.txt", "json", "/x/lib.txt.json"},
    };
    for (const auto &[path, kind, expected] : cases)
        EXPECT_EQ(DataTransferController::exportPath(path, kind), expected) << path.toStdString();
}

} // namespace
