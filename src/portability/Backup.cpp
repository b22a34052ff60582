/*
 * Makes, checks, rotates and restores backups of the study store. collect takes a database
 * snapshot and hard-links (or copies) the images it names into a work folder, then hashes every
 * file into a manifest. writeBackupFile packs that set into a zip and reads it back before
 * committing, while runDailyBackup and backupBeforeMigration keep it as a folder under the backups
 * folder. extractBackup reads either form through a Source and checks sizes, checksums and the
 * database itself. A restore is split in two: stageRestore extracts into Lernox.restore and writes
 * a READY marker, and finishPendingRestore acts only once that marker is readable, swapping the
 * staged items into the store.
 */
#include "Backup.h"

#include "Sqlite.h"
#include "Zip.h"
#include "store/StudyStore.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QSet>
#include <QTemporaryDir>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lernox::portability {

namespace {

// Upper bound for a manifest, 64 MiB (67,108,864 bytes), applied when it is read from a zip or a
// folder and again in fromJson.
constexpr qint64 maxManifestBytes = 64LL * 1024 * 1024;
const QString kStoreEntry = QStringLiteral("Lernox.store");
const QString kImagesPrefix = QStringLiteral("images/");
const QString kRestoreFolder = QStringLiteral("Lernox.restore");
// The marker is the commit point of a staged restore: without it finishPendingRestore throws the
// staged copy away, and its contents name the folder the replaced library goes to.
const QString kReadyMarker = QStringLiteral("READY");

QString storeFile()
{
    return QString::fromLatin1(StudyStore::databaseFileName);
}
QString imagesFolder()
{
    return QString::fromLatin1(StudyStore::imagesFolderName);
}

// Works on folders as well as files, so renames and new entries can be made durable by syncing the
// parent. A path that cannot be opened is skipped without an error.
void fsyncPath(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

void renameOrThrow(const QString &from, const QString &to)
{
    // POSIX rename replaces an existing file target in one step but fails across file systems and
    // onto a non-empty folder; the message carries strerror's text.
    if (::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0)
        throw PortabilityError(
            QStringLiteral("%1 cannot be moved to %2: %3").arg(from, to, QString::fromLocal8Bit(strerror(errno))));
}

// Incremental SHA-256 through OpenSSL (uses the CPU's SHA instructions where there are any).
class Sha256 {
public:
    // Each instance owns one digest context, freed in the destructor.
    Sha256() : m_ctx(EVP_MD_CTX_new()) { EVP_DigestInit_ex(m_ctx, EVP_sha256(), nullptr); }
    ~Sha256() { EVP_MD_CTX_free(m_ctx); }
    void add(const char *data, qint64 n) { EVP_DigestUpdate(m_ctx, data, size_t(n)); }
    // Finalizes the context, so an instance yields one digest; for SHA-256 that is 32 bytes, which
    // toHex turns into 64 lowercase hex characters, the form fromJson insists on.
    QByteArray hex()
    {
        unsigned char out[EVP_MAX_MD_SIZE];
        unsigned int len = 0;
        EVP_DigestFinal_ex(m_ctx, out, &len);
        return QByteArray(reinterpret_cast<const char *>(out), int(len)).toHex();
    }

private:
    EVP_MD_CTX *m_ctx;
};

// The store keeps its images in Lernox.images/<name>.
QString imageFolderPath(const QString &name)
{
    return imagesFolder() + QLatin1Char('/') + name;
}

// Image file names as the store makes them: no folders, no dot files.
bool isImageFileName(const QString &name)
{
    // Accepts 1 to 200 characters of ASCII letters, digits, '-', '.' and '_', not starting with
    // '.'. With no '/' allowed, "../x" fails, and "é.png" fails because its code is 128 or more.
    if (name.isEmpty() || name.size() > 200 || name.startsWith(QLatin1Char('.')))
        return false;
    for (const QChar c : name)
        if (!(c.isLetterOrNumber() && c.unicode() < 128) && c != QLatin1Char('-') && c != QLatin1Char('.') &&
            c != QLatin1Char('_'))
            return false;
    return true;
}

QStringList imageFilesOf(const QString &databasePath)
{
    SqliteDb db(databasePath, SqliteDb::Mode::ReadOnly);
    // The same file may be named by several questions, so the list can hold duplicates; collect
    // removes them.
    SqliteStatement s(db, QStringLiteral("SELECT imageFile FROM QuestionRecord WHERE imageFile IS NOT NULL"));
    QStringList out;
    while (s.step())
        out.append(s.text(0));
    return out;
}

// Hard link, or a copy where links are not possible (another file system).
void linkOrCopy(const QString &from, const QString &to)
{
    // A hard link costs no copy and keeps the file even if the store later deletes its own name.
    // POSIX link also fails when the target exists.
    if (::link(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0)
        return;
    // Any failure here is taken by collect as a sign that the image has gone from the store.
    if (!QFile::copy(from, to))
        throw PortabilityError(QStringLiteral("%1 cannot be copied.").arg(from));
}

// A consistent set: the snapshot, and the images it names linked beside it. An image
// removed between the two steps (the student deleted a question) means a new snapshot.
struct Collected {
    // Counts, versions and per-entry size and checksum of the snapshot taken in this call.
    BackupManifest manifest;
    // The snapshot comes first, then each image in sorted order; this order is the order of
    // hashing and of the zip.
    QList<QPair<QString, QString>> files; // entry name, path
};

// `passes`: how many times the caller goes over the bytes in all (hashing is one), for the progress total.
Collected collect(const QString &storeDirectory, const QString &work, Progress &progress, int passes)
{
    const QDir store(storeDirectory);
    const QString dbPath = store.filePath(storeFile());
    if (!QFileInfo(dbPath).isFile())
        throw PortabilityError(QStringLiteral("There is no library to back up in %1.").arg(storeDirectory));
    const QDir workDir(work);
    // Made first so every link or copy below has a parent folder.
    workDir.mkpath(QStringLiteral("images"));
    const QString snapshot = workDir.filePath(kStoreEntry);
    QStringList images;
    // Up to four attempts (attempt 0 to 3), each with a fresh snapshot, so the images list always
    // belongs to the snapshot in use.
    for (int attempt = 0;; ++attempt) {
        snapshotDatabase(dbPath, snapshot, progress);
        images = imageFilesOf(snapshot);
        bool complete = true;
        for (const QString &name : std::as_const(images)) {
            progress.check();
            // Checked before the name becomes a path, so a stored name cannot reach outside the
            // images folder.
            if (!isImageFileName(name))
                throw PortabilityError(QStringLiteral("The library names an image that is not one of its own."));
            const QString target = workDir.filePath(kImagesPrefix + name);
            // An image linked on an earlier attempt stays; linking or copying again onto an
            // existing target would fail.
            if (QFileInfo::exists(target))
                continue;
            try {
                linkOrCopy(store.filePath(imageFolderPath(name)), target);
            } catch (const PortabilityError &) {
                // Leaving the loop early sends control back to a new snapshot, which should no
                // longer name a deleted image.
                complete = false;
                break;
            }
        }
        if (complete)
            break;
        // Reached only when the fourth attempt also misses an image.
        if (attempt == 3)
            throw PortabilityError(QStringLiteral("An image of the library cannot be read."));
    }
    Collected c;
    {
        SqliteDb db(snapshot, SqliteDb::Mode::ReadOnly);
        // All counts come from the snapshot, not the live store, so the manifest describes exactly
        // the files that are hashed below.
        c.manifest.userVersion = db.scalar(QStringLiteral("PRAGMA user_version")).toInt();
        c.manifest.schemaVersion =
            db.scalar(QStringLiteral("SELECT value FROM meta WHERE key = 'schemaVersion'")).toString();
        c.manifest.questionCount = db.scalar(QStringLiteral("SELECT count(*) FROM QuestionRecord")).toInt();
        c.manifest.attemptCount = db.scalar(QStringLiteral("SELECT count(*) FROM PracticeAttempt")).toInt();
    }
    c.manifest.createdAt = QDateTime::currentDateTimeUtc();
    c.files.append({kStoreEntry, snapshot});
    // Sorting gives a stable entry order; only names of the last snapshot are listed, so files
    // left from earlier attempts stay out of the set.
    images.sort();
    images.removeDuplicates();
    for (const QString &name : std::as_const(images))
        c.files.append({kImagesPrefix + name, workDir.filePath(kImagesPrefix + name)});
    qint64 total = 0;
    for (const auto &f : std::as_const(c.files))
        total += QFileInfo(f.second).size();
    // Example: a 10 MB snapshot and 30 MB of images with passes 3 give a total of 120 MB, of which
    // the hashing below covers the first 40.
    progress.setTotal(total * passes);
    // Resets whatever the snapshot step counted, so progress starts at zero for the real work.
    progress.setDone(0);
    for (const auto &f : std::as_const(c.files)) {
        ManifestEntry e;
        e.name = f.first;
        e.size = QFileInfo(f.second).size();
        // Hashes the work copy, not the store's file, so the checksum matches what goes into the
        // backup.
        e.sha256 = sha256File(f.second, progress);
        c.manifest.entries.append(e);
    }
    return c;
}

} // namespace

QByteArray sha256File(const QString &path, Progress &progress)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw PortabilityError(QStringLiteral("%1 cannot be read: %2").arg(path, f.errorString()));
    Sha256 hash;
    // Reads in 1 MiB chunks; check runs before each chunk and advance after, so progress moves per
    // chunk.
    QByteArray buffer(1024 * 1024, Qt::Uninitialized);
    for (;;) {
        progress.check();
        const qint64 n = f.read(buffer.data(), buffer.size());
        if (n < 0)
            throw PortabilityError(QStringLiteral("%1 cannot be read: %2").arg(path, f.errorString()));
        // A read of 0 bytes is the end of the file; a negative result is a read error and throws.
        if (n == 0)
            break;
        hash.add(buffer.constData(), n);
        progress.advance(n);
    }
    return hash.hex();
}

QByteArray BackupManifest::toJson() const
{
    QJsonArray list;
    for (const ManifestEntry &e : entries)
        list.append(QJsonObject{{QStringLiteral("name"), e.name},
                                {QStringLiteral("size"), double(e.size)},
                                {QStringLiteral("sha256"), QString::fromLatin1(e.sha256)}});
    QJsonObject o{{QStringLiteral("format"), QStringLiteral("lernox-backup")},
                  {QStringLiteral("formatVersion"), formatVersion},
                  {QStringLiteral("schemaVersion"), schemaVersion},
                  {QStringLiteral("userVersion"), userVersion},
                  {QStringLiteral("createdAt"), formatTimestamp(createdAt)},
                  {QStringLiteral("questionCount"), questionCount},
                  {QStringLiteral("attemptCount"), attemptCount},
                  {QStringLiteral("entries"), list}};
    return QJsonDocument(o).toJson(QJsonDocument::Indented);
}

BackupManifest BackupManifest::fromJson(const QByteArray &json)
{
    const auto bad = [](const QString &why) {
        return PortabilityError(QStringLiteral("The backup's manifest is damaged: %1").arg(why));
    };
    // Checked before parsing, so an oversized manifest is never handed to the JSON parser.
    if (json.size() > maxManifestBytes)
        throw bad(QStringLiteral("it is too large."));
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        throw bad(QStringLiteral("it is not a JSON object."));
    const QJsonObject o = doc.object();
    if (o.value(QStringLiteral("format")).toString() != QLatin1String("lernox-backup"))
        throw bad(QStringLiteral("it is not a Lernox backup."));
    BackupManifest m;
    // toInt(-1) yields -1 when the key is missing or not an integer, which the check below
    // rejects.
    m.formatVersion = o.value(QStringLiteral("formatVersion")).toInt(-1);
    if (m.formatVersion < 1)
        throw bad(QStringLiteral("it has no format version."));
    // A version that is too new gets its own message instead of the "damaged" one.
    if (m.formatVersion > backupFormatVersion)
        throw PortabilityError(QStringLiteral("This backup was made by a newer version of Lernox."));
    // Truncated to 32 characters, since this text is only carried through.
    m.schemaVersion = o.value(QStringLiteral("schemaVersion")).toString().left(32);
    m.userVersion = o.value(QStringLiteral("userVersion")).toInt(-1);
    if (m.userVersion < 1)
        throw bad(QStringLiteral("it has no schema version."));
    // The backup's database must be at most as new as this build's schema; older versions are
    // accepted.
    if (m.userVersion > StudyStore::userVersion)
        throw PortabilityError(QStringLiteral("This backup was made by a newer version of Lernox."));
    // An unreadable timestamp becomes an invalid QDateTime instead of an error.
    m.createdAt = parseTimestamp(o.value(QStringLiteral("createdAt")).toString()).value_or(QDateTime());
    m.questionCount = o.value(QStringLiteral("questionCount")).toInt();
    m.attemptCount = o.value(QStringLiteral("attemptCount")).toInt();
    const QJsonValue list = o.value(QStringLiteral("entries"));
    if (!list.isArray())
        throw bad(QStringLiteral("it lists no entries."));
    QSet<QString> names;
    for (const QJsonValue &v : list.toArray()) {
        // A non-object item becomes an empty object, whose empty name fails the entry-name check.
        const QJsonObject e = v.toObject();
        ManifestEntry entry;
        entry.name = e.value(QStringLiteral("name")).toString();
        // A missing size gives -1, which fails the size range check below.
        const double size = e.value(QStringLiteral("size")).toDouble(-1);
        entry.sha256 = e.value(QStringLiteral("sha256")).toString().toLatin1();
        const bool image =
            entry.name.startsWith(kImagesPrefix) && isImageFileName(entry.name.mid(kImagesPrefix.size()));
        // Only the database entry and images/<image file name> are allowed, so no entry name can
        // become a path elsewhere.
        if (!(entry.name == kStoreEntry || image))
            throw bad(QStringLiteral("it names an unexpected entry."));
        // The hex round trip rejects uppercase and non-hex characters: fromHex drops them, so
        // toHex no longer gives back the same 64 characters.
        if (!(size >= 0 && size <= 1e13) || entry.sha256.size() != 64 ||
            QByteArray::fromHex(entry.sha256).toHex() != entry.sha256)
            throw bad(QStringLiteral("an entry has no valid size or checksum."));
        entry.size = qint64(size);
        // Duplicate names are refused, which also keeps two entries from being written to one
        // target on extraction.
        if (names.contains(entry.name))
            throw bad(QStringLiteral("an entry appears twice."));
        names.insert(entry.name);
        m.entries.append(entry);
    }
    // An image-only manifest is refused; every backup must carry the database.
    if (!names.contains(kStoreEntry))
        throw bad(QStringLiteral("it holds no library."));
    return m;
}

void writeBackupFile(const QString &storeDirectory, const QString &outPath, Progress &progress)
{
    // The work folder sits inside the store directory so hard links stay on one file system;
    // QTemporaryDir removes it when it goes out of scope, on success or on a throw.
    QTemporaryDir work(QDir(storeDirectory).filePath(QStringLiteral(".backup-work-XXXXXX")));
    if (!work.isValid())
        throw PortabilityError(QStringLiteral("A working folder cannot be made in %1.").arg(storeDirectory));
    // Three passes over the bytes: hashing in collect, writing the zip, and the read-back below.
    Collected c = collect(storeDirectory, work.path(), progress, 3);
    // The database compresses well; images are compressed already.
    ZipWriter zip(outPath);
    zip.addBytes(QString::fromLatin1(manifestName), c.manifest.toJson(), ZipWriter::Compression::Deflate);
    for (const auto &f : std::as_const(c.files))
        zip.addFile(f.first, f.second,
                    f.first == kStoreEntry ? ZipWriter::Compression::Deflate : ZipWriter::Compression::Store);
    zip.close(progress, progress.done());
    // Read back what was written before it takes the chosen name.
    {
        QTemporaryDir check(QDir(storeDirectory).filePath(QStringLiteral(".backup-check-XXXXXX")));
        // Every manifest entry is looked up in the written file and its size and SHA-256 must
        // match, before the file gets its final name.
        ZipReader reader(zip.temporaryPath());
        for (const ManifestEntry &e : std::as_const(c.manifest.entries)) {
            const ZipEntry *z = reader.find(e.name);
            if (!z || z->size != e.size)
                throw PortabilityError(QStringLiteral("The backup could not be checked after writing."));
            Sha256 hash;
            reader.stream(*z, progress, [&](const char *d, qint64 n) { hash.add(d, n); });
            if (hash.hex() != e.sha256)
                throw PortabilityError(QStringLiteral("The backup could not be checked after writing."));
        }
    }
    // The data is synced before commit and the parent folder after it, so the finished backup and
    // its name both reach the disk.
    fsyncPath(zip.temporaryPath());
    zip.commit();
    fsyncPath(QFileInfo(outPath).absolutePath());
}

QList<QDate> backupsToKeep(QList<QDate> days)
{
    // Newest first and without duplicates, so the first seven are the seven newest days.
    std::sort(days.begin(), days.end(), std::greater<>());
    days.erase(std::unique(days.begin(), days.end()), days.end());
    QList<QDate> keep = days.mid(0, 7);
    // Pairs the ISO week with the ISO week's own year, since a date at the turn of the year can
    // belong to week 1 of the next year or the last week of the previous one.
    const auto weekOf = [](const QDate &d) {
        int year = 0;
        const int week = d.weekNumber(&year);
        return QPair<int, int>{year, week};
    };
    // Weeks the daily ones already cover do not count as weekly ones.
    QList<QPair<int, int>> covered;
    for (const QDate &d : std::as_const(keep))
        if (!covered.contains(weekOf(d)))
            covered.append(weekOf(d));
    int weekly = 0;
    // Takes up to four older days, each from a week not yet covered. Going newest first, the day
    // kept is the newest of its week: with a backup every day, the seven newest cover at most two
    // weeks and the next four kept are the last days of the four weeks before those.
    for (const QDate &d : days.mid(7)) {
        if (weekly == 4)
            break;
        if (covered.contains(weekOf(d)))
            continue;
        covered.append(weekOf(d));
        keep.append(d);
        ++weekly;
    }
    return keep;
}

QString runDailyBackup(const QString &storeDirectory, const QDate &day, Progress &progress)
{
    const QDir backups(QDir(storeDirectory).filePath(QLatin1String(backupsFolderName)));
    // The folder name is the ISO date, which is also how rotation recognizes its own folders.
    const QString name = day.toString(Qt::ISODate);
    // One backup per day: if that day's folder exists, nothing is done and an empty path is
    // returned.
    if (QFileInfo::exists(backups.filePath(name)))
        return {};
    if (!backups.mkpath(QStringLiteral(".")))
        throw PortabilityError(QStringLiteral("The folder %1 cannot be made.").arg(backups.path()));
    const QString work =
        backups.filePath(QStringLiteral(".tmp-%1-%2").arg(name).arg(QRandomGenerator::global()->generate(), 0, 16));
    QDir(work).removeRecursively();
    try {
        QDir().mkpath(work);
        // One pass only: hashing is the single walk over the bytes here.
        const Collected c = collect(storeDirectory, work, progress, 1);
        QFile manifest(QDir(work).filePath(QLatin1String(manifestName)));
        if (!manifest.open(QIODevice::WriteOnly) || manifest.write(c.manifest.toJson()) < 0 || !manifest.flush())
            throw PortabilityError(QStringLiteral("The backup's manifest cannot be written."));
        manifest.close();
        // Checked: the snapshot is a sound database and says what the manifest says.
        {
            SqliteDb db(QDir(work).filePath(kStoreEntry), SqliteDb::Mode::ReadOnly);
            // A quick check rather than a full integrity check, since this runs every day.
            if (db.scalar(QStringLiteral("PRAGMA quick_check")).toString() != QLatin1String("ok"))
                throw PortabilityError(QStringLiteral("The snapshot of the library failed its check."));
        }
        // Files first, then the work folder, then the rename and the parent: the finished name
        // appears only over synced contents.
        fsyncPath(QDir(work).filePath(kStoreEntry));
        fsyncPath(manifest.fileName());
        fsyncPath(work);
        renameOrThrow(work, backups.filePath(name));
        fsyncPath(backups.path());
    } catch (...) {
        // Any failure, including a cancel, removes the half-made folder before the error goes on.
        QDir(work).removeRecursively();
        throw;
    }
    // Rotation: only folders named by a date are ours to remove.
    QList<QDate> days;
    for (const QString &entry : backups.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QDate d = QDate::fromString(entry, Qt::ISODate);
        // Only names that parse as ISO dates and print back unchanged count, so before-migration,
        // before-restore and damaged-restore folders are never rotated away.
        if (d.isValid() && d.toString(Qt::ISODate) == entry)
            days.append(d);
    }
    const QList<QDate> keep = backupsToKeep(days);
    for (const QDate &d : std::as_const(days))
        if (!keep.contains(d))
            QDir(backups.filePath(d.toString(Qt::ISODate))).removeRecursively();
    return backups.filePath(name);
}

QString backupBeforeMigration(const QString &storeDirectory, int targetUserVersion)
{
    const QString dbPath = QDir(storeDirectory).filePath(storeFile());
    // With no database there is nothing to protect, and an empty path is returned.
    if (!QFileInfo(dbPath).isFile())
        return {};
    int version = 0;
    {
        SqliteDb db(dbPath, SqliteDb::Mode::ReadWrite);
        version = db.scalar(QStringLiteral("PRAGMA user_version")).toInt();
    }
    // A user_version of 0 is SQLite's default for a database that was never versioned, so there is
    // nothing to migrate; an equal or higher version needs no migration either.
    if (version == 0 || version >= targetUserVersion)
        return {};
    const QDir backups(QDir(storeDirectory).filePath(QLatin1String(backupsFolderName)));
    backups.mkpath(QStringLiteral("."));
    // Named by the old version and the UTC time to the second; the name is not a date, so rotation
    // leaves it alone.
    const QString name = QStringLiteral("before-migration-%1-%2")
                             .arg(version)
                             .arg(QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss")));
    const QString work = backups.filePath(QLatin1Char('.') + name);
    QDir(work).removeRecursively();
    try {
        QDir().mkpath(work);
        // A local Progress, since this backup has no caller to report to.
        Progress progress;
        const Collected c = collect(storeDirectory, work, progress, 1);
        QFile manifest(QDir(work).filePath(QLatin1String(manifestName)));
        if (!manifest.open(QIODevice::WriteOnly) || manifest.write(c.manifest.toJson()) < 0 || !manifest.flush())
            throw PortabilityError(QStringLiteral("The backup's manifest cannot be written."));
        manifest.close();
        fsyncPath(QDir(work).filePath(kStoreEntry));
        fsyncPath(work);
        renameOrThrow(work, backups.filePath(name));
    } catch (...) {
        QDir(work).removeRecursively();
        throw;
    }
    return backups.filePath(name);
}

namespace {

// Where the entries of a backup come from: a zip, or a backup folder.
class Source {
public:
    virtual ~Source() = default;
    // Returns the raw manifest bytes; parsing and validation happen in fromJson.
    virtual QByteArray manifest() = 0;
    // Entry names for the check against the manifest; an empty list skips that check.
    virtual QStringList names() = 0;
    // Streams an entry; throws when it is not exactly `size` bytes.
    virtual void stream(const QString &name, qint64 size, Progress &progress,
                        const std::function<void(const char *, qint64)> &sink) = 0;
};

class ZipSource : public Source {
public:
    explicit ZipSource(const QString &path) : m_zip(path) {}
    QByteArray manifest() override
    {
        const ZipEntry *e = m_zip.find(QLatin1String(manifestName));
        if (!e)
            throw PortabilityError(QStringLiteral("This file is not a Lernox backup (it has no manifest)."));
        // The manifest read is capped at maxManifestBytes.
        return m_zip.read(*e, maxManifestBytes);
    }
    QStringList names() override
    {
        QStringList out;
        for (const ZipEntry &e : m_zip.entries())
            out.append(e.name);
        return out;
    }
    void stream(const QString &name, qint64 size, Progress &progress,
                const std::function<void(const char *, qint64)> &sink) override
    {
        const ZipEntry *e = m_zip.find(name);
        if (!e)
            throw PortabilityError(QStringLiteral("The backup is incomplete: %1 is missing.").arg(name));
        // The size recorded in the zip is compared before any byte is streamed.
        if (e->size != size)
            throw PortabilityError(QStringLiteral("The backup is damaged: %1 has the wrong size.").arg(name));
        m_zip.stream(*e, progress, sink);
    }

private:
    ZipReader m_zip;
};

// Reads files of a backup folder without following links.
class FolderSource : public Source {
public:
    explicit FolderSource(const QString &folder) : m_folder(folder) {}
    QByteArray manifest() override
    {
        QByteArray out;
        Progress quiet;
        // Size -1 turns off the exact-size check; the cap is enforced while bytes arrive, so an
        // oversized manifest is never fully read.
        readFile(QLatin1String(manifestName), -1, quiet, [&](const char *d, qint64 n) {
            if (out.size() + n > maxManifestBytes)
                throw PortabilityError(QStringLiteral("The backup's manifest is too large."));
            out.append(d, n);
        });
        return out;
    }
    // A folder is not listed, so only the manifest's own entries are ever opened from it.
    QStringList names() override { return {}; }
    void stream(const QString &name, qint64 size, Progress &progress,
                const std::function<void(const char *, qint64)> &sink) override
    {
        readFile(name, size, progress, sink);
    }

private:
    void readFile(const QString &name, qint64 size, Progress &progress,
                  const std::function<void(const char *, qint64)> &sink)
    {
        // The name is vetted before any path is built from it.
        if (!isSafeEntryName(name))
            throw PortabilityError(QStringLiteral("The backup names an unsafe file."));
        // The only folder inside is images/, and it must not be a link either.
        if (name.contains(QLatin1Char('/'))) {
            struct stat st;
            const QByteArray dir = QFile::encodeName(QDir(m_folder).filePath(name.section(QLatin1Char('/'), 0, 0)));
            // lstat does not follow links, so an images folder that is a symbolic link counts as
            // missing.
            if (::lstat(dir.constData(), &st) != 0 || !S_ISDIR(st.st_mode))
                throw PortabilityError(QStringLiteral("The backup is incomplete: %1 is missing.").arg(name));
        }
        const QByteArray path = QFile::encodeName(QDir(m_folder).filePath(name));
        // O_NOFOLLOW refuses a symbolic link as the last path part.
        const int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            throw PortabilityError(QStringLiteral("The backup is incomplete: %1 cannot be read.").arg(name));
        struct stat st;
        // fstat checks the opened file itself: it must be a regular file and, when a size is
        // given, exactly that long.
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || (size >= 0 && st.st_size != size)) {
            ::close(fd);
            throw PortabilityError(QStringLiteral("The backup is damaged: %1 is not what it says.").arg(name));
        }
        QByteArray buffer(1024 * 1024, Qt::Uninitialized);
        qint64 got = 0;
        try {
            for (;;) {
                progress.check();
                const ssize_t n = ::read(fd, buffer.data(), size_t(buffer.size()));
                // A read interrupted by a signal is retried.
                if (n < 0 && errno == EINTR)
                    continue;
                if (n < 0)
                    throw PortabilityError(QStringLiteral("%1 cannot be read.").arg(name));
                if (n == 0)
                    break;
                got += n;
                // Growth past the expected size is caught while reading, before the extra bytes
                // reach the sink.
                if (size >= 0 && got > size)
                    throw PortabilityError(QStringLiteral("The backup is damaged: %1 changed while read.").arg(name));
                sink(buffer.constData(), n);
                progress.advance(n);
            }
        } catch (...) {
            ::close(fd);
            throw;
        }
        ::close(fd);
        // Catches a file that shrank after fstat.
        if (size >= 0 && got != size)
            throw PortabilityError(QStringLiteral("The backup is damaged: %1 changed while read.").arg(name));
    }
    QString m_folder;
};

std::unique_ptr<Source> openSource(const QString &backupPath)
{
    const QFileInfo info(backupPath);
    // A folder is read as a backup folder, a path to its manifest file means its folder, and
    // anything else is opened as a zip.
    if (info.isDir())
        return std::make_unique<FolderSource>(info.absoluteFilePath());
    if (info.fileName() == QLatin1String(manifestName))
        return std::make_unique<FolderSource>(info.absolutePath());
    return std::make_unique<ZipSource>(backupPath);
}

} // namespace

BackupSummary extractBackup(const QString &backupPath, const QString &destination, Progress &progress)
{
    std::unique_ptr<Source> source = openSource(backupPath);
    BackupSummary summary;
    // The manifest is parsed and validated before anything is written.
    summary.manifest = BackupManifest::fromJson(source->manifest());
    const BackupManifest &m = summary.manifest;
    // A zip may hold nothing the manifest does not list.
    QSet<QString> listed{QString::fromLatin1(manifestName)};
    for (const ManifestEntry &e : m.entries)
        listed.insert(e.name);
    // For a zip, any entry the manifest does not list, other than the manifest itself, rejects the
    // whole backup.
    for (const QString &name : source->names())
        if (!listed.contains(name))
            throw PortabilityError(QStringLiteral("The backup holds a file its manifest does not list."));
    qint64 total = 0;
    for (const ManifestEntry &e : m.entries)
        total += e.size;
    progress.setTotal(total);
    progress.setDone(0);

    const QDir dest(destination);
    // Whatever is at the destination is removed first, so the result holds only what this backup
    // provides.
    if (dest.exists())
        QDir(destination).removeRecursively();
    try {
        // Makes the destination and its images folder in one call.
        if (!dest.mkpath(imagesFolder()))
            throw PortabilityError(QStringLiteral("The folder %1 cannot be made.").arg(destination));
        for (const ManifestEntry &e : m.entries) {
            const QString target = e.name == kStoreEntry
                ? dest.filePath(storeFile())
                : dest.filePath(imageFolderPath(e.name.mid(kImagesPrefix.size())));
            QFile out(target);
            // NewOnly fails if the file already exists, so no entry overwrites another.
            if (!out.open(QIODevice::NewOnly))
                throw PortabilityError(QStringLiteral("%1 cannot be written: %2").arg(target, out.errorString()));
            Sha256 hash;
            // Each chunk is hashed and written in the same step, so the data is read only once.
            source->stream(e.name, e.size, progress, [&](const char *d, qint64 n) {
                hash.add(d, n);
                if (out.write(d, n) != n)
                    throw PortabilityError(QStringLiteral("%1 cannot be written: %2").arg(target, out.errorString()));
            });
            // A mismatch throws, and the catch below removes the whole destination, bad file
            // included.
            if (hash.hex() != e.sha256)
                throw PortabilityError(
                    QStringLiteral("The backup is damaged: the checksum of %1 does not match.").arg(e.name));
            if (!out.flush())
                throw PortabilityError(QStringLiteral("%1 cannot be written: %2").arg(target, out.errorString()));
            ::fsync(out.handle());
        }
        // The schema: a sound SQLite file of the version the manifest names, with every image it needs.
        const QString dbPath = dest.filePath(storeFile());
        {
            SqliteDb db(dbPath, SqliteDb::Mode::ReadOnly);
            // A full integrity check, stricter than the daily quick check, since this file is
            // about to become the library.
            if (db.scalar(QStringLiteral("PRAGMA integrity_check")).toString() != QLatin1String("ok"))
                throw PortabilityError(QStringLiteral("The backup's library is damaged."));
            if (db.scalar(QStringLiteral("PRAGMA user_version")).toInt() != m.userVersion)
                throw PortabilityError(
                    QStringLiteral("The backup's library is not of the version its manifest names."));
            // All four tables must exist exactly once.
            for (const char *table : {"QuestionRecord", "PracticeAttempt", "QuestionRecordEmbedding", "meta"})
                if (db.scalar(QStringLiteral("SELECT count(*) FROM sqlite_master WHERE type='table' AND name='%1'")
                                  .arg(QLatin1String(table)))
                        .toInt() != 1)
                    throw PortabilityError(QStringLiteral("The backup's library is not a Lernox library."));
        }
        // Every image the database names must be a valid name and present in the extracted images
        // folder.
        for (const QString &name : imageFilesOf(dbPath))
            if (!isImageFileName(name) || !QFileInfo::exists(dest.filePath(imageFolderPath(name))))
                throw PortabilityError(QStringLiteral("The backup is incomplete: an image is missing."));
        fsyncPath(dest.filePath(imagesFolder()));
        fsyncPath(destination);
    } catch (...) {
        // Any failure or cancel leaves no destination folder behind.
        QDir(destination).removeRecursively();
        throw;
    }
    return summary;
}

BackupSummary stageRestore(const QString &backupPath, const QString &storeDirectory, Progress &progress)
{
    const QDir store(storeDirectory);
    const QString staged = store.filePath(kRestoreFolder);
    // Extracts into Lernox.restore inside the store directory, replacing any earlier staging.
    BackupSummary summary = extractBackup(backupPath, staged, progress);
    // Cancelled after the last byte still leaves nothing.
    try {
        // A cancel that arrives after extraction finished still removes the staged copy.
        progress.check();
    } catch (...) {
        QDir(staged).removeRecursively();
        throw;
    }
    // This name uses only letters, digits and '-', so it passes isImageFileName, which
    // finishPendingRestore uses to validate it.
    const QString keep = QStringLiteral("before-restore-%1")
                             .arg(QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss")));
    QFile ready(QDir(staged).filePath(kReadyMarker));
    // The marker is synced and then the staging folder, so the marker exists on disk only over
    // complete staged contents.
    if (!ready.open(QIODevice::WriteOnly) || ready.write(keep.toUtf8()) < 0 || !ready.flush()) {
        QDir(staged).removeRecursively();
        throw PortabilityError(QStringLiteral("The restore cannot be prepared: %1").arg(ready.errorString()));
    }
    ::fsync(ready.handle());
    ready.close();
    fsyncPath(staged);
    return summary;
}

QString finishPendingRestore(const QString &storeDirectory, QString *setAside)
{
    const QDir store(storeDirectory);
    const QDir staged(store.filePath(kRestoreFolder));
    if (!staged.exists())
        return {};
    QFile ready(staged.filePath(kReadyMarker));
    // No readable marker means staging never finished; the staged folder is dropped and the store
    // is left as it is.
    if (!ready.open(QIODevice::ReadOnly)) {
        // Never finished: the current store stays as it is.
        QDir(staged.path()).removeRecursively();
        return {};
    }
    // At most 128 bytes are read; a marker cut short by a crash usually fails the name check
    // below.
    const QString keepName = QString::fromUtf8(ready.read(128)).trimmed();
    ready.close();
    if (!isImageFileName(keepName)) {
        // What a power cut while the marker was written leaves. Nothing has moved yet (the
        // moves start only after the marker is read), so the current library opens as it is
        // and the staged copy goes where the student can find it, not in the way of every start.
        const QDir backups(store.filePath(QLatin1String(backupsFolderName)));
        backups.mkpath(QStringLiteral("."));
        const QString aside =
            backups.filePath(QStringLiteral("damaged-restore-") +
                             QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss")));
        QString target = aside;
        // Appends -2, -3 and so on until the name is free, so an earlier set-aside folder is never
        // overwritten.
        for (int n = 2; QFileInfo::exists(target); ++n)
            target = aside + QLatin1Char('-') + QString::number(n);
        renameOrThrow(staged.path(), target);
        fsyncPath(storeDirectory);
        // Tells the caller where the staged copy went; null is allowed.
        if (setAside)
            *setAside = target;
        return {};
    }
    // The replaced library goes to backups/<name from the marker>.
    const QDir keep(store.filePath(QLatin1String(backupsFolderName) + QLatin1Char('/') + keepName));
    keep.mkpath(QStringLiteral("."));
    // Each move happens only while the staged copy of that item is still waiting, so running
    // this again after a crash never moves the restored item away.
    for (const QString &item : {imagesFolder(), storeFile()}) {
        // An item whose staged copy is gone was moved by an earlier, interrupted run and is
        // skipped.
        if (!QFileInfo::exists(staged.filePath(item)))
            continue;
        if (item == storeFile()) {
            // The current database's -wal and -shm files move with it, so they are not left beside
            // the restored file.
            for (const QString &side : {QStringLiteral("-wal"), QStringLiteral("-shm")})
                if (QFileInfo::exists(store.filePath(item + side)))
                    renameOrThrow(store.filePath(item + side), keep.filePath(item + side));
        }
        // isSymLink also catches a dangling link, for which exists is false.
        if (QFileInfo::exists(store.filePath(item)) || QFileInfo(store.filePath(item)).isSymLink()) {
            // A leftover under the same name in the keep folder is cleared so the rename can land.
            if (QFileInfo::exists(keep.filePath(item)))
                QDir(keep.filePath(item)).removeRecursively();
            renameOrThrow(store.filePath(item), keep.filePath(item));
        }
        renameOrThrow(staged.filePath(item), store.filePath(item));
        // Each move is synced on its own, so after a crash the store folder reflects every
        // finished step.
        fsyncPath(storeDirectory);
    }
    // Removes the marker and the now-empty staging folder, which ends the pending restore.
    QDir(staged.path()).removeRecursively();
    fsyncPath(storeDirectory);
    // Returns where the replaced library now sits.
    return keep.path();
}

LibraryData readBackupLibrary(const QString &backupPath, const QString &workFolder, Progress &progress)
{
    // Extraction replaces whatever is in workFolder and runs every check before the library is
    // read; its summary is not used here.
    extractBackup(backupPath, workFolder, progress);
    return readStoreFile(QDir(workFolder).filePath(storeFile()), QDir(workFolder).filePath(imagesFolder()), progress);
}

} // namespace lernox::portability
