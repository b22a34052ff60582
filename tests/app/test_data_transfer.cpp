#include "DataTransferController.h"
#include "PortabilityFixtures.h"
#include "portability/Backup.h"
#include "portability/Progress.h"
#include "portability/Sqlite.h"
#include "support/Async.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QUrl>
#include <atomic>
#include <thread>

using lernox::portability::Progress;
using test_support::waitFor;

namespace {

class DataTransferTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        store = fixtures::makeLibrary(dir.filePath("store"));
    }
    QUrl url(const QString &name) const { return QUrl::fromLocalFile(dir.filePath(name)); }
    QTemporaryDir dir;
    std::unique_ptr<StudyStore> store;
};

TEST_F(DataTransferTest, ExportAndImportOnAWorkerThreadReportTheirOutcome)
{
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
    EXPECT_EQ(d.message(), "Import finished: 6 added, 0 updated, 0 skipped; 12 attempts added, 0 skipped.");
    EXPECT_EQ(other->questionCount(), 6);
}

TEST_F(DataTransferTest, ARefusedRestoreSaysWhyAndChangesNothing)
{
    fixtures::writeAll(dir.filePath("bad.lernox-backup"), "not a backup at all");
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
    c.backUpTo(url("good"));
    ASSERT_TRUE(waitFor([&] { return !c.busy(); }));
    ASSERT_FALSE(c.failed()) << c.message().toStdString();
    c.restoreFrom(url("good.lernox-backup"));
    ASSERT_TRUE(waitFor([&] { return !c.busy(); }));
    EXPECT_FALSE(c.failed()) << c.message().toStdString();
    EXPECT_TRUE(c.restartNeeded());
    EXPECT_TRUE(c.message().contains("6 questions and 12 attempts")) << c.message().toStdString();
    EXPECT_TRUE(QFileInfo::exists(QDir(store->directory()).filePath("Lernox.restore/READY")));
}

// Work that runs until the test lets it go, counting as it waits.
struct GatedWork {
    std::atomic<bool> release{false};
    std::atomic<bool> sawCancel{false};
    DataTransferController::Runner runner()
    {
        return [this](DataTransferController::Work, std::shared_ptr<Progress> progress,
                      std::function<void(QString, QString, bool)> done) {
            std::thread([this, progress, done] {
                progress->setTotal(10);
                progress->setDone(3);
                while (!release && !progress->isCancelled())
                    std::this_thread::yield();
                sawCancel = progress->isCancelled();
                const bool cancelled = progress->isCancelled();
                QMetaObject::invokeMethod(
                    qApp, [done, cancelled] { done("finished", QString(), cancelled); }, Qt::QueuedConnection);
            }).detach();
        };
    }
};

TEST_F(DataTransferTest, TheSheetAppearsAfterASecondWithTheCountAndCancelLeavesNothing)
{
    GatedWork work;
    DataTransferController c(store.get(), work.runner());
    QElapsedTimer clock;
    clock.start();
    c.exportTo(url("slow.json"));
    EXPECT_FALSE(c.sheetVisible()) << "short work shows no sheet";
    ASSERT_TRUE(waitFor([&] { return c.sheetVisible(); }, 5000));
    EXPECT_GE(clock.elapsed(), DataTransferController::sheetDelayMs);
    ASSERT_TRUE(waitFor([&] { return c.countText() == "3 of 10 records"; }));
    EXPECT_DOUBLE_EQ(c.fraction(), 0.3);
    EXPECT_EQ(c.title(), "Exporting…");
    c.cancel();
    ASSERT_TRUE(waitFor([&] { return !c.busy(); }));
    EXPECT_TRUE(work.sawCancel);
    EXPECT_FALSE(c.sheetVisible());
    EXPECT_TRUE(c.message().isEmpty());
    // While busy, a second request is ignored rather than run beside the first.
    GatedWork second;
    DataTransferController d(store.get(), second.runner());
    d.exportTo(url("a.json"));
    d.exportTo(url("b.json"));
    second.release = true;
    ASSERT_TRUE(waitFor([&] { return !d.busy(); }));
    EXPECT_EQ(d.message(), "finished");
}

TEST(DataTransferPaths, TheExportKindFollowsTheSuffixOrTheChosenFilter)
{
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
