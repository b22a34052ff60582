/*
 * Keeps the study library in a folder: an SQLite database for questions, practice attempts and
 * question embeddings, plus an images folder of PNG files named by question id and a hash of their
 * bytes. open() prepares the folder and schema, loads every row into QuestionRecord and
 * PracticeAttempt objects, then deletes image files that no row names. markDirty, insert and
 * remove collect pending work in sets and start a single-shot timer that calls save(). save()
 * writes images first, then every row in one transaction, and only after the commit drops
 * in-memory images and deletes replaced files. Embedding bytes stay in their table until
 * loadEmbeddings reads them for all records in one pass.
 */
#include "StudyStore.h"

#include "PracticeAttempt.h"
#include "QuestionRecord.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QVariant>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int kUserVersion = StudyStore::userVersion;
constexpr const char *kDatabaseName = StudyStore::databaseFileName;
constexpr const char *kImagesFolder = StudyStore::imagesFolderName;

// Prefers the driver's own message and falls back to Qt's combined text when the driver gave none.
QString sqlError(const QSqlError &e)
{
    QString text = e.databaseText();
    if (text.isEmpty())
        text = e.text();
    return text.trimmed();
}

// Every time goes to and from the database as milliseconds since the epoch; an invalid time is
// stored as 0, so it loads back as the epoch rather than as invalid.
qint64 toMs(const QDateTime &t)
{
    return t.isValid() ? t.toMSecsSinceEpoch() : 0;
}
// Loaded times are always in UTC, whatever zone they had when saved; the instant itself is
// unchanged.
QDateTime fromMs(qint64 ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
}

// Qt binds a null QString as SQL NULL; the text columns hold empty text instead.
QVariant text(const QString &s)
{
    return s.isNull() ? QVariant(QStringLiteral("")) : QVariant(s);
}

// The same brace-free form that QuestionRecord::idString gives, used for every id column and in
// image file names.
QString uuidText(const QUuid &id)
{
    return id.toString(QUuid::WithoutBraces);
}

// Flushes a directory's entries so renames inside it survive a crash; a path that cannot be opened
// is skipped without error.
void fsyncPath(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

} // namespace

// May be empty when the platform offers no such location, and open() rejects an empty folder.
QString StudyStore::defaultDirectory()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}

StudyStore::StudyStore(QString directory) : m_directory(std::move(directory))
{
    // QSqlDatabase connections are named per process, so each store takes its own name; two stores
    // open at once then never share or replace each other's connection.
    static std::atomic<int> counter{0};
    m_connection = QStringLiteral("lernox-store-%1").arg(counter++);
    m_autosave.setSingleShot(true);
    m_autosave.setInterval(autosaveDelayMs);
    // Errors cannot leave a timer slot, so a failed autosave is reported by signal, and the
    // pending sets stay as they were for the next try.
    connect(&m_autosave, &QTimer::timeout, this, [this] {
        try {
            save();
        } catch (const StoreError &e) {
            emit autosaveFailed(e.description());
        }
    });
}

StudyStore::~StudyStore()
{
    // A destructor must not throw, so a failed final save is dropped silently and its changes are
    // not written.
    if (hasChanges()) {
        try {
            save();
        } catch (const StoreError &) {}
    }
    qDeleteAll(m_questions);
    qDeleteAll(m_attempts);
    {
        // The handle lives in its own scope so it is gone before removeDatabase, which expects no
        // QSqlDatabase copies of the connection to remain.
        QSqlDatabase db = QSqlDatabase::database(m_connection, false);
        if (db.isOpen())
            db.close();
    }
    QSqlDatabase::removeDatabase(m_connection);
}

QString StudyStore::databasePath() const
{
    return QDir(m_directory).filePath(QLatin1String(kDatabaseName));
}
QString StudyStore::imagesPath() const
{
    return QDir(m_directory).filePath(QLatin1String(kImagesFolder));
}

// Order matters: initialise makes the folders and schema before load reads rows, and
// removeOrphanImages needs the loaded image names to know which files to keep. Any StoreError
// escapes, and the unique_ptr frees the half-made store.
std::unique_ptr<StudyStore> StudyStore::open(const QString &directory)
{
    if (directory.isEmpty())
        throw StoreError(QStringLiteral("No data folder is available."));
    // The path is made absolute once, so later file paths do not depend on the working directory.
    std::unique_ptr<StudyStore> store(new StudyStore(QDir(directory).absolutePath()));
    store->initialise();
    store->load();
    store->removeOrphanImages();
    return store;
}

void StudyStore::initialise()
{
    QDir dir(m_directory);
    if (!dir.mkpath(QStringLiteral(".")))
        throw StoreError(QStringLiteral("The folder %1 cannot be created.").arg(m_directory));
    if (!dir.mkpath(QLatin1String(kImagesFolder)))
        throw StoreError(QStringLiteral("The folder %1 cannot be created.").arg(imagesPath()));

    const QString path = databasePath();
    QFileInfo info(path);
    if (info.exists()) {
        // Never let SQLite touch a file that is not ours: it stays for the user.
        if (!info.isFile())
            throw StoreError(QStringLiteral("%1 is not a file.").arg(path));
        QFile probe(path);
        if (!probe.open(QIODevice::ReadOnly))
            throw StoreError(QStringLiteral("%1 cannot be read: %2").arg(path, probe.errorString()));
        const QByteArray head = probe.read(16);
        // A zero-length file passes, since SQLite treats it as a new database; any other file must
        // start with the 16-byte SQLite header.
        if (info.size() > 0 && head != QByteArray("SQLite format 3\0", 16))
            throw StoreError(
                QStringLiteral("%1 is not a Lernox database (the file is damaged or of another kind).").arg(path));
    }
    // Check the folder is writable before SQLite creates anything.
    {
        QFile test(dir.filePath(QStringLiteral(".write-test")));
        if (!test.open(QIODevice::WriteOnly))
            throw StoreError(QStringLiteral("The folder %1 is not writable: %2").arg(m_directory, test.errorString()));
        test.close();
        test.remove();
    }

    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connection);
    db.setDatabaseName(path);
    // Waits up to five seconds on a lock held by another connection before a statement fails as
    // busy.
    db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
    if (!db.open())
        throw StoreError(sqlError(db.lastError()));

    QSqlQuery q(db);
    auto exec = [&](const QString &sql) {
        if (!q.exec(sql))
            throw StoreError(sqlError(q.lastError()));
    };
    exec(QStringLiteral("PRAGMA user_version"));
    // An empty result counts as version 0, a fresh database.
    int version = q.next() ? q.value(0).toInt() : 0;
    if (version > kUserVersion)
        throw StoreError(QStringLiteral("The database was made by a newer version of Lernox."));
    // Write-ahead logging with full sync makes each commit durable once it returns, which save()
    // relies on before deleting replaced image files.
    exec(QStringLiteral("PRAGMA journal_mode=WAL"));
    exec(QStringLiteral("PRAGMA synchronous=FULL"));
    exec(QStringLiteral("PRAGMA foreign_keys=OFF"));
    // Version 0 means a new database: the whole schema and the version stamp go in one
    // transaction, so a failure leaves the file at version 0 and the next open tries again.
    if (version == 0) {
        if (!db.transaction())
            throw StoreError(sqlError(db.lastError()));
        try {
            exec(QStringLiteral("CREATE TABLE meta (key TEXT PRIMARY KEY, value TEXT NOT NULL)"));
            exec(QStringLiteral("INSERT INTO meta (key, value) VALUES ('schemaVersion', '%1')")
                     .arg(QLatin1String(schemaVersion)));
            exec(QStringLiteral("CREATE TABLE QuestionRecord ("
                                " id TEXT PRIMARY KEY NOT NULL,"
                                " createdAt INTEGER NOT NULL,"
                                " updatedAt INTEGER NOT NULL,"
                                " imageFile TEXT,"
                                " note TEXT NOT NULL,"
                                " extractedQuestion TEXT NOT NULL,"
                                " topic TEXT NOT NULL,"
                                " subtopic TEXT NOT NULL,"
                                " difficulty INTEGER NOT NULL,"
                                " trouble INTEGER NOT NULL,"
                                " durationSeconds REAL NOT NULL,"
                                " sourceURL TEXT NOT NULL,"
                                " sessionContext TEXT NOT NULL,"
                                " tags TEXT NOT NULL,"
                                " attemptCount INTEGER NOT NULL,"
                                " successCount INTEGER NOT NULL,"
                                " lastReviewedAt INTEGER,"
                                " aiStatus TEXT NOT NULL,"
                                " globalQuestionID TEXT NOT NULL DEFAULT '')"));
            // The embedding bytes (kilobytes each) live in a side table keyed by
            // the question, like the images live in files: scanning the questions
            // at start then reads a few compact pages instead of the whole file.
            exec(QStringLiteral("CREATE TABLE QuestionRecordEmbedding ("
                                " questionID TEXT PRIMARY KEY NOT NULL,"
                                " embeddingData BLOB NOT NULL)"));
            exec(QStringLiteral("CREATE TABLE PracticeAttempt ("
                                " id TEXT PRIMARY KEY NOT NULL,"
                                " questionID TEXT NOT NULL,"
                                " createdAt INTEGER NOT NULL,"
                                " durationSeconds REAL NOT NULL,"
                                " trouble INTEGER NOT NULL)"));
            exec(QStringLiteral("PRAGMA user_version=%1").arg(kUserVersion));
        } catch (...) {
            db.rollback();
            throw;
        }
        if (!db.commit())
            throw StoreError(sqlError(db.lastError()));
    }
}

void StudyStore::load()
{
    QSqlDatabase db = QSqlDatabase::database(m_connection);
    QSqlQuery q(db);
    q.setForwardOnly(true);
    if (!q.exec(QStringLiteral(
            "SELECT id, createdAt, updatedAt, imageFile, note, extractedQuestion, topic, subtopic, difficulty,"
            " trouble, durationSeconds, sourceURL, sessionContext, tags, attemptCount, successCount,"
            " lastReviewedAt, aiStatus, globalQuestionID FROM QuestionRecord")))
        throw StoreError(sqlError(q.lastError()));
    while (q.next()) {
        // Loaded records skip the public constructor and none of their fields is marked dirty;
        // each field is filled straight from the row in column order.
        auto *r = new QuestionRecord(QuestionRecord::Loaded{}, QUuid::fromString(q.value(0).toString()));
        r->m_createdAt = fromMs(q.value(1).toLongLong());
        r->m_updatedAt = fromMs(q.value(2).toLongLong());
        // NULL means no image; otherwise the name is a file in the images folder, read only when
        // the bytes are asked for.
        r->m_imageFile = q.value(3).isNull() ? QString() : q.value(3).toString();
        r->m_note = q.value(4).toString();
        r->m_extractedQuestion = q.value(5).toString();
        r->m_topic = q.value(6).toString();
        r->m_subtopic = q.value(7).toString();
        r->m_difficulty = q.value(8).toInt();
        r->m_trouble = q.value(9).toInt();
        r->m_durationSeconds = q.value(10).toDouble();
        r->m_sourceURL = q.value(11).toString();
        r->m_sessionContext = q.value(12).toString();
        // Malformed or non-array tag text yields no tags rather than an error.
        const QJsonArray tags = QJsonDocument::fromJson(q.value(13).toByteArray()).array();
        for (const QJsonValue &t : tags)
            r->m_tags.append(t.toString());
        // Embedding bytes stay in their side table; this flag leaves them for loadEmbeddings to
        // fetch later.
        r->m_embeddingLoaded = false;
        r->m_attemptCount = q.value(14).toInt();
        r->m_successCount = q.value(15).toInt();
        // A NULL column leaves lastReviewedAt absent, which is distinct from any stored time.
        if (!q.value(16).isNull())
            r->m_lastReviewedAt = fromMs(q.value(16).toLongLong());
        r->m_aiStatus = q.value(17).toString();
        r->m_globalQuestionID = q.value(18).toString();
        r->m_store = this;
        m_questions.append(r);
        m_questionByID.insert(r->id(), r);
    }
    if (!q.exec(QStringLiteral("SELECT id, questionID, createdAt, durationSeconds, trouble FROM PracticeAttempt")))
        throw StoreError(sqlError(q.lastError()));
    while (q.next()) {
        // The constructor takes question id, duration, trouble and creation time; the stored id is
        // then written over m_id.
        auto *a = new PracticeAttempt(QUuid::fromString(q.value(1).toString()), q.value(3).toDouble(),
                                      q.value(4).toInt(), fromMs(q.value(2).toLongLong()));
        a->m_id = QUuid::fromString(q.value(0).toString());
        a->m_store = const_cast<StudyStore *>(this);
        m_attempts.append(a);
    }
}

// Const so it can serve const readers; it writes through the record pointers rather than through
// this.
void StudyStore::loadEmbeddings() const
{
    QSqlQuery q(QSqlDatabase::database(m_connection));
    q.setForwardOnly(true);
    if (!q.exec(QStringLiteral("SELECT questionID, embeddingData FROM QuestionRecordEmbedding"))) {
        // Unreadable now: treat as no embedding rather than failing a reader.
        for (QuestionRecord *r : m_questions)
            r->m_embeddingLoaded = true;
        return;
    }
    while (q.next()) {
        // Rows for ids no longer in the store are ignored, and a record already marked loaded
        // keeps its value, so an embedding set in memory since opening is not overwritten by the
        // stored one.
        QuestionRecord *r = m_questionByID.value(QUuid::fromString(q.value(0).toString()), nullptr);
        if (r && !r->m_embeddingLoaded)
            r->m_embeddingData = q.value(1).toByteArray();
    }
    // Every record is now marked loaded, so those without a row end with no embedding and the
    // table is not read again.
    for (QuestionRecord *r : m_questions)
        r->m_embeddingLoaded = true;
}

// Runs only at open, when every name that must survive sits in a loaded row, so it also clears
// .tmp files and superseded images left by an interrupted save. Example: a row naming x-1.png,
// with x-1.png, x-2.png and x-2.png.tmp on disk, leaves just x-1.png.
void StudyStore::removeOrphanImages()
{
    QSet<QString> named;
    for (const QuestionRecord *r : std::as_const(m_questions))
        if (!r->m_imageFile.isEmpty())
            named.insert(r->m_imageFile);
    const QByteArray folder = QFile::encodeName(imagesPath());
    DIR *dir = ::opendir(folder.constData());
    if (!dir)
        return;
    // unlinkat works relative to the open directory, so no full path is rebuilt; a failed unlink
    // is ignored, and the file is tried again at the next open.
    while (const dirent *entry = ::readdir(dir)) {
        const QString name = QFile::decodeName(entry->d_name);
        if (name == QLatin1String(".") || name == QLatin1String("..") || named.contains(name))
            continue;
        ::unlinkat(::dirfd(dir), entry->d_name, 0);
    }
    ::closedir(dir);
}

// Records report their changes directly; a connection per record would cost
// more than the rest of opening a large store.
void StudyStore::markDirty(QuestionRecord *q)
{
    // A set collapses repeated edits of one record into a single row write per save.
    m_dirtyQuestions.insert(q);
    scheduleAutosave();
    emit questionChanged(q);
}

void StudyStore::markDirty(PracticeAttempt *a)
{
    m_dirtyAttempts.insert(a);
    scheduleAutosave();
    emit attemptChanged(a);
}

// At most one second after the first pending change, even if changes keep coming.
void StudyStore::scheduleAutosave()
{
    if (!m_autosave.isActive())
        m_autosave.start();
}

bool StudyStore::hasChanges() const
{
    return !m_dirtyQuestions.isEmpty() || !m_dirtyAttempts.isEmpty() || !m_deletedQuestions.isEmpty() ||
        !m_deletedAttempts.isEmpty();
}

void StudyStore::insert(QuestionRecord *question)
{
    // A record whose id is already present is ignored, so inserting it twice adds nothing.
    if (!question || m_questionByID.contains(question->id()))
        return;
    // The store becomes the record's QObject parent, so the record lives as long as the store.
    question->setParent(this);
    question->m_store = this;
    m_questions.append(question);
    m_questionByID.insert(question->id(), question);
    // Re-inserting an id removed since the last save cancels its pending delete; without this, the
    // DELETE in save() would remove the row just written.
    m_deletedQuestions.remove(question->id());
    m_dirtyQuestions.insert(question);
    scheduleAutosave();
    emit questionInserted(question);
    emit questionsChanged();
}

void StudyStore::insert(PracticeAttempt *attempt)
{
    // Attempts are matched by pointer, not by id.
    if (!attempt || m_attempts.contains(attempt))
        return;
    attempt->setParent(this);
    attempt->m_store = this;
    m_attempts.append(attempt);
    m_deletedAttempts.remove(attempt->id());
    m_dirtyAttempts.insert(attempt);
    scheduleAutosave();
    emit attemptInserted(attempt);
    emit attemptsChanged();
}

void StudyStore::remove(QuestionRecord *question)
{
    if (!question || !m_questionByID.contains(question->id()))
        return;
    // The record leaves the lists at once, but its row, embedding and image file go only at the
    // next save.
    m_questions.removeOne(question);
    m_questionByID.remove(question->id());
    m_dirtyQuestions.remove(question);
    m_deletedQuestions.insert(question->id());
    // The image file is queued rather than deleted, because the stored row still names it until
    // the DELETE commits.
    if (!question->m_imageFile.isEmpty())
        m_filesToDelete.append(question->m_imageFile);
    question->m_store = nullptr;
    // deleteLater keeps the pointer valid for receivers of questionRemoved, which is emitted
    // below.
    question->deleteLater();
    scheduleAutosave();
    emit questionRemoved(question);
    emit questionsChanged();
}

void StudyStore::remove(PracticeAttempt *attempt)
{
    // removeOne returning false means the attempt was not in the store, so nothing is recorded.
    if (!attempt || !m_attempts.removeOne(attempt))
        return;
    m_dirtyAttempts.remove(attempt);
    m_deletedAttempts.insert(attempt->id());
    attempt->m_store = nullptr;
    attempt->deleteLater();
    scheduleAutosave();
    emit attemptRemoved(attempt);
    emit attemptsChanged();
}

// Returns none when the file is missing or unreadable, and reads the whole file on every call.
std::optional<QByteArray> StudyStore::readImage(const QString &fileName) const
{
    QFile f(QDir(imagesPath()).filePath(fileName));
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    return f.readAll();
}

QString StudyStore::writeImage(const QUuid &id, const QByteArray &png)
{
    // Content-addressed name: rewriting the same bytes is free and a changed
    // image never overwrites the file the committed row still names.
    const QByteArray digest = QCryptographicHash::hash(png, QCryptographicHash::Sha256).toHex().left(16);
    // Example: an id plus the first 16 hex digits of the SHA-256 of the bytes gives <uuid>-<16
    // hex>.png, and the same bytes always give the same name.
    const QString name = uuidText(id) + QLatin1Char('-') + QString::fromLatin1(digest) + QStringLiteral(".png");
    const QString finalPath = QDir(imagesPath()).filePath(name);
    // An existing file of the right size under this name counts as already written, so saving an
    // unchanged image again costs no write.
    if (QFileInfo::exists(finalPath) && QFileInfo(finalPath).size() == png.size())
        return name;
    // Writing under a temporary name and then renaming means readers see either no file or the
    // whole file, never a partial one.
    const QString tmpPath = finalPath + QStringLiteral(".tmp");
    const QByteArray tmpName = QFile::encodeName(tmpPath);
    const int fd = ::open(tmpName.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        throw StoreError(
            QStringLiteral("The image could not be written: %1").arg(QString::fromLocal8Bit(strerror(errno))));
    qsizetype written = 0;
    // write may store fewer bytes than asked, so the loop carries on from the offset reached;
    // EINTR retries the same chunk.
    while (written < png.size()) {
        const ssize_t n = ::write(fd, png.constData() + written, size_t(png.size() - written));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            const int err = errno;
            ::close(fd);
            ::unlink(tmpName.constData());
            throw StoreError(
                QStringLiteral("The image could not be written: %1").arg(QString::fromLocal8Bit(strerror(err))));
        }
        written += n;
    }
    // Contents are synced before the rename, so after a crash the final name cannot point at
    // unflushed data; save() syncs the directory afterwards.
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        const int err = errno;
        ::unlink(tmpName.constData());
        throw StoreError(
            QStringLiteral("The image could not be written: %1").arg(QString::fromLocal8Bit(strerror(err))));
    }
    if (::rename(tmpName.constData(), QFile::encodeName(finalPath).constData()) != 0) {
        const int err = errno;
        ::unlink(tmpName.constData());
        throw StoreError(
            QStringLiteral("The image could not be written: %1").arg(QString::fromLocal8Bit(strerror(err))));
    }
    return name;
}

void StudyStore::save()
{
    // A direct call cancels any pending autosave, and edits made after it start the timer again.
    m_autosave.stop();
    if (!hasChanges())
        return;

    // 1. Image files first, flushed, so a committed row never names a missing file.
    struct ImageChange {
        QuestionRecord *record;
        QString newFile;
        QString oldFile;
    };
    QList<ImageChange> imageChanges;
    QStringList written;
    try {
        // Only records whose image changed write a file; a cleared image leaves the new name
        // empty, which later binds as NULL.
        for (QuestionRecord *r : std::as_const(m_dirtyQuestions)) {
            if (!r->m_imageDirty)
                continue;
            ImageChange c{r, QString(), r->m_imageFile};
            if (r->m_imageData)
                c.newFile = writeImage(r->id(), *r->m_imageData);
            // A name equal to the record's current file is not listed, so cleanup after a failure
            // leaves the file that the stored row names.
            if (c.newFile != c.oldFile && !c.newFile.isEmpty())
                written.append(c.newFile);
            imageChanges.append(c);
        }
        // One directory sync covers all the renames above before any row names them.
        if (!imageChanges.isEmpty())
            fsyncPath(imagesPath());
    } catch (...) {
        // Files written so far are removed so that a failed save leaves no unnamed images; the
        // dirty sets are untouched for the next attempt.
        for (const QString &f : written)
            QFile::remove(QDir(imagesPath()).filePath(f));
        throw;
    }
    QHash<QuestionRecord *, QString> newFileOf;
    for (const ImageChange &c : imageChanges)
        newFileOf.insert(c.record, c.newFile);

    // 2. Rows in one transaction.
    QSqlDatabase db = QSqlDatabase::database(m_connection);
    // Rolls back, removes the files this save created and throws; the pending sets survive, so a
    // later save retries everything.
    auto fail = [&](const QString &why) {
        db.rollback();
        for (const QString &f : written)
            QFile::remove(QDir(imagesPath()).filePath(f));
        throw StoreError(why);
    };
    if (!db.transaction())
        throw StoreError(sqlError(db.lastError()));
    QSqlQuery q(db);
    if (!m_dirtyQuestions.isEmpty()) {
        q.prepare(QStringLiteral(
            "INSERT OR REPLACE INTO QuestionRecord (id, createdAt, updatedAt, imageFile, note, extractedQuestion,"
            " topic, subtopic, difficulty, trouble, durationSeconds, sourceURL, sessionContext, tags,"
            " attemptCount, successCount, lastReviewedAt, aiStatus, globalQuestionID)"
            " VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)"));
        for (QuestionRecord *r : std::as_const(m_dirtyQuestions)) {
            // Records without an image change keep the file name already stored.
            const QString file = newFileOf.contains(r) ? newFileOf.value(r) : r->m_imageFile;
            q.addBindValue(uuidText(r->id()));
            q.addBindValue(toMs(r->m_createdAt));
            q.addBindValue(toMs(r->m_updatedAt));
            q.addBindValue(file.isEmpty() ? QVariant(QMetaType(QMetaType::QString)) : QVariant(file));
            q.addBindValue(text(r->m_note));
            q.addBindValue(text(r->m_extractedQuestion));
            q.addBindValue(text(r->m_topic));
            q.addBindValue(text(r->m_subtopic));
            q.addBindValue(r->m_difficulty);
            q.addBindValue(r->m_trouble);
            q.addBindValue(r->m_durationSeconds);
            q.addBindValue(text(r->m_sourceURL));
            q.addBindValue(text(r->m_sessionContext));
            // Tags are stored as a compact JSON array, which load() parses back.
            q.addBindValue(
                QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(r->m_tags)).toJson(QJsonDocument::Compact)));
            q.addBindValue(r->m_attemptCount);
            q.addBindValue(r->m_successCount);
            q.addBindValue(r->m_lastReviewedAt ? QVariant(toMs(*r->m_lastReviewedAt))
                                               : QVariant(QMetaType(QMetaType::LongLong)));
            q.addBindValue(text(r->m_aiStatus));
            q.addBindValue(text(r->m_globalQuestionID));
            if (!q.exec())
                fail(sqlError(q.lastError()));
        }
    }
    {
        // Two statements are prepared once and reused: put for records holding embedding bytes,
        // and drop for records whose embedding was cleared and for deleted questions.
        QSqlQuery put(db), drop(db);
        put.prepare(QStringLiteral("INSERT OR REPLACE INTO QuestionRecordEmbedding (questionID, embeddingData)"
                                   " VALUES (?,?)"));
        drop.prepare(QStringLiteral("DELETE FROM QuestionRecordEmbedding WHERE questionID = ?"));
        for (QuestionRecord *r : std::as_const(m_dirtyQuestions)) {
            // Only a changed embedding is written, so edits to other fields never rewrite the
            // kilobytes of vector data.
            if (!r->m_embeddingDirty)
                continue;
            QSqlQuery &e = r->m_embeddingData ? put : drop;
            e.addBindValue(uuidText(r->id()));
            if (r->m_embeddingData)
                e.addBindValue(*r->m_embeddingData);
            if (!e.exec())
                fail(sqlError(e.lastError()));
        }
        for (const QUuid &id : std::as_const(m_deletedQuestions)) {
            drop.addBindValue(uuidText(id));
            if (!drop.exec())
                fail(sqlError(drop.lastError()));
        }
    }
    if (!m_dirtyAttempts.isEmpty()) {
        q.prepare(QStringLiteral("INSERT OR REPLACE INTO PracticeAttempt (id, questionID, createdAt, durationSeconds,"
                                 " trouble) VALUES (?,?,?,?,?)"));
        for (PracticeAttempt *a : std::as_const(m_dirtyAttempts)) {
            q.addBindValue(uuidText(a->id()));
            q.addBindValue(uuidText(a->questionID()));
            q.addBindValue(toMs(a->createdAt()));
            q.addBindValue(a->durationSeconds());
            q.addBindValue(a->trouble());
            if (!q.exec())
                fail(sqlError(q.lastError()));
        }
    }
    // Deletes run after the upserts; a question that was edited and then removed is no longer in
    // the dirty set, because remove() took it out.
    if (!m_deletedQuestions.isEmpty()) {
        q.prepare(QStringLiteral("DELETE FROM QuestionRecord WHERE id = ?"));
        for (const QUuid &id : std::as_const(m_deletedQuestions)) {
            q.addBindValue(uuidText(id));
            if (!q.exec())
                fail(sqlError(q.lastError()));
        }
    }
    if (!m_deletedAttempts.isEmpty()) {
        q.prepare(QStringLiteral("DELETE FROM PracticeAttempt WHERE id = ?"));
        for (const QUuid &id : std::as_const(m_deletedAttempts)) {
            q.addBindValue(uuidText(id));
            if (!q.exec())
                fail(sqlError(q.lastError()));
        }
    }
    // Until the commit succeeds, nothing in memory has changed, so any failure leaves the records
    // and the pending sets as they were before the call.
    if (!db.commit())
        fail(sqlError(db.lastError()));

    // 3. Committed: images now live only in their files; old files can go.
    for (const ImageChange &c : imageChanges) {
        c.record->m_imageFile = c.newFile;
        c.record->m_imageData.reset();
        c.record->m_imageDirty = false;
        // The old file is deleted only now, because before the commit the stored row still named
        // it. Example: replacing x-1.png with x-2.png queues x-1.png, while unchanged bytes give
        // the same name and queue nothing.
        if (!c.oldFile.isEmpty() && c.oldFile != c.newFile)
            m_filesToDelete.append(c.oldFile);
    }
    for (QuestionRecord *r : std::as_const(m_dirtyQuestions))
        r->m_embeddingDirty = false;
    QDir images(imagesPath());
    // Removal failures are not checked; removeOrphanImages sweeps any leftovers at the next open.
    for (const QString &f : std::as_const(m_filesToDelete))
        images.remove(f);
    m_filesToDelete.clear();
    m_dirtyQuestions.clear();
    m_dirtyAttempts.clear();
    m_deletedQuestions.clear();
    m_deletedAttempts.clear();
}

// Returns a sorted copy; equal creation times keep their order from the store's list.
QList<QuestionRecord *> StudyStore::questions(Order order) const
{
    QList<QuestionRecord *> out = m_questions;
    if (order == Order::NewestFirst)
        std::stable_sort(out.begin(), out.end(), [](const QuestionRecord *a, const QuestionRecord *b) {
            return a->createdAt() > b->createdAt();
        });
    else
        std::stable_sort(out.begin(), out.end(), [](const QuestionRecord *a, const QuestionRecord *b) {
            return a->createdAt() < b->createdAt();
        });
    return out;
}

QList<PracticeAttempt *> StudyStore::attempts(Order order) const
{
    // Attempts are mostly inserted as they happen, so the stored order is usually
    // already oldest first: checking costs one pass, sorting a hundred thousand
    // of them several.
    QList<PracticeAttempt *> out = m_attempts;
    const auto older = [](const PracticeAttempt *a, const PracticeAttempt *b) {
        return a->createdAtMSecs() < b->createdAtMSecs();
    };
    // The stable sort keeps stored order among equal times, and the NewestFirst pass below depends
    // on that.
    if (!std::is_sorted(out.begin(), out.end(), older))
        std::stable_sort(out.begin(), out.end(), older);
    if (order == Order::NewestFirst) {
        // Newest first with equal times in stored order, as a stable sort would leave them.
        std::reverse(out.begin(), out.end());
        // Example: stored A at 1, B at 2 and C at 2 reverse to C, B, A; the run C, B of equal time
        // is reversed back, giving B, C, A.
        for (auto run = out.begin(); run != out.end();) {
            const auto end = std::find_if(run, out.end(), [run](const PracticeAttempt *a) {
                return a->createdAtMSecs() != (*run)->createdAtMSecs();
            });
            std::reverse(run, end);
            run = end;
        }
    }
    return out;
}

// Returns nullptr for an unknown id or one removed from the store.
QuestionRecord *StudyStore::question(const QUuid &id) const
{
    return m_questionByID.value(id, nullptr);
}
