/*
 * Tests for backup and restore of a study store folder. Each fixture builds a saved library and
 * writes a backup with writeBackupFile. stageRestore unpacks it into Lernox.restore beside the
 * live store, and finishPendingRestore swaps it in, moving the old store under Lernox.backups.
 * Damaged or hostile archives are built byte for byte with libzip. Also covered are entry-name and
 * size limits, cancelling, daily backups with rotation, backups made before a migration, and
 * backing up while the store keeps writing. Results are compared through database content dumps
 * and per-question image dumps.
 */
#include "PortabilityFixtures.h"
#include "portability/Backup.h"
#include "portability/Sqlite.h"
#include "portability/Zip.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <sys/stat.h>
#include <thread>
#include <zip.h>

using namespace lernox::portability;
using fixtures::readAll;

namespace {

// The defaults (deflate, regular file mode 0644) apply to every entry that is listed with only a
// name and bytes.
struct RawEntry {
    QString name;
    QByteArray bytes;
    bool deflate = true;
    quint32 unixMode = 0100644;
};

// Writes a zip exactly as given, names and modes included, the way a hostile file could be made.
void writeRawZip(const QString &path, const QList<RawEntry> &entries)
{
    // zip_open with ZIP_CREATE would open an existing archive and add to it, so the file is
    // removed first; the limits test reuses one path for every case.
    QFile::remove(path);
    int error = 0;
    zip_t *z = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE, &error);
    ASSERT_NE(z, nullptr);
    for (const RawEntry &e : entries) {
        // The buffer source does not own the bytes (last argument 0), and libzip reads them when
        // zip_close runs, so each entry's bytes must stay alive until then; entries is held by
        // reference for the whole call.
        zip_source_t *s = zip_source_buffer(z, e.bytes.constData(), zip_uint64_t(e.bytes.size()), 0);
        const zip_int64_t i = zip_file_add(z, e.name.toUtf8().constData(), s, ZIP_FL_ENC_UTF_8);
        ASSERT_GE(i, 0) << zip_strerror(z);
        zip_set_file_compression(z, zip_uint64_t(i), e.deflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 9);
        // The Unix mode goes in the high 16 bits of the external attributes. This is how the
        // symlink case gets mode 0120777.
        zip_file_set_external_attributes(z, zip_uint64_t(i), 0, ZIP_OPSYS_UNIX, e.unixMode << 16);
    }
    ASSERT_EQ(zip_close(z), 0);
}

// Reads every entry of a good backup, with a cap of 1 GiB each, so it can be rewritten with one
// change. Compression and mode fall back to the RawEntry defaults.
QList<RawEntry> entriesOf(const QString &path)
{
    ZipReader reader(path);
    QList<RawEntry> out;
    for (const ZipEntry &e : reader.entries())
        out.append({e.name, reader.read(e, 1 << 30)});
    return out;
}

// One "id:bytes" line per question, oldest first, with "none" when there is no image. Two stores
// compare equal only if they hold the same ids with the same image bytes in the same order.
QByteArray imageBytesOf(const StudyStore &store)
{
    QByteArray all;
    for (QuestionRecord *q : store.questions(StudyStore::Order::OldestFirst))
        all += q->idString().toUtf8() + ':' + q->imageData().value_or(QByteArray("none")) + '\n';
    return all;
}

class BackupTest : public ::testing::Test {
protected:
    // Each test gets its own temporary folder holding a saved 6-question, 12-attempt library.
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        storeDir = dir.filePath("store");
        store = fixtures::makeLibrary(storeDir);
    }
    QTemporaryDir dir;
    QString storeDir;
    std::unique_ptr<StudyStore> store;
};

TEST_F(BackupTest, BackupThenRestoreGivesTheSameDatabaseContentAndImages)
{
    const QString backup = dir.filePath("mine.lernox-backup");
    Progress progress;
    writeBackupFile(storeDir, backup, progress);
    ASSERT_TRUE(QFileInfo(backup).isFile());
    // Progress must reach its total, and no temporary ".part-" file or ".backup-" folder may be
    // left behind after a finished backup.
    EXPECT_EQ(progress.done(), progress.total());
    EXPECT_TRUE(QDir(dir.path()).entryList({"*.part-*"}, QDir::Files | QDir::Hidden).isEmpty());
    EXPECT_TRUE(QDir(storeDir).entryList({".backup-*"}, QDir::Dirs | QDir::Hidden).isEmpty());

    const QByteArray originalContent = databaseContentDump(store->databasePath());
    const QByteArray originalImages = imageBytesOf(*store);

    // Restore into a new machine's empty data folder.
    const QString target = dir.filePath("elsewhere");
    {
        // Opening and closing an empty store gives the target a store to replace; the block closes
        // it before the restore begins.
        auto empty = StudyStore::open(target);
    }
    const BackupSummary summary = stageRestore(backup, target, noProgress());
    EXPECT_EQ(summary.manifest.questionCount, 6);
    EXPECT_EQ(summary.manifest.attemptCount, 12);
    // The returned path is the folder under Lernox.backups where the replaced store was moved.
    const QString kept = finishPendingRestore(target);
    EXPECT_TRUE(QFileInfo(QDir(kept).filePath("Lernox.store")).isFile()) << "the old store is kept";
    EXPECT_FALSE(QFileInfo::exists(QDir(target).filePath("Lernox.restore")));
    EXPECT_EQ(databaseContentDump(QDir(target).filePath("Lernox.store")), originalContent);
    auto restored = StudyStore::open(target);
    EXPECT_EQ(restored->questionCount(), 6);
    EXPECT_EQ(restored->attemptCount(), 12);
    EXPECT_EQ(imageBytesOf(*restored), originalImages);
}

TEST_F(BackupTest, RestoreOverALiveLibraryKeepsTheOldOneAndSwapsOnlyWhenFinished)
{
    const QString backup = dir.filePath("b.lernox-backup");
    writeBackupFile(storeDir, backup, noProgress());
    const QByteArray before = databaseContentDump(store->databasePath());
    // Changes after the backup: they are in the kept store afterwards, not in the restored one.
    store->insert(new QuestionRecord(fixtures::imageBytes(99), "later", 1, 5, "", "", ""));
    store->save();
    const QByteArray changed = databaseContentDump(store->databasePath());
    stageRestore(backup, storeDir, noProgress());
    EXPECT_EQ(databaseContentDump(store->databasePath()), changed) << "staging touches nothing";
    // The live store is closed before the swap; staging alone must not need it closed.
    store.reset();
    const QString kept = finishPendingRestore(storeDir);
    EXPECT_EQ(databaseContentDump(QDir(storeDir).filePath("Lernox.store")), before);
    EXPECT_EQ(databaseContentDump(QDir(kept).filePath("Lernox.store")), changed);
    auto reopened = StudyStore::open(storeDir);
    EXPECT_EQ(reopened->questionCount(), 6);
}

TEST_F(BackupTest, AnInterruptedSwapFinishesOnTheNextStart)
{
    const QString backup = dir.filePath("b.lernox-backup");
    writeBackupFile(storeDir, backup, noProgress());
    const QByteArray content = databaseContentDump(store->databasePath());
    store.reset();
    stageRestore(backup, storeDir, noProgress());
    // A crash after the images moved but before the database did.
    const QDir d(storeDir);
    // READY holds the name of the folder where the old files are kept. The test repeats the first
    // half of the swap with raw rename calls: the images are swapped, but the database is not.
    // finishPendingRestore must then move only the database rather than redo the images.
    const QString keepName = QString::fromUtf8(readAll(d.filePath("Lernox.restore/READY")));
    QDir().mkpath(d.filePath("Lernox.backups/" + keepName));
    ASSERT_EQ(::rename(QFile::encodeName(d.filePath("Lernox.images")).constData(),
                       QFile::encodeName(d.filePath("Lernox.backups/" + keepName + "/Lernox.images")).constData()),
              0);
    ASSERT_EQ(::rename(QFile::encodeName(d.filePath("Lernox.restore/Lernox.images")).constData(),
                       QFile::encodeName(d.filePath("Lernox.images")).constData()),
              0);
    finishPendingRestore(storeDir);
    EXPECT_EQ(databaseContentDump(d.filePath("Lernox.store")), content);
    EXPECT_TRUE(QFileInfo(d.filePath("Lernox.backups/" + keepName + "/Lernox.store")).isFile());
    // After the swap completes, a second call finds no staging left and returns an empty string.
    EXPECT_EQ(finishPendingRestore(storeDir), QString()) << "nothing left to do the second time";
    auto reopened = StudyStore::open(storeDir);
    EXPECT_EQ(reopened->questionCount(), 6);
    for (QuestionRecord *q : reopened->questions()) {
        if (q->hasImage()) {
            EXPECT_TRUE(q->imageData().has_value());
        }
    }
}

// A power cut while the ready marker was written: the library opens as it was and the staged
// copy is kept aside, every start after that too.
TEST_F(BackupTest, ADamagedReadyMarkerSetsTheRestoreAsideAndKeepsTheLibrary)
{
    const QString backup = dir.filePath("b.lernox-backup");
    writeBackupFile(storeDir, backup, noProgress());
    const QByteArray content = databaseContentDump(store->databasePath());
    store.reset();
    const QDir d(storeDir);
    // Three broken markers are tried in turn: an empty one, four zero bytes, and a name that
    // climbs out of the folder. Each pass sets the staging aside, so a new one is staged when none
    // is present.
    for (const QByteArray &damage : {QByteArray(), QByteArray("\0\0\0\0"), QByteArray("../../etc")}) {
        if (!QFileInfo::exists(d.filePath("Lernox.restore")))
            stageRestore(backup, storeDir, noProgress());
        fixtures::writeAll(d.filePath("Lernox.restore/READY"), damage);
        QString aside;
        // The kept folder is reported through the out parameter, while the return stays empty
        // because nothing was swapped.
        EXPECT_EQ(finishPendingRestore(storeDir, &aside), QString());
        EXPECT_FALSE(QFileInfo::exists(d.filePath("Lernox.restore")));
        EXPECT_TRUE(aside.startsWith(d.filePath("Lernox.backups/damaged-restore-"))) << aside.toStdString();
        EXPECT_TRUE(QFileInfo(aside + "/Lernox.store").isFile()) << "the staged copy is kept";
        EXPECT_EQ(databaseContentDump(d.filePath("Lernox.store")), content);
        EXPECT_EQ(finishPendingRestore(storeDir), QString()) << "the next start has nothing in its way";
    }
    EXPECT_EQ(StudyStore::open(storeDir)->questionCount(), 6);
}

TEST_F(BackupTest, AHalfStagedRestoreIsDroppedAtStart)
{
    // A staging with no READY marker counts as unfinished and is deleted at the next start,
    // leaving the live store as it was.
    QDir(storeDir).mkpath("Lernox.restore/Lernox.images");
    fixtures::writeAll(QDir(storeDir).filePath("Lernox.restore/Lernox.store"), "partial");
    const QByteArray content = databaseContentDump(store->databasePath());
    EXPECT_EQ(finishPendingRestore(storeDir), QString());
    EXPECT_FALSE(QFileInfo::exists(QDir(storeDir).filePath("Lernox.restore")));
    EXPECT_EQ(databaseContentDump(store->databasePath()), content);
}

// Every bad file is refused with a message, and the library is exactly as before.
TEST_F(BackupTest, BadBackupsAreRefusedAndChangeNothing)
{
    const QString good = dir.filePath("good.lernox-backup");
    writeBackupFile(storeDir, good, noProgress());
    const QList<RawEntry> entries = entriesOf(good);
    const QByteArray goodBytes = readAll(good);

    // Each helper starts from a copy of the good entries, so every case differs from a valid
    // backup in one way only.
    auto withManifest = [&](auto edit) {
        QList<RawEntry> e = entries;
        for (RawEntry &r : e)
            if (r.name == "manifest.json") {
                QJsonObject o = QJsonDocument::fromJson(r.bytes).object();
                edit(o);
                r.bytes = QJsonDocument(o).toJson();
            }
        return e;
    };
    auto tamperedImage = [&] {
        QList<RawEntry> e = entries;
        for (RawEntry &r : e)
            if (r.name.startsWith("images/")) {
                // Images are 3000 bytes, so index 100 is in range. XOR with a non-zero value
                // always changes the byte, and only the first image is edited.
                r.bytes[100] = char(r.bytes[100] ^ 0x5a);
                break;
            }
        return e;
    };
    auto plus = [&](RawEntry extra) {
        QList<RawEntry> e = entries;
        e.append(extra);
        return e;
    };
    auto without = [&](const QString &prefix) {
        QList<RawEntry> e;
        bool dropped = false;
        for (const RawEntry &r : entries) {
            // Only the first entry that matches is dropped, so "images/" removes a single image
            // and leaves the rest.
            if (!dropped && r.name.startsWith(prefix)) {
                dropped = true;
                continue;
            }
            e.append(r);
        }
        return e;
    };

    struct Case {
        const char *what;
        std::function<void(const QString &)> make;
        const char *message; // part of the description
    };
    // Each case's message is matched as a substring, ignoring case, against the error description.
    const QList<Case> cases{
        {"truncated", [&](const QString &p) { fixtures::writeAll(p, goodBytes.left(goodBytes.size() - 200)); },
         "damaged"},
        {"cut in half", [&](const QString &p) { fixtures::writeAll(p, goodBytes.left(goodBytes.size() / 2)); },
         "damaged"},
        {"not a zip", [&](const QString &p) { fixtures::writeAll(p, "just some text"); }, "damaged"},
        {"empty", [&](const QString &p) { fixtures::writeAll(p, ""); }, "damaged"},
        {"tampered image", [&](const QString &p) { writeRawZip(p, tamperedImage()); }, "checksum"},
        {"newer schema",
         [&](const QString &p) { writeRawZip(p, withManifest([](QJsonObject &o) { o["userVersion"] = 99; })); },
         "newer version"},
        {"newer format",
         [&](const QString &p) { writeRawZip(p, withManifest([](QJsonObject &o) { o["formatVersion"] = 7; })); },
         "newer version"},
        {"no manifest", [&](const QString &p) { writeRawZip(p, without("manifest.json")); }, "no manifest"},
        {"image missing", [&](const QString &p) { writeRawZip(p, without("images/")); }, "missing"},
        {"entry not in manifest",
         [&](const QString &p) {
             writeRawZip(p, plus({"images/extra.png", "x"}));
         },
         "does not list"},
        {"parent path",
         [&](const QString &p) {
             writeRawZip(p, plus({"../evil.png", "x"}));
         },
         "unsafe name"},
        {"absolute path",
         [&](const QString &p) {
             writeRawZip(p, plus({"/tmp/evil.png", "x"}));
         },
         "unsafe name"},
        {"backslash path",
         [&](const QString &p) {
             writeRawZip(p, plus({"images\\..\\evil", "x"}));
         },
         "unsafe name"},
        {"symlink",
         [&](const QString &p) {
             writeRawZip(p, plus({"images/link.png", "/etc/passwd", true, 0120777}));
         },
         "link"},
        {"zip bomb",
         [&](const QString &p) {
             // 64 MiB of zero bytes deflates to a small entry, so only the size it expands to can
             // reveal the problem.
             writeRawZip(p, plus({"images/bomb.png", QByteArray(64 << 20, '\0')}));
         },
         "expands"},
        {"manifest not JSON",
         [&](const QString &p) {
             QList<RawEntry> e = entries;
             for (RawEntry &r : e)
                 if (r.name == "manifest.json")
                     r.bytes = "{not json";
             writeRawZip(p, e);
         },
         "manifest"},
    };
    const QByteArray content = databaseContentDump(store->databasePath());
    const QByteArray images = imageBytesOf(*store);
    // After each refusal: no staging folder may be left, the next start must have nothing to do,
    // and both the database and the images must be unchanged.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const QString bad = dir.filePath(QString("bad-%1.lernox-backup").arg(c.what).replace(' ', '-'));
        c.make(bad);
        try {
            stageRestore(bad, storeDir, noProgress());
            ADD_FAILURE() << "accepted";
        } catch (const PortabilityError &e) {
            EXPECT_TRUE(e.description().contains(QLatin1String(c.message), Qt::CaseInsensitive))
                << e.description().toStdString();
        }
        EXPECT_FALSE(QFileInfo::exists(QDir(storeDir).filePath("Lernox.restore")));
        EXPECT_EQ(finishPendingRestore(storeDir), QString());
        EXPECT_EQ(databaseContentDump(store->databasePath()), content);
        EXPECT_EQ(imageBytesOf(*store), images);
    }
}

// A case counts as refused if either opening the reader or reading any entry throws
// PortabilityError. Reads are capped at 64 MiB.
TEST(ZipReaderLimits, DirectoryChecksHappenBeforeAnyRead)
{
    QTemporaryDir dir;
    struct Case {
        const char *what;
        QList<RawEntry> entries;
        ZipLimits limits;
        bool accepted;
    };
    ZipLimits fewEntries;
    fewEntries.maxEntries = 2;
    ZipLimits smallTotal;
    // The two 600-byte entries add up to 1200 bytes, above this 1000-byte limit.
    smallTotal.maxTotalBytes = 1000;
    ZipLimits shortNames;
    // "abcdefghijk" has 11 characters, above this limit of 8.
    shortNames.maxNameLength = 8;
    const QList<Case> cases{
        {"plain", {{"a.txt", "hello"}, {"images/b.png", "x"}}, {}, true},
        {"too many entries", {{"a", "1"}, {"b", "2"}, {"c", "3"}}, fewEntries, false},
        {"too many bytes", {{"a", QByteArray(600, 'a')}, {"b", QByteArray(600, 'b')}}, smallTotal, false},
        {"long name", {{"abcdefghijk", "1"}}, shortNames, false},
        {"dot part", {{"images/./a", "1"}}, {}, false},
        {"empty part", {{"images//a", "1"}}, {}, false},
        {"folder entry", {{"images/", ""}}, {}, false},
        {"stored large entry is fine", {{"big.png", QByteArray(3 << 20, 'z'), false}}, {}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const QString path = dir.filePath("z.zip");
        writeRawZip(path, c.entries);
        bool accepted = true;
        try {
            ZipReader reader(path, c.limits);
            for (const ZipEntry &e : reader.entries())
                reader.read(e, 64 << 20);
        } catch (const PortabilityError &) {
            accepted = false;
        }
        EXPECT_EQ(accepted, c.accepted);
    }
}

TEST(ZipNames, OnlyPlainRelativePathsAreSafe)
{
    // A name is safe only if it is non-empty, relative, and split by forward slashes into plain
    // parts, with no backslash, colon or control character. A name of 300 characters is also
    // refused.
    const QList<QPair<QString, bool>> cases{
        {"manifest.json", true},
        {"images/a-b_c.png", true},
        {"", false},
        {"/abs", false},
        {"../up", false},
        {"images/../../x", false},
        {"a/./b", false},
        {"a//b", false},
        {"a\\b", false},
        {"c:x", false},
        {"tab\there", false},
        {QString("nul") + QChar(0), false},
        {QString("bell") + QChar(7), false},
        {QString(300, 'a'), false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(isSafeEntryName(c.first), c.second) << c.first.toStdString();
}

TEST_F(BackupTest, CancellingABackupLeavesNoFile)
{
    const QString out = dir.filePath("cancelled.lernox-backup");
    Progress progress;
    // The progress is cancelled before the call, so the backup must throw Cancelled and leave no
    // file whose name starts with "cancelled".
    progress.cancel();
    EXPECT_THROW(writeBackupFile(storeDir, out, progress), Cancelled);
    EXPECT_FALSE(QFileInfo::exists(out));
    EXPECT_TRUE(QDir(dir.path()).entryList({"cancelled*"}, QDir::Files | QDir::Hidden).isEmpty());
    EXPECT_TRUE(QDir(storeDir).entryList({".backup-*"}, QDir::Dirs | QDir::Hidden).isEmpty());
}

TEST_F(BackupTest, CancellingARestoreLeavesTheLibraryAlone)
{
    const QString backup = dir.filePath("b.lernox-backup");
    writeBackupFile(storeDir, backup, noProgress());
    Progress progress;
    progress.cancel();
    // A restore cancelled the same way must not leave a staging folder.
    EXPECT_THROW(stageRestore(backup, storeDir, progress), Cancelled);
    EXPECT_FALSE(QFileInfo::exists(QDir(storeDir).filePath("Lernox.restore")));
}

TEST_F(BackupTest, DailyBackupOncePerDayRestorableAndRotated)
{
    const QDate day(2026, 12, 14);
    // The daily backup is a folder named after the ISO date. A second run on the same day returns
    // an empty string and adds nothing.
    const QString first = runDailyBackup(storeDir, day);
    ASSERT_FALSE(first.isEmpty());
    EXPECT_EQ(QFileInfo(first).fileName(), "2026-12-14");
    EXPECT_EQ(runDailyBackup(storeDir, day), QString()) << "one a day";
    // The images are the store's own files, linked rather than copied.
    struct stat a, b;
    const QString image = QDir(store->imagesPath()).entryList(QDir::Files).first();
    ASSERT_EQ(::stat(QFile::encodeName(QDir(store->imagesPath()).filePath(image)).constData(), &a), 0);
    ASSERT_EQ(::stat(QFile::encodeName(first + "/images/" + image).constData(), &b), 0);
    // Equal inode numbers show the backup image is a hard link to the store's file.
    EXPECT_EQ(a.st_ino, b.st_ino);

    // A backup folder restores like a file.
    const QString target = dir.filePath("from-folder");
    // A folder backup is restored by passing the path of its manifest.json.
    stageRestore(first + "/manifest.json", target, noProgress());
    finishPendingRestore(target);
    EXPECT_EQ(databaseContentDump(QDir(target).filePath("Lernox.store")), databaseContentDump(store->databasePath()));

    // Six more weeks: 7 daily and 4 weekly remain, and folders that are not ours stay.
    QDir(storeDir).mkpath("Lernox.backups/my-notes");
    // 45 more days brings the last backup to 2027-01-28, a Thursday. The daily seven are 01-22 to
    // 01-28. Then comes the newest day of each earlier Monday-based week: 01-17, 01-10, 01-03 and
    // 2026-12-27. That makes 11 in all; the foreign "my-notes" folder is never removed.
    for (int i = 1; i <= 45; ++i)
        runDailyBackup(storeDir, day.addDays(i));
    QStringList left = QDir(QDir(storeDir).filePath("Lernox.backups")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    EXPECT_TRUE(left.contains("my-notes"));
    left.removeAll("my-notes");
    EXPECT_EQ(left.size(), 11) << left.join(' ').toStdString();
    for (const char *kept : {"2027-01-28", "2027-01-22", "2027-01-17", "2027-01-10", "2027-01-03", "2026-12-27"})
        EXPECT_TRUE(left.contains(kept)) << kept;
}

// The kept days come back newest first.
TEST(BackupRotation, SevenDailyAndFourWeekly)
{
    struct Case {
        const char *what;
        QList<QDate> days;
        QList<QDate> keep;
    };
    const QDate mon(2026, 11, 30); // a Monday
    QList<QDate> month;
    for (int i = 0; i < 31; ++i)
        month.append(mon.addDays(-i));
    const QList<Case> cases{
        {"none", {}, {}},
        {"fewer than seven", {mon, mon.addDays(-1)}, {mon, mon.addDays(-1)}},
        {"a month of days",
         month,
         {mon, mon.addDays(-1), mon.addDays(-2), mon.addDays(-3), mon.addDays(-4), mon.addDays(-5), mon.addDays(-6),
          // then the newest day of each of the four weeks before the weeks those seven touch
          mon.addDays(-8), mon.addDays(-15), mon.addDays(-22), mon.addDays(-29)}},
        {"gaps of weeks",
         {mon, mon.addDays(-30), mon.addDays(-60), mon.addDays(-90), mon.addDays(-120), mon.addDays(-150)},
         {mon, mon.addDays(-30), mon.addDays(-60), mon.addDays(-90), mon.addDays(-120), mon.addDays(-150)}},
        {"duplicates", {mon, mon}, {mon}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(backupsToKeep(c.days), c.keep);
    }
}

TEST_F(BackupTest, AStoreOlderThanTheAppIsBackedUpBeforeItIsMigrated)
{
    const QByteArray content = databaseContentDump(store->databasePath());
    // At the current version there is nothing to do and the result is empty. A store one version
    // behind the app gets a backup folder under the before-migration prefix. A folder with no
    // store also gives an empty result.
    EXPECT_EQ(backupBeforeMigration(storeDir, StudyStore::userVersion), QString()) << "current: nothing to do";
    const QString made = backupBeforeMigration(storeDir, StudyStore::userVersion + 1);
    ASSERT_FALSE(made.isEmpty());
    EXPECT_TRUE(QFileInfo(made).fileName().startsWith("before-migration-1-"));
    EXPECT_EQ(databaseContentDump(made + "/Lernox.store"), content);
    EXPECT_EQ(backupBeforeMigration(dir.filePath("no-store-here"), 5), QString());
}

TEST_F(BackupTest, SnapshotWhileTheStoreKeepsWritingIsConsistent)
{
    // The store writes on this thread while another thread backs up: every backup
    // is a sound database whose images are all there.
    std::atomic<bool> done{false};
    QStringList failures;
    // The worker adds to failures from its own thread; the list is read only after join. Each
    // backup is unpacked again with extractBackup to prove it holds a sound database and all of
    // its images.
    std::thread worker([&] {
        for (int i = 0; i < 5; ++i) {
            const QString out = dir.filePath(QString("live-%1.lernox-backup").arg(i));
            try {
                writeBackupFile(storeDir, out, noProgress());
                QTemporaryDir check;
                extractBackup(out, check.filePath("x"), noProgress());
            } catch (const PortabilityError &e) {
                failures.append(e.description());
            }
        }
        done = true;
    });
    int n = 0;
    while (!done) {
        auto *q = new QuestionRecord(fixtures::imageBytes(1000 + n), "live", 1, 3, "", "", "");
        store->insert(q);
        store->save();
        // Every third new question is removed again, so backups see deletes as well as inserts.
        if (n % 3 == 0)
            store->remove(q);
        store->save();
        ++n;
    }
    worker.join();
    EXPECT_TRUE(failures.isEmpty()) << failures.join('\n').toStdString();
}

} // namespace
