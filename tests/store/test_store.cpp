/*
 * Exercises StudyStore against a temporary folder. Most tests insert records, call save, then open
 * the folder again, so they check what was written to disk rather than the objects held in memory.
 * Other tests cover images kept as separate files under imagesPath and read only when asked for,
 * the removal of orphan image files at open, and edits and removals that are saved without an
 * explicit call. The rest check that open failures throw StoreError and leave the existing file
 * untouched, and that a failed save keeps its changes pending until a later save succeeds.
 */
#include "store/PracticeAttempt.h"
#include "store/QuestionRecord.h"
#include "store/StudyStore.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Returns an empty array when the file cannot be opened, so a missing file reads the same before
// and after an open attempt.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A failed ASSERT here returns only from this helper; the calling test keeps running.
void writeAll(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// Hidden files are listed too, so dot-files in the images folder count as leftovers.
QStringList imageFiles(const StudyStore &store)
{
    return QDir(store.imagesPath()).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

// A null QByteArray maps to no image at all; every question gets a duration of 30 seconds.
QuestionRecord *newQuestion(const QByteArray &image, const QString &note = QString(), int trouble = 0)
{
    return new QuestionRecord(image.isNull() ? std::nullopt : std::optional<QByteArray>(image), note, trouble, 30, "",
                              "", "");
}

} // namespace

// dir is declared before store, so the folder exists when store is initialised from dir.path() and
// outlives the store on destruction; swapping the two members breaks both.
class StoreTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    std::unique_ptr<StudyStore> reopen()
    {
        // The old store is closed before the new one opens on the same folder, so each open reads
        // only what was saved.
        store.reset();
        store = StudyStore::open(dir.path());
        return nullptr;
    }
    std::unique_ptr<StudyStore> store = StudyStore::open(dir.path());
};

TEST_F(StoreTest, EveryFieldSurvivesReopen)
{
    auto *q = newQuestion("PNGDATA", "a note", 2);
    q->setExtractedQuestion("Solve 3x + 5 = 20");
    q->setTopic("Algebra");
    q->setSubtopic("Linear equations");
    q->setDifficulty(4);
    q->setDurationSeconds(75.25);
    q->setSourceURL("https://example.org/paper");
    q->setSessionContext("Mock exam");
    q->setTags({"linear", "équation", "✓"});
    q->setEmbedding(QList<double>{0.1, -0.25, 3e-7});
    q->setAttemptCount(3);
    q->setSuccessCount(2);
    // A time with a non-zero millisecond part checks that stored times keep their milliseconds.
    const QDateTime reviewed = QDateTime::fromMSecsSinceEpoch(1700000000123, Qt::UTC);
    q->setLastReviewedAt(reviewed);
    q->setAiStatus("complete");
    q->setGlobalQuestionID("bank-42");
    const QUuid id = q->id();
    const QDateTime created = q->createdAt();
    store->insert(q);
    auto *a = new PracticeAttempt(id, 12.5, 1, reviewed);
    const QUuid attemptID = a->id();
    store->insert(a);
    store->save();
    // From here on, every read goes through the reopened store, so each value below was loaded
    // from disk.
    reopen();

    ASSERT_EQ(store->questionCount(), 1);
    QuestionRecord *r = store->question(id);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->createdAt(), created);
    EXPECT_EQ(r->note(), "a note");
    EXPECT_EQ(r->extractedQuestion(), "Solve 3x + 5 = 20");
    EXPECT_EQ(r->topic(), "Algebra");
    EXPECT_EQ(r->subtopic(), "Linear equations");
    EXPECT_EQ(r->difficulty(), 4);
    EXPECT_EQ(r->trouble(), 2);
    EXPECT_EQ(r->durationSeconds(), 75.25);
    EXPECT_EQ(r->sourceURL(), "https://example.org/paper");
    EXPECT_EQ(r->sessionContext(), "Mock exam");
    EXPECT_EQ(r->tags(), (QStringList{"linear", "équation", "✓"}));
    EXPECT_EQ(r->embedding(), (QList<double>{0.1, -0.25, 3e-7}));
    EXPECT_EQ(r->attemptCount(), 3);
    EXPECT_EQ(r->successCount(), 2);
    EXPECT_EQ(r->lastReviewedAt(), reviewed);
    EXPECT_EQ(r->aiStatus(), "complete");
    EXPECT_EQ(r->globalQuestionID(), "bank-42");
    EXPECT_EQ(r->imageData(), QByteArray("PNGDATA"));
    ASSERT_EQ(store->attemptCount(), 1);
    PracticeAttempt *back = store->attempts().first();
    EXPECT_EQ(back->id(), attemptID);
    EXPECT_EQ(back->questionID(), id);
    EXPECT_EQ(back->durationSeconds(), 12.5);
    EXPECT_EQ(back->trouble(), 1);
    EXPECT_EQ(back->createdAt(), reviewed);

    // Changing other fields of a record whose embedding was never read keeps
    // the embedding; clearing it removes it.
    store->question(id)->setNote("changed");
    store->save();
    reopen();
    EXPECT_EQ(store->question(id)->embedding(), (QList<double>{0.1, -0.25, 3e-7}));
    // Setting nullopt clears the embedding, and after a save and reopen no embedding bytes remain.
    store->question(id)->setEmbedding(std::nullopt);
    store->save();
    reopen();
    EXPECT_FALSE(store->question(id)->embeddingData().has_value());

    // Absent optionals stay absent.
    auto *bare = newQuestion(QByteArray());
    const QUuid bareID = bare->id();
    store->insert(bare);
    store->save();
    reopen();
    // A question inserted without an image stays without one after the reload, and no image file
    // is expected for it.
    EXPECT_FALSE(store->question(bareID)->hasImage());
    EXPECT_FALSE(store->question(bareID)->imageData().has_value());
    EXPECT_FALSE(store->question(bareID)->embeddingData().has_value());
    EXPECT_FALSE(store->question(bareID)->lastReviewedAt().has_value());
}

TEST_F(StoreTest, FetchOrders)
{
    const QDateTime base = QDateTime::fromMSecsSinceEpoch(1700000000000, Qt::UTC);
    QList<QUuid> ids;
    // The insertion order differs from the time order, so the checks below prove that sorting uses
    // createdAt and not insertion order.
    for (int offset : {2, 0, 3, 1}) {
        auto *q = newQuestion(QByteArray());
        q->setCreatedAt(base.addSecs(offset));
        ids.append(q->id());
        store->insert(q);
        store->insert(new PracticeAttempt(q->id(), 1, 0, base.addSecs(offset)));
    }
    auto check = [&] {
        QList<QUuid> newest;
        for (auto *q : store->questions(StudyStore::Order::NewestFirst))
            newest.append(q->id());
        // Newest first: offset 3 is ids[2], then 2 is ids[0], 1 is ids[3] and 0 is ids[1]; the
        // attempts, oldest first, come in the reverse order.
        EXPECT_EQ(newest, (QList<QUuid>{ids[2], ids[0], ids[3], ids[1]}));
        QList<QUuid> oldestAttempts;
        for (auto *a : store->attempts(StudyStore::Order::OldestFirst))
            oldestAttempts.append(a->questionID());
        EXPECT_EQ(oldestAttempts, (QList<QUuid>{ids[1], ids[3], ids[0], ids[2]}));
    };
    // The same orders must hold both for the objects held in memory and for the ones loaded after
    // the reopen.
    check();
    store->save();
    reopen();
    check();
}

TEST_F(StoreTest, ImagesAreReadLazilyFromTheirFiles)
{
    auto *q = newQuestion("first image");
    const QUuid id = q->id();
    store->insert(q);
    store->save();
    reopen();
    // One question with an image gives exactly one file.
    const QStringList files = imageFiles(*store);
    ASSERT_EQ(files.size(), 1);
    // Nothing was read at open: changing the file shows through.
    writeAll(QDir(store->imagesPath()).filePath(files.first()), "changed on disk");
    EXPECT_EQ(store->question(id)->imageData(), QByteArray("changed on disk"));
}

TEST_F(StoreTest, ReplacingAnImageKeepsOneFile)
{
    auto *q = newQuestion("one");
    const QUuid id = q->id();
    store->insert(q);
    store->save();
    // The new bytes can be read at once, before any save.
    q->setImageData(QByteArray("two"));
    EXPECT_EQ(q->imageData(), QByteArray("two"));
    store->save();
    // The new image replaces the old file rather than adding a second one.
    EXPECT_EQ(imageFiles(*store).size(), 1);
    q->setImageData(std::nullopt);
    store->save();
    // Clearing the image removes its file, and the reopen confirms that no image reference
    // remains.
    EXPECT_TRUE(imageFiles(*store).isEmpty());
    reopen();
    EXPECT_FALSE(store->question(id)->hasImage());
}

TEST_F(StoreTest, DeletingAQuestionLeavesItsAttemptsAndIsSavedAutomatically)
{
    auto *q = newQuestion("img");
    const QUuid id = q->id();
    store->insert(q);
    store->insert(new PracticeAttempt(id, 5, 3, QDateTime::currentDateTimeUtc()));
    store->save();

    QSignalSpy changed(store.get(), &StudyStore::questionsChanged);
    // Removing a question emits questionsChanged once, and its attempts are left in place.
    store->remove(q);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(store->question(id), nullptr);
    EXPECT_EQ(store->attemptCount(), 1);
    // QTRY runs the event loop while it polls, so an automatic save has up to five seconds to
    // clear the pending changes.
    QTRY_VERIFY_WITH_TIMEOUT(!store->hasChanges(), 5000);

    // Another connection sees the deletion without any explicit save.
    auto other = StudyStore::open(dir.path());
    EXPECT_EQ(other->questionCount(), 0);
    EXPECT_EQ(other->attemptCount(), 1);
    EXPECT_TRUE(imageFiles(*other).isEmpty());
}

TEST_F(StoreTest, FieldChangesAreSavedAutomatically)
{
    auto *q = newQuestion(QByteArray());
    store->insert(q);
    store->save();
    q->setNote("edited later");
    // An edit made through a setter marks the store changed at once, and the automatic save clears
    // that mark later.
    EXPECT_TRUE(store->hasChanges());
    QTRY_VERIFY_WITH_TIMEOUT(!store->hasChanges(), 5000);
    const QUuid id = q->id();
    reopen();
    EXPECT_EQ(store->question(id)->note(), "edited later");
}

TEST_F(StoreTest, OrphanImageFilesAreRemovedAtOpen)
{
    auto *q = newQuestion("kept");
    store->insert(q);
    store->save();
    // Neither file belongs to a row; the one ending in .tmp looks like an interrupted write.
    writeAll(QDir(store->imagesPath()).filePath("stray.png"), "x");
    writeAll(QDir(store->imagesPath()).filePath("half-written.png.tmp"), "x");
    reopen();
    // Both strays are gone, while the question's own file remains and can still be read.
    EXPECT_EQ(imageFiles(*store).size(), 1);
    EXPECT_EQ(store->questions().first()->imageData(), QByteArray("kept"));
}

TEST(StoreOpen, CreatesSchemaVersionAndWal)
{
    QTemporaryDir dir;
    {
        auto store = StudyStore::open(dir.path());
    }
    QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "inspect");
    // The store keeps its database as Lernox.store inside the folder passed to open.
    db.setDatabaseName(dir.filePath("Lernox.store"));
    ASSERT_TRUE(db.open());
    {
        QSqlQuery q(db);
        // The schema version is kept as text in a meta table, and the journal mode must be WAL.
        ASSERT_TRUE(q.exec("SELECT value FROM meta WHERE key='schemaVersion'") && q.next());
        EXPECT_EQ(q.value(0).toString(), "1.0.0");
        ASSERT_TRUE(q.exec("PRAGMA journal_mode") && q.next());
        EXPECT_EQ(q.value(0).toString(), "wal");
        ASSERT_TRUE(q.exec("SELECT name FROM sqlite_master WHERE type='table' AND name<>'meta' ORDER BY name"));
        QStringList tables;
        while (q.next())
            tables << q.value(0).toString();
        EXPECT_EQ(tables, (QStringList{"PracticeAttempt", "QuestionRecord", "QuestionRecordEmbedding"}));
    }
    // The query scope has ended and the handle is cleared before removeDatabase, since Qt expects
    // no live object to use the connection when it is removed.
    db.close();
    db = QSqlDatabase();
    QSqlDatabase::removeDatabase("inspect");
}

// A store that cannot be opened reports why and leaves the file exactly as it was.
TEST(StoreOpen, FailuresKeepTheFileUntouched)
{
    struct Case {
        const char *name;
        // prepare sets up the bad state in the given folder and returns the path to pass to open.
        std::function<QString(const QString &dir)> prepare; // returns the folder to open
    };
    const Case cases[] = {
        {"garbage file",
         [](const QString &d) {
             writeAll(d + "/Lernox.store", QByteArray(4096, 'z'));
             return d;
         }},
        {"damaged sqlite file",
         [](const QString &d) {
             // The 16-byte header, with its terminating NUL, matches a real SQLite file, but the
             // pages that follow are invalid.
             QByteArray bytes("SQLite format 3", 16);
             bytes.append(QByteArray(8192, '\x7f'));
             writeAll(d + "/Lernox.store", bytes);
             return d;
         }},
        {"store path is a folder",
         [](const QString &d) {
             QDir(d).mkpath("Lernox.store");
             return d;
         }},
        {"data folder cannot be created",
         [](const QString &d) {
             // A plain file stands where a parent folder is needed, so the data folder cannot be
             // created.
             writeAll(d + "/not-a-folder", "file");
             return d + "/not-a-folder/Lernox";
         }},
    };
    for (const Case &c : cases) {
        QTemporaryDir dir;
        const QString target = c.prepare(dir.path());
        // Where no readable file exists, the before and after reads are both empty, so the
        // comparison still holds.
        const QByteArray before = readAll(dir.path() + "/Lernox.store");
        try {
            auto store = StudyStore::open(target);
            // ADD_FAILURE does not stop the test, so every case runs even if one of them opens.
            ADD_FAILURE() << c.name << ": opened";
        } catch (const StoreError &e) {
            EXPECT_FALSE(e.description().isEmpty()) << c.name;
        }
        EXPECT_EQ(readAll(dir.path() + "/Lernox.store"), before) << c.name;
    }
}

TEST(StoreOpen, RefusesANewerSchema)
{
    QTemporaryDir dir;
    {
        auto store = StudyStore::open(dir.path());
    }
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "bump");
        db.setDatabaseName(dir.filePath("Lernox.store"));
        ASSERT_TRUE(db.open());
        // The version is raised directly through SQLite, bypassing the store, to look like a file
        // written by a newer schema.
        QSqlQuery(db).exec("PRAGMA user_version=99");
        db.close();
    }
    // The connection is removed only after its QSqlDatabase has gone out of scope at the block's
    // end.
    QSqlDatabase::removeDatabase("bump");
    try {
        auto store = StudyStore::open(dir.path());
        FAIL() << "opened";
    } catch (const StoreError &e) {
        // The reason must say the file is newer, not merely that opening failed.
        EXPECT_TRUE(e.description().contains("newer")) << e.what();
    }
}

TEST(StoreSave, FailedSaveKeepsChangesPending)
{
    QTemporaryDir dir;
    auto store = StudyStore::open(dir.path());
    // The images folder replaced by a file makes writing the image fail.
    QDir(store->imagesPath()).removeRecursively();
    // A regular file at the images path blocks the image write during save.
    writeAll(store->imagesPath(), "blocker");
    auto *q = newQuestion("img");
    const QUuid id = q->id();
    store->insert(q);
    EXPECT_THROW(store->save(), StoreError);
    // The failed save leaves the insert pending, so nothing is lost in memory.
    EXPECT_TRUE(store->hasChanges());
    QFile::remove(store->imagesPath());
    // The path is absolute, so mkpath creates it wherever the QDir points.
    QDir(dir.path()).mkpath(store->imagesPath());
    store->save();
    EXPECT_FALSE(store->hasChanges());
    store.reset();
    store = StudyStore::open(dir.path());
    ASSERT_NE(store->question(id), nullptr);
    EXPECT_EQ(store->question(id)->imageData(), QByteArray("img"));
}

// A full disk fails the save with a readable reason, keeps what was saved
// before, and the pending question is saved once there is room again.
TEST(StoreSave, FullDiskLosesNothing)
{
    QTemporaryDir dir;
    const QString mountPoint = dir.filePath("tiny");
    QDir().mkpath(mountPoint);
    // Mounting needs privileges, so the test is skipped rather than failed where the mount is
    // refused.
    if (QProcess::execute("mount", {"-t", "tmpfs", "-o", "size=768k", "tmpfs", mountPoint}) != 0)
        GTEST_SKIP() << "needs permission to mount a small tmpfs";
    struct Unmount {
        QString path;
        // A lazy unmount in a destructor runs even when an ASSERT returns early from the test.
        ~Unmount() { QProcess::execute("umount", {"-l", path}); }
    } unmount{mountPoint};

    QList<QUuid> saved;
    QUuid pending;
    QString reason;
    {
        auto store = StudyStore::open(mountPoint);
        // Each image is 150 KiB, or 153600 bytes, against a 768 KiB, or 786432-byte, tmpfs, so
        // about five fit before database overhead and twenty attempts are sure to fill the disk;
        // the loop stops at the first failure.
        for (int i = 0; i < 20 && reason.isEmpty(); ++i) {
            auto *q = newQuestion(QByteArray(150 * 1024, char('a' + i)), QString::number(i));
            store->insert(q);
            try {
                store->save();
                saved.append(q->id());
            } catch (const StoreError &e) {
                reason = e.description();
                pending = q->id();
            }
        }
        ASSERT_FALSE(reason.isEmpty()) << "the disk never filled up";
        EXPECT_TRUE(reason.contains("space", Qt::CaseInsensitive) || reason.contains("full", Qt::CaseInsensitive))
            << reason.toStdString();
        EXPECT_TRUE(store->hasChanges());
        // Growing the mount to 8 MiB makes room, so the save below must write the question that
        // was left pending.
        ASSERT_EQ(QProcess::execute("mount", {"-o", "remount,size=8m", mountPoint}), 0);
        store->save();
    }
    // A fresh open after the first store is gone confirms that earlier saves survived the failure
    // and the pending question was saved once there was room.
    auto store = StudyStore::open(mountPoint);
    for (const QUuid &id : saved) {
        ASSERT_NE(store->question(id), nullptr);
        EXPECT_EQ(store->question(id)->imageData()->size(), 150 * 1024);
    }
    ASSERT_NE(store->question(pending), nullptr);
    EXPECT_EQ(store->question(pending)->imageData()->size(), 150 * 1024);
}
