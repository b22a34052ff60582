/*
 * Keeps accounts, sessions, a question bank with images and attempt counts, moderation entries,
 * strikes, plans and settings in one SQLite file inside a data folder. All writes and most reads
 * go through the main connection m_db under m_mutex, with every write inside a Transaction that
 * starts with BEGIN IMMEDIATE. Session and account lookups, bank attempt counts and the change
 * mark use a second connection, m_reader, under m_readMutex. They cache found rows in m_lookups,
 * which checkLookups clears whenever SQLite's data_version moves. An inotify watch on the folder
 * lets that check, and knownSessionWithUser, skip SQLite entirely while no file event is queued.
 */
#include "SqliteCloudStore.h"

#include "AppwriteFormat.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSqlError>
#include <QSqlDriver>
#include <QSqlQuery>
#include <QUuid>
#include <QVariant>
#include <cstring>
#include <sqlite3.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace cloud {

namespace {

// The newest schema migrate can build; stored data with a higher user_version is refused, and a
// lower one gets its tables created.
constexpr int schemaVersion = 1;

// An invalid time becomes a null QString, which run binds as empty text, so a NOT NULL column gets
// "" rather than NULL.
QString text(const QDateTime &time)
{
    return time.isValid() ? appwriteDate(time) : QString();
}

QDateTime date(const QVariant &value)
{
    return parseAppwriteDate(value.toString());
}

// Compact JSON array of strings; listFromJson below reads it back.
QString jsonList(const QStringList &list)
{
    return QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(list)).toJson(QJsonDocument::Compact));
}

// Invalid JSON or a non-array yields an empty list; non-string items become empty strings.
QStringList listFromJson(const QVariant &value)
{
    QStringList list;
    const QJsonArray array = QJsonDocument::fromJson(value.toByteArray()).array();
    for (const auto &item : array)
        list << item.toString();
    return list;
}

// Raw float bytes in host order, four bytes each: a 3-float vector becomes a 12-byte blob.
QByteArray blob(const QList<float> &vector)
{
    return QByteArray(reinterpret_cast<const char *>(vector.constData()), vector.size() * qsizetype(sizeof(float)));
}

// The float count is the byte count divided by four, rounded down: 14 bytes give 3 floats and the
// last 2 bytes are ignored; an empty blob gives an empty list.
QList<float> vectorFromBlob(const QByteArray &bytes)
{
    QList<float> vector(bytes.size() / qsizetype(sizeof(float)));
    std::memcpy(vector.data(), bytes.constData(), size_t(vector.size()) * sizeof(float));
    return vector;
}

// The QSQLITE driver hands out its sqlite3 pointer wrapped in a QVariant; this unwraps it for
// direct sqlite3_* calls. The database must be an open QSQLITE connection.
sqlite3 *connection(const QSqlDatabase &db)
{
    return *static_cast<sqlite3 *const *>(db.driver()->handle().constData());
}

// Builds the message from the action name and the driver's error text, then throws.
[[noreturn]] void fail(const QSqlQuery &query, const char *what)
{
    throw StoreError(
        QStringLiteral("Lernox Cloud could not %1: %2").arg(QLatin1String(what), query.lastError().text()));
}

// Prepares, binds values positionally in list order, and runs; any failure throws StoreError. The
// returned query sits before its first row. Callers that issue more statements while it is still
// open call finish() first, which releases it.
QSqlQuery run(QSqlDatabase &db, const QString &sql, const QVariantList &values, const char *what)
{
    QSqlQuery query(db);
    query.setForwardOnly(true);
    if (!query.prepare(sql))
        fail(query, what);
    for (const auto &value : values) {
        // A null QString binds as SQL NULL; an empty text must stay a text.
        if (value.typeId() == QMetaType::QString && value.toString().isNull())
            query.addBindValue(QStringLiteral(""));
        else
            query.addBindValue(value);
    }
    if (!query.exec())
        fail(query, what);
    return query;
}

// Column indexes follow userColumns; the two must change together.
UserRow userFrom(const QSqlQuery &q)
{
    UserRow user;
    user.id = q.value(0).toString();
    user.email = q.value(1).toString();
    user.name = q.value(2).toString();
    user.passwordHash = q.value(3).toByteArray();
    user.labels = listFromJson(q.value(4));
    user.status = q.value(5).toBool();
    user.createdAt = date(q.value(6));
    user.updatedAt = date(q.value(7));
    user.passwordUpdatedAt = date(q.value(8));
    user.accessedAt = date(q.value(9));
    return user;
}

// Shared by the SELECTs and by insertUser's INSERT, so the order here fixes both userFrom's
// indexes and insertUser's bind order.
const QString userColumns = QStringLiteral(
    "id, email, name, password_hash, labels, status, created_at, updated_at, password_updated_at, accessed_at");

// seq comes first, as bankFrom reads index 0 as the sequence.
const QString bankColumns = QStringLiteral(
    "seq, id, question, topic, subtopic, difficulty, tags, embedding, reference_answer, image_sha256, created_at, "
    "attempt_count, graded_count, correct_count, seconds_sum, trouble_sum");

// Indexes follow bankColumns; embedding goes through vectorFromBlob and tags through listFromJson.
BankQuestionRow bankFrom(const QSqlQuery &q)
{
    BankQuestionRow row;
    row.sequence = q.value(0).toLongLong();
    row.id = q.value(1).toString();
    row.question = q.value(2).toString();
    row.topic = q.value(3).toString();
    row.subtopic = q.value(4).toString();
    row.difficulty = q.value(5).toInt();
    row.tags = listFromJson(q.value(6));
    row.embedding = vectorFromBlob(q.value(7).toByteArray());
    row.referenceAnswer = q.value(8).toString();
    row.imageSha256 = q.value(9).toByteArray();
    row.createdAt = date(q.value(10));
    row.attempts.attemptCount = q.value(11).toInt();
    row.attempts.gradedCount = q.value(12).toInt();
    row.attempts.correctCount = q.value(13).toInt();
    row.attempts.secondsSum = q.value(14).toDouble();
    row.attempts.troubleSum = q.value(15).toInt();
    return row;
}

} // namespace

// BEGIN IMMEDIATE takes the write lock up front, so two processes never deadlock
// upgrading read locks; anything not committed rolls back.
class SqliteCloudStore::Transaction {
public:
    // Throws if another process holds the write lock past the busy timeout, so no write starts
    // without the lock.
    explicit Transaction(QSqlDatabase &db) : m_db(db)
    {
        run(m_db, QStringLiteral("BEGIN IMMEDIATE"), {}, "start a write");
    }
    // Rolls back if commit never succeeded, including when COMMIT itself threw, since m_done is
    // set only after it. The ROLLBACK result is ignored so a destructor never throws.
    ~Transaction()
    {
        if (!m_done) {
            QSqlQuery query(m_db);
            query.exec(QStringLiteral("ROLLBACK"));
        }
    }
    // m_done is set only once COMMIT has run, so a failed commit still rolls back on destruction.
    void commit()
    {
        run(m_db, QStringLiteral("COMMIT"), {}, "save a write");
        m_done = true;
    }

private:
    QSqlDatabase &m_db;
    bool m_done = false;
};

// Also used by the PostgreSQL import to find the same file.
QString SqliteCloudStore::databasePath(const QString &dataDir)
{
    return QDir(dataDir).filePath(QStringLiteral("lernox-cloud.sqlite"));
}

// The connection name is unique per store; the reader reuses it with a "-lookups" suffix, which
// the destructor rebuilds to remove it.
SqliteCloudStore::SqliteCloudStore(const QString &dataDir) :
    m_connection(QStringLiteral("lernox-cloud-") + QUuid::createUuid().toString(QUuid::WithoutBraces))
{
    QDir dir(dataDir);
    if (!dir.exists() && !dir.mkpath(QStringLiteral(".")))
        throw StoreError(QStringLiteral("Lernox Cloud could not create its data folder %1.").arg(dataDir));
    // The folder is limited to its owner; the result of setPermissions is not checked.
    QFile::setPermissions(dir.absolutePath(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    const QString path = databasePath(dataDir);
    m_db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connection);
    m_db.setDatabaseName(path);
    m_db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=10000"));
    if (!m_db.open())
        throw StoreError(QStringLiteral("Lernox Cloud could not open %1: %2").arg(path, m_db.lastError().text()));
    // Set after open, since opening creates the file when it is missing.
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);

    // WAL lets m_reader see the last commit while m_db is writing.
    run(m_db, QStringLiteral("PRAGMA journal_mode=WAL"), {}, "switch to write-ahead logging");
    // FULL: an answered write survives even a power cut, not only a killed process.
    run(m_db, QStringLiteral("PRAGMA synchronous=FULL"), {}, "set durability");
    // foreign_keys is a per-connection setting; it makes deleting an account drop its sessions and
    // deleting a question drop its image through ON DELETE CASCADE.
    run(m_db, QStringLiteral("PRAGMA foreign_keys=ON"), {}, "enable foreign keys");
    // Runs on the writer, so the tables exist before the reader is opened and its data_version
    // statement is prepared.
    migrate();
    // Sessions and accounts are read on a connection of their own: in WAL mode a reader
    // sees the last commit without waiting for a write in progress (or its fsync). It only
    // ever reads; not opened read-only, since such a connection refuses to rebuild the
    // WAL index itself (SQLITE_READONLY_RECOVERY) where a normal one recovers.
    m_reader = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connection + QStringLiteral("-lookups"));
    m_reader.setDatabaseName(path);
    m_reader.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=10000"));
    if (!m_reader.open())
        throw StoreError(QStringLiteral("Lernox Cloud could not open %1: %2").arg(path, m_reader.lastError().text()));
    // Straight through SQLite's own interface: this check runs on every request. It moves
    // whenever another connection commits, this store's own writer included.
    if (sqlite3_prepare_v2(connection(m_reader), "PRAGMA data_version", -1, &m_dataVersion, nullptr) != SQLITE_OK)
        throw StoreError(QStringLiteral("Lernox Cloud could not prepare its change check."));
    // Any process that commits writes the database's files in this folder, and the kernel
    // queues that event before the write returns, so before the commit can be seen: while
    // the queue is empty, nothing changed. Without the watch every check asks SQLite.
    m_changeWatch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    // If inotify_init1 failed, m_changeWatch is already negative; if adding the watch fails, the
    // descriptor is closed and set to -1. Either way every check then asks SQLite. The folder is
    // watched rather than the file, since commits in WAL mode write the -wal and -shm files beside
    // it.
    if (m_changeWatch >= 0 &&
        inotify_add_watch(m_changeWatch, QFile::encodeName(dir.absolutePath()).constData(),
                          IN_MODIFY | IN_CREATE | IN_DELETE | IN_MOVE) < 0) {
        ::close(m_changeWatch);
        m_changeWatch = -1;
    }
}

// Raw statements are finalized and cached queries dropped before their connections close. Each
// QSqlDatabase copy is cleared before removeDatabase, so Qt no longer sees the connection in use.
SqliteCloudStore::~SqliteCloudStore()
{
    if (m_changeWatch >= 0)
        ::close(m_changeWatch);
    sqlite3_finalize(m_dataVersion);
    sqlite3_finalize(m_attemptsRead);
    m_prepared.clear();
    m_reader.close();
    m_reader = QSqlDatabase();
    QSqlDatabase::removeDatabase(m_connection + QStringLiteral("-lookups"));
    m_db.close();
    m_db = QSqlDatabase();
    QSqlDatabase::removeDatabase(m_connection);
}

// One immediate transaction, so two processes opening a new folder at once do not both create
// tables; the second sees version 1 and skips.
void SqliteCloudStore::migrate()
{
    Transaction tx(m_db);
    QSqlQuery version = run(m_db, QStringLiteral("PRAGMA user_version"), {}, "read the schema version");
    const int current = version.next() ? version.value(0).toInt() : 0;
    version.finish();
    if (current > schemaVersion)
        throw StoreError(QStringLiteral("The Lernox Cloud data was written by a newer version (schema %1); "
                                        "this version knows schema %2.")
                             .arg(current)
                             .arg(schemaVersion));
    if (current < 1) {
        const char *statements[] = {
            "CREATE TABLE users(id TEXT PRIMARY KEY, email TEXT NOT NULL UNIQUE, name TEXT NOT NULL, "
            "password_hash TEXT NOT NULL, labels TEXT NOT NULL, status INTEGER NOT NULL, created_at TEXT NOT NULL, "
            "updated_at TEXT NOT NULL, password_updated_at TEXT NOT NULL, accessed_at TEXT NOT NULL)",
            "CREATE TABLE sessions(id TEXT PRIMARY KEY, user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE, "
            "secret_hash TEXT NOT NULL, created_at TEXT NOT NULL, expire TEXT NOT NULL, ip TEXT NOT NULL, "
            "user_agent TEXT NOT NULL)",
            "CREATE INDEX sessions_by_user ON sessions(user_id, created_at)",
            "CREATE TABLE bank_questions(seq INTEGER PRIMARY KEY AUTOINCREMENT, id TEXT NOT NULL UNIQUE, "
            "question TEXT NOT NULL, topic TEXT NOT NULL, subtopic TEXT NOT NULL, difficulty INTEGER NOT NULL, "
            "tags TEXT NOT NULL, embedding BLOB NOT NULL, reference_answer TEXT NOT NULL, "
            "image_sha256 TEXT NOT NULL UNIQUE, created_at TEXT NOT NULL, attempt_count INTEGER NOT NULL DEFAULT 0, "
            "graded_count INTEGER NOT NULL DEFAULT 0, correct_count INTEGER NOT NULL DEFAULT 0, "
            "seconds_sum REAL NOT NULL DEFAULT 0, trouble_sum INTEGER NOT NULL DEFAULT 0)",
            "CREATE INDEX bank_by_popularity ON bank_questions(attempt_count DESC, seq DESC)",
            "CREATE TABLE bank_images(question_id TEXT PRIMARY KEY REFERENCES bank_questions(id) ON DELETE CASCADE, "
            "image BLOB NOT NULL)",
            "CREATE TABLE attempts(seq INTEGER PRIMARY KEY AUTOINCREMENT, question_id TEXT NOT NULL, correct INTEGER, "
            "seconds REAL NOT NULL, trouble INTEGER NOT NULL, at TEXT NOT NULL)",
            "CREATE TABLE moderation(id TEXT PRIMARY KEY, user_id TEXT NOT NULL, category TEXT NOT NULL, "
            "reason TEXT NOT NULL, created_at TEXT NOT NULL)",
            "CREATE INDEX moderation_by_time ON moderation(created_at)",
            "CREATE TABLE strikes(user_id TEXT PRIMARY KEY, strike_count INTEGER NOT NULL)",
            "CREATE TABLE plans(id TEXT PRIMARY KEY, user_id TEXT NOT NULL, monthly_price REAL NOT NULL, "
            "active INTEGER NOT NULL)",
            "CREATE TABLE settings(key TEXT PRIMARY KEY, value TEXT NOT NULL)",
            "PRAGMA user_version = 1",
        };
        for (const char *sql : statements)
            run(m_db, QString::fromLatin1(sql), {}, "create its tables");
    }
    tx.commit();
}

// Caches prepared queries on the reader connection, keyed by their SQL text, so repeated lookups
// skip preparing. The queries are shared, so callers hold m_readMutex and call finish() when done.
QSqlQuery &SqliteCloudStore::prepared(const QString &sql, const char *what)
{
    auto it = m_prepared.find(sql);
    if (it == m_prepared.end()) {
        QSqlQuery query(m_reader);
        query.setForwardOnly(true);
        if (!query.prepare(sql))
            fail(query, what);
        it = m_prepared.insert(sql, query);
    }
    return it.value();
}

// Makes m_lookups match the database before a lookup trusts it. The kept rows are emptied when
// data_version changed or either map passed maxKept. Example: once 10,001 sessions are kept, the
// next check clears all rows and both maps refill from reads.
void SqliteCloudStore::checkLookups()
{
    sqlite3 *db = connection(m_reader);
    // Found rows only, and not without bound: made-up tokens never fill it.
    constexpr qsizetype maxKept = 10'000;
    const bool full = m_lookups.sessions.size() > maxKept || m_lookups.users.size() > maxKept;
    // The quick exit needs a watch, a version already recorded (a negative one means none yet),
    // and maps under the limit; then an empty event queue means no commit since the last check.
    if (m_changeWatch >= 0 && m_lookups.dataVersion >= 0 && !full) {
        int queued = 0;
        if (::ioctl(m_changeWatch, FIONREAD, &queued) == 0 && queued == 0)
            return;
    }
    // Held until the kept rows match the database again: knownSessionWithUser trusts them
    // whenever the queue is empty.
    const std::lock_guard lookupLock(m_lookupMutex);
    if (m_changeWatch >= 0) {
        // Emptied before SQLite is asked: a commit after this point queues a new event.
        char events[4096];
        // The descriptor is non-blocking, so this loop ends when read reports nothing left.
        while (::read(m_changeWatch, events, sizeof events) > 0) {}
    }
    // Stepping data_version runs on the reader; on failure the statement is reset before throwing
    // so it can be stepped again later.
    if (sqlite3_step(m_dataVersion) != SQLITE_ROW) {
        sqlite3_reset(m_dataVersion);
        throw StoreError(QStringLiteral("Lernox Cloud could not check its database for changes: %1")
                             .arg(QString::fromUtf8(sqlite3_errmsg(db))));
    }
    const qint64 dataVersion = sqlite3_column_int64(m_dataVersion, 0);
    sqlite3_reset(m_dataVersion); // an unfinished statement would hold its read snapshot
    // A changed version or a full map starts over from empty, with only the new version kept.
    if (dataVersion != m_lookups.dataVersion || full) {
        m_lookups = {};
        m_lookups.dataVersion = dataVersion;
    }
}

// m_readMutex keeps other lookups off the reader connection and its cached statements for the
// whole call.
std::optional<UserRow> SqliteCloudStore::userById(const QString &id)
{
    const std::lock_guard lock(m_readMutex);
    checkLookups();
    return keptOrReadUser(id);
}

// Every change to m_lookups happens under m_readMutex as well as m_lookupMutex, so reading it here
// under m_readMutex alone is consistent. Only found accounts are kept; a missing id reads SQLite
// each time and never grows the map.
std::optional<UserRow> SqliteCloudStore::keptOrReadUser(const QString &id)
{
    if (const auto kept = m_lookups.users.constFind(id); kept != m_lookups.users.cend())
        return *kept;
    QSqlQuery &q = prepared(QStringLiteral("SELECT %1 FROM users WHERE id = ?").arg(userColumns), "read an account");
    q.bindValue(0, id);
    if (!q.exec())
        fail(q, "read an account");
    std::optional<UserRow> user;
    if (q.next())
        user = userFrom(q);
    // Releases the cached statement's read snapshot so the reader is not held at an old commit.
    q.finish();
    if (user) {
        const std::lock_guard lookupLock(m_lookupMutex);
        m_lookups.users.insert(id, *user);
    }
    return user;
}

// Uses the writer connection; the address is lower-cased to match how insertUser stores it.
std::optional<UserRow> SqliteCloudStore::userByEmail(const QString &email)
{
    const std::lock_guard lock(m_mutex);
    QSqlQuery q = run(m_db, QStringLiteral("SELECT %1 FROM users WHERE email = ?").arg(userColumns), {email.toLower()},
                      "read an account");
    if (!q.next())
        return std::nullopt;
    return userFrom(q);
}

// Ordered by creation time, with the id breaking ties so the order is stable.
QList<UserRow> SqliteCloudStore::users()
{
    const std::lock_guard lock(m_mutex);
    QSqlQuery q = run(m_db, QStringLiteral("SELECT %1 FROM users ORDER BY created_at, id").arg(userColumns), {},
                      "list the accounts");
    QList<UserRow> list;
    while (q.next())
        list << userFrom(q);
    return list;
}

int SqliteCloudStore::userCount()
{
    const std::lock_guard lock(m_mutex);
    QSqlQuery q = run(m_db, QStringLiteral("SELECT count(*) FROM users"), {}, "count the accounts");
    return q.next() ? q.value(0).toInt() : 0;
}

// The duplicate check and the insert share one immediate transaction, so no other writer can add
// the same id or email in between. A match on either id or email throws DuplicateUserError.
void SqliteCloudStore::insertUser(const UserRow &user)
{
    const std::lock_guard lock(m_mutex);
    Transaction tx(m_db);
    QSqlQuery exists = run(m_db, QStringLiteral("SELECT 1 FROM users WHERE id = ? OR email = ?"),
                           {user.id, user.email.toLower()}, "check an account");
    if (exists.next())
        throw DuplicateUserError(
            QStringLiteral("A user with the same id, email, or phone already exists in this project."));
    // The lookup is released before the INSERT runs on the same connection.
    exists.finish();
    // The password hash is stored as Latin-1 text; the email is lower-cased to match lookups.
    run(m_db, QStringLiteral("INSERT INTO users(%1) VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?)").arg(userColumns),
        {user.id, user.email.toLower(), user.name, QString::fromLatin1(user.passwordHash), jsonList(user.labels),
         user.status ? 1 : 0, text(user.createdAt), text(user.updatedAt), text(user.passwordUpdatedAt),
         text(user.accessedAt)},
        "save the account");
    tx.commit();
}

// An unknown user id updates no row and raises no error.
void SqliteCloudStore::setLabels(const QString &userId, const QStringList &labels, const QDateTime &now)
{
    const std::lock_guard lock(m_mutex);
    Transaction tx(m_db);
    run(m_db, QStringLiteral("UPDATE users SET labels = ?, updated_at = ? WHERE id = ?"),
        {jsonList(labels), text(now), userId}, "save the labels");
    tx.commit();
}

// Inserts, then trims in the same transaction, keeping the newest maxPerUser sessions by creation
// time (rowid breaks ties). Example: limit 3 and a fourth session added gives one deletion, the
// oldest. SQLite treats a negative LIMIT as none, so nothing is then deleted.
void SqliteCloudStore::insertSession(const SessionRow &session, int maxPerUser)
{
    const std::lock_guard lock(m_mutex);
    Transaction tx(m_db);
    run(m_db,
        QStringLiteral("INSERT INTO sessions(id, user_id, secret_hash, created_at, expire, ip, user_agent) "
                       "VALUES(?, ?, ?, ?, ?, ?, ?)"),
        {session.id, session.userId, QString::fromLatin1(session.secretHash), text(session.createdAt),
         text(session.expire), session.ip, session.userAgent},
        "save the session");
    // The oldest sessions go once the user has more than the limit.
    run(m_db,
        QStringLiteral("DELETE FROM sessions WHERE user_id = ? AND id NOT IN "
                       "(SELECT id FROM sessions WHERE user_id = ? ORDER BY created_at DESC, rowid DESC LIMIT ?)"),
        {session.userId, session.userId, maxPerUser}, "drop old sessions");
    tx.commit();
}

// Checks for changes first, so a session deleted by any connection is not served from the kept
// rows.
std::optional<SessionRow> SqliteCloudStore::session(const QString &userId, const QByteArray &secretHash)
{
    const std::lock_guard lock(m_readMutex);
    checkLookups();
    return keptOrReadSession(userId, secretHash);
}

// Absent when the session is missing or does not belong to userId, and also when its account no
// longer exists.
std::optional<std::pair<SessionRow, UserRow>> SqliteCloudStore::sessionWithUser(const QString &userId,
                                                                                const QByteArray &secretHash)
{
    const std::lock_guard lock(m_readMutex);
    // One change check for both rows: it is a statement step of its own.
    checkLookups();
    std::optional<SessionRow> found = keptOrReadSession(userId, secretHash);
    if (!found)
        return std::nullopt;
    std::optional<UserRow> user = keptOrReadUser(userId);
    if (!user)
        return std::nullopt;
    return std::make_pair(std::move(*found), std::move(*user));
}

// An empty outer result means "cannot tell from kept rows, read them"; a present result is a
// session and account taken straight from m_lookups. Only m_lookupMutex is held, never
// m_readMutex.
std::optional<std::optional<std::pair<SessionRow, UserRow>>>
SqliteCloudStore::knownSessionWithUser(const QString &userId, const QByteArray &secretHash)
{
    // Without the connection, so a write waiting on another process's lock holds up
    // nothing here: while the change queue is empty, what is kept is current.
    if (m_changeWatch < 0)
        return std::nullopt;
    const std::lock_guard lock(m_lookupMutex);
    int queued = 0;
    // A negative version means no check has recorded a state yet; a failed ioctl or any queued
    // event means the kept rows may be stale.
    if (m_lookups.dataVersion < 0 || ::ioctl(m_changeWatch, FIONREAD, &queued) != 0 || queued != 0)
        return std::nullopt;
    const auto session = m_lookups.sessions.constFind(secretHash);
    const auto user = m_lookups.users.constFind(userId);
    // A kept session whose account is kept too; anything else is read.
    if (session == m_lookups.sessions.cend() || session->userId != userId || user == m_lookups.users.cend())
        return std::nullopt;
    return std::optional(std::make_pair(*session, *user));
}

// Same kept-or-read pattern as keptOrReadUser; callers hold m_readMutex.
std::optional<SessionRow> SqliteCloudStore::keptOrReadSession(const QString &userId, const QByteArray &secretHash)
{
    // Kept by the secret's hash; the row must also belong to the user the token names.
    if (const auto kept = m_lookups.sessions.constFind(secretHash);
        kept != m_lookups.sessions.cend() && kept->userId == userId)
        return *kept;
    QSqlQuery &q = prepared(QStringLiteral("SELECT id, user_id, secret_hash, created_at, expire, ip, user_agent "
                                           "FROM sessions WHERE user_id = ? AND secret_hash = ?"),
                            "read a session");
    q.bindValue(0, userId);
    // Bound as Latin-1 text, the same form insertSession stored, so the comparison matches.
    q.bindValue(1, QString::fromLatin1(secretHash));
    if (!q.exec())
        fail(q, "read a session");
    if (!q.next()) {
        q.finish();
        return std::nullopt;
    }
    SessionRow row;
    row.id = q.value(0).toString();
    row.userId = q.value(1).toString();
    row.secretHash = q.value(2).toByteArray();
    row.createdAt = date(q.value(3));
    row.expire = date(q.value(4));
    row.ip = q.value(5).toString();
    row.userAgent = q.value(6).toString();
    q.finish();
    const std::lock_guard lookupLock(m_lookupMutex);
    m_lookups.sessions.insert(secretHash, row);
    return row;
}

// An unknown id deletes nothing without error.
void SqliteCloudStore::deleteSession(const QString &sessionId)
{
    const std::lock_guard lock(m_mutex);
    Transaction tx(m_db);
    run(m_db, QStringLiteral("DELETE FROM sessions WHERE id = ?"), {sessionId}, "end the session");
    tx.commit();
}

// Counted on the writer connection, so it sees this store's own uncommitted work only when called
// inside it.
int SqliteCloudStore::sessionCount(const QString &userId)
{
    const std::lock_guard lock(m_mutex);
    QSqlQuery q =
        run(m_db, QStringLiteral("SELECT count(*) FROM sessions WHERE user_id = ?"), {userId}, "count sessions");
    return q.next() ? q.value(0).toInt() : 0;
}

// Image hashes are unique in bank_questions, so at most one id comes back.
std::optional<QString> SqliteCloudStore::bankIdForImage(const QByteArray &imageSha256)
{
    const std::lock_guard lock(m_mutex);
    QSqlQuery q = run(m_db, QStringLiteral("SELECT id FROM bank_questions WHERE image_sha256 = ?"),
                      {QString::fromLatin1(imageSha256)}, "look up an image");
    if (!q.next())
        return std::nullopt;
    return q.value(0).toString();
}

// Files one question through fileQuestions and returns its only result.
FiledQuestion SqliteCloudStore::fileQuestion(const BankQuestionRow &question, const QByteArray &image)
{
    const std::lock_guard lock(m_mutex);
    return fileQuestions({{question, image}}).first();
}

// Files each question unless one with the same image hash exists, reporting the existing id with
// true, or the new id with false. Results follow the input order. All in one transaction: a
// failure files none of the batch. Two entries with the same image in one batch file the first;
// the second finds it and reports it as existing.
QList<FiledQuestion> SqliteCloudStore::fileQuestions(const QList<QPair<BankQuestionRow, QByteArray>> &questions)
{
    const std::lock_guard lock(m_mutex);
    QList<FiledQuestion> filed;
    Transaction tx(m_db);
    for (const auto &[question, image] : questions) {
        QSqlQuery existing = run(m_db, QStringLiteral("SELECT id FROM bank_questions WHERE image_sha256 = ?"),
                                 {QString::fromLatin1(question.imageSha256)}, "look up an image");
        if (existing.next()) {
            filed << FiledQuestion{existing.value(0).toString(), true};
            continue;
        }
        // Released before the INSERTs run on the same connection.
        existing.finish();
        run(m_db,
            QStringLiteral("INSERT INTO bank_questions(id, question, topic, subtopic, difficulty, tags, embedding, "
                           "reference_answer, image_sha256, created_at) VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"),
            {question.id, question.question, question.topic, question.subtopic, question.difficulty,
             jsonList(question.tags), blob(question.embedding), question.referenceAnswer,
             QString::fromLatin1(question.imageSha256), text(question.createdAt)},
            "file the question");
        run(m_db, QStringLiteral("INSERT INTO bank_images(question_id, image) VALUES(?, ?)"), {question.id, image},
            "store the question image");
        filed << FiledQuestion{question.id, false};
    }
    tx.commit();
    return filed;
}

// Absent when no question has this id.
std::optional<BankQuestionRow> SqliteCloudStore::bankQuestion(const QString &id)
{
    const std::lock_guard lock(m_mutex);
    QSqlQuery q = run(m_db, QStringLiteral("SELECT %1 FROM bank_questions WHERE id = ?").arg(bankColumns), {id},
                      "read a bank question");
    if (!q.next())
        return std::nullopt;
    return bankFrom(q);
}

// Reads all ids in one query with one "?" per id, then rebuilds the input order. Unknown ids are
// left out, and a repeated id repeats its row: ids [b, a, b] give rows b, a, b when both exist.
QList<BankQuestionRow> SqliteCloudStore::bankQuestions(const QStringList &ids)
{
    const std::lock_guard lock(m_mutex);
    QList<BankQuestionRow> rows;
    if (ids.isEmpty())
        return rows;
    QStringList marks;
    QVariantList values;
    for (const auto &id : ids) {
        marks << QStringLiteral("?");
        values << id;
    }
    QSqlQuery q =
        run(m_db, QStringLiteral("SELECT %1 FROM bank_questions WHERE id IN (%2)").arg(bankColumns, marks.join(u',')),
            values, "read bank questions");
    QHash<QString, BankQuestionRow> byId;
    while (q.next()) {
        BankQuestionRow row = bankFrom(q);
        byId.insert(row.id, row);
    }
    for (const auto &id : ids) {
        const auto it = byId.constFind(id);
        if (it != byId.constEnd())
            rows << *it;
    }
    return rows;
}

// Returns one entry per input id, in the same order, empty where no question has that id. The
// whole list goes in as a single JSON parameter, so one cached statement serves any count of ids.
QList<std::optional<BankAttempts>> SqliteCloudStore::bankAttempts(const QStringList &ids)
{
    QList<std::optional<BankAttempts>> attempts(ids.size());
    if (ids.isEmpty())
        return attempts;
    const std::lock_guard lock(m_readMutex);
    sqlite3 *db = connection(m_reader);
    const auto failed = [db] {
        return StoreError(
            QStringLiteral("Lernox Cloud could not read bank attempts: %1").arg(QString::fromUtf8(sqlite3_errmsg(db))));
    };
    // One statement for any number of ids: they go in as one JSON array.
    if (!m_attemptsRead &&
        sqlite3_prepare_v2(db,
                           "SELECT id, attempt_count, graded_count, correct_count, seconds_sum, trouble_sum "
                           "FROM bank_questions WHERE id IN (SELECT value FROM json_each(?1))",
                           -1, &m_attemptsRead, nullptr) != SQLITE_OK)
        throw failed();
    // Bound with SQLITE_STATIC, so SQLite reads this buffer in place; the reset and clear below
    // happen before it goes out of scope.
    const QByteArray list = QJsonDocument(QJsonArray::fromStringList(ids)).toJson(QJsonDocument::Compact);
    sqlite3_bind_text(m_attemptsRead, 1, list.constData(), int(list.size()), SQLITE_STATIC);
    QHash<QString, BankAttempts> found;
    int step;
    while ((step = sqlite3_step(m_attemptsRead)) == SQLITE_ROW) {
        const auto *id = reinterpret_cast<const char *>(sqlite3_column_text(m_attemptsRead, 0));
        found.insert(QString::fromUtf8(id, sqlite3_column_bytes(m_attemptsRead, 0)),
                     {sqlite3_column_int(m_attemptsRead, 1), sqlite3_column_int(m_attemptsRead, 2),
                      sqlite3_column_int(m_attemptsRead, 3), sqlite3_column_double(m_attemptsRead, 4),
                      sqlite3_column_int(m_attemptsRead, 5)});
    }
    // Reset at once: an unfinished statement would hold its read snapshot.
    sqlite3_reset(m_attemptsRead);
    // Clearing the bindings drops SQLite's pointer to list before list is destroyed.
    sqlite3_clear_bindings(m_attemptsRead);
    if (step != SQLITE_DONE)
        throw failed();
    // Fills by position, so repeated ids each get their counts.
    for (qsizetype i = 0; i < ids.size(); ++i)
        if (const auto it = found.constFind(ids[i]); it != found.constEnd())
            attempts[i] = *it;
    return attempts;
}

// Returns the data_version recorded by the check; it moves after any commit from any connection.
std::optional<qint64> SqliteCloudStore::changeMark()
{
    const std::lock_guard lock(m_readMutex);
    checkLookups();
    return m_lookups.dataVersion;
}

// Counts questions with a sequence at or below the given one, for a caller tracking how far it has
// read.
qint64 SqliteCloudStore::bankCountUpTo(qint64 sequence)
{
    const std::lock_guard lock(m_mutex);
    QSqlQuery q =
        run(m_db, QStringLiteral("SELECT count(*) FROM bank_questions WHERE seq <= ?"), {sequence}, "count the bank");
    return q.next() ? q.value(0).toLongLong() : 0;
}

// Questions added after the given sequence, oldest first.
QList<BankQuestionRow> SqliteCloudStore::bankQuestionsAfter(qint64 sequence)
{
    const std::lock_guard lock(m_mutex);
    QSqlQuery q = run(m_db, QStringLiteral("SELECT %1 FROM bank_questions WHERE seq > ? ORDER BY seq").arg(bankColumns),
                      {sequence}, "read the bank");
    QList<BankQuestionRow> rows;
    while (q.next())
        rows << bankFrom(q);
    return rows;
}

// Asks for count plus the number of excluded ids, since excluded rows may sit among the top ones,
// then stops once count rows are kept. Example: count 5 with 2 excluded reads at most 7 rows; if
// both excluded ids appear, 5 remain.
QList<BankQuestionRow> SqliteCloudStore::popularQuestions(int count, const QSet<QString> &excluded)
{
    const std::lock_guard lock(m_mutex);
    QList<BankQuestionRow> rows;
    if (count <= 0)
        return rows;
    QSqlQuery q = run(
        m_db,
        QStringLiteral("SELECT %1 FROM bank_questions ORDER BY attempt_count DESC, seq DESC LIMIT ?").arg(bankColumns),
        {count + int(excluded.size())}, "read the bank");
    while (q.next() && rows.size() < count) {
        BankQuestionRow row = bankFrom(q);
        if (!excluded.contains(row.id))
            rows << row;
    }
    return rows;
}

// Absent when the question has no stored image.
std::optional<QByteArray> SqliteCloudStore::bankImage(const QString &id)
{
    const std::lock_guard lock(m_mutex);
    QSqlQuery q =
        run(m_db, QStringLiteral("SELECT image FROM bank_images WHERE question_id = ?"), {id}, "read a question image");
    if (!q.next())
        return std::nullopt;
    return q.value(0).toByteArray();
}

// One transaction for all vectors; an id with no question updates nothing.
void SqliteCloudStore::replaceEmbeddings(const QList<QPair<QString, QList<float>>> &embeddings)
{
    const std::lock_guard lock(m_mutex);
    Transaction tx(m_db);
    for (const auto &[id, vector] : embeddings)
        run(m_db, QStringLiteral("UPDATE bank_questions SET embedding = ? WHERE id = ?"), {blob(vector), id},
            "save an embedding");
    tx.commit();
}

// Stores the attempt and updates the question's running totals in one transaction, so the totals
// always include it. Example: correct = true adds 1 to graded and correct; false adds 1 to graded
// only; no answer adds to neither. attempt_count grows by 1 in every case.
void SqliteCloudStore::recordAttempt(const CommunityAttempt &attempt)
{
    const std::lock_guard lock(m_mutex);
    Transaction tx(m_db);
    // A typed null Int binds as SQL NULL, since run only turns null strings into empty text.
    const QVariant correct = attempt.correct ? QVariant(*attempt.correct ? 1 : 0) : QVariant(QMetaType(QMetaType::Int));
    run(m_db, QStringLiteral("INSERT INTO attempts(question_id, correct, seconds, trouble, at) VALUES(?, ?, ?, ?, ?)"),
        {attempt.questionId, correct, attempt.seconds, attempt.trouble, text(attempt.at)}, "record the attempt");
    run(m_db,
        QStringLiteral(
            "UPDATE bank_questions SET attempt_count = attempt_count + 1, graded_count = graded_count + ?, "
            "correct_count = correct_count + ?, seconds_sum = seconds_sum + ?, trouble_sum = trouble_sum + ? "
            "WHERE id = ?"),
        {attempt.correct ? 1 : 0, attempt.correct.value_or(false) ? 1 : 0, attempt.seconds, attempt.trouble,
         attempt.questionId},
        "record the attempt");
    tx.commit();
}

// Logs the refusal and adds a strike in one transaction, then returns the new total: a user's
// first refusal returns 1.
int SqliteCloudStore::recordRefusal(const ModerationRow &entry)
{
    const std::lock_guard lock(m_mutex);
    Transaction tx(m_db);
    run(m_db, QStringLiteral("INSERT INTO moderation(id, user_id, category, reason, created_at) VALUES(?, ?, ?, ?, ?)"),
        {entry.id, entry.userId, entry.category, entry.reason, text(entry.createdAt)}, "record the refusal");
    run(m_db,
        QStringLiteral("INSERT INTO strikes(user_id, strike_count) VALUES(?, 1) "
                       "ON CONFLICT(user_id) DO UPDATE SET strike_count = strike_count + 1"),
        {entry.userId}, "record the strike");
    QSqlQuery q = run(m_db, QStringLiteral("SELECT strike_count FROM strikes WHERE user_id = ?"), {entry.userId},
                      "read the strikes");
    // The row was just inserted or updated, so the 0 fallback is only for an empty result.
    const int count = q.next() ? q.value(0).toInt() : 0;
    q.finish();
    tx.commit();
    return count;
}

// A user with no row has 0 strikes.
int SqliteCloudStore::strikeCount(const QString &userId)
{
    const std::lock_guard lock(m_mutex);
    QSqlQuery q =
        run(m_db, QStringLiteral("SELECT strike_count FROM strikes WHERE user_id = ?"), {userId}, "read the strikes");
    return q.next() ? q.value(0).toInt() : 0;
}

// Newest first; rowid orders entries with the same time.
QList<ModerationRow> SqliteCloudStore::recentModeration(int limit)
{
    const std::lock_guard lock(m_mutex);
    QSqlQuery q = run(m_db,
                      QStringLiteral("SELECT id, user_id, category, reason, created_at FROM moderation "
                                     "ORDER BY created_at DESC, rowid DESC LIMIT ?"),
                      {limit}, "read the moderation log");
    QList<ModerationRow> rows;
    while (q.next())
        rows << ModerationRow{q.value(0).toString(), q.value(1).toString(), q.value(2).toString(),
                              q.value(3).toString(), date(q.value(4))};
    return rows;
}

// Rows with zero strikes are left out; the highest counts come first and user id breaks ties.
QList<StrikeRow> SqliteCloudStore::strikes()
{
    const std::lock_guard lock(m_mutex);
    QSqlQuery q = run(m_db,
                      QStringLiteral("SELECT user_id, strike_count FROM strikes WHERE strike_count > 0 "
                                     "ORDER BY strike_count DESC, user_id"),
                      {}, "read the strikes");
    QList<StrikeRow> rows;
    while (q.next())
        rows << StrikeRow{q.value(0).toString(), q.value(1).toInt()};
    return rows;
}

// coalesce makes the sum 0 rather than NULL when no plan is active.
PlanSummary SqliteCloudStore::plans()
{
    const std::lock_guard lock(m_mutex);
    QSqlQuery q =
        run(m_db, QStringLiteral("SELECT count(*), coalesce(sum(monthly_price), 0) FROM plans WHERE active = 1"), {},
            "read the plans");
    if (!q.next())
        return {};
    return {q.value(0).toInt(), q.value(1).toDouble()};
}

// Stored as text; a missing key, or text that is not a number, gives 0.
double SqliteCloudStore::paymentBalance()
{
    const std::lock_guard lock(m_mutex);
    QSqlQuery q =
        run(m_db, QStringLiteral("SELECT value FROM settings WHERE key = 'paymentBalance'"), {}, "read the settings");
    return q.next() ? q.value(0).toString().toDouble() : 0.0;
}

// Counted in memory only, never in the database. A new windowStart drops all counts. Example: two
// hits on a key in window 100 return 1, then 2; the first hit in window 101 returns 1 again.
int SqliteCloudStore::addRateHit(const QString &key, qint64 windowStart)
{
    const std::lock_guard lock(m_mutex);
    if (windowStart != m_rateWindow) {
        m_rateWindow = windowStart;
        m_rateHits.clear();
    }
    return ++m_rateHits[key];
}

// Inserts or overwrites the value for key in one statement.
void SqliteCloudStore::setSetting(const QString &key, const QString &value)
{
    const std::lock_guard lock(m_mutex);
    Transaction tx(m_db);
    run(m_db,
        QStringLiteral(
            "INSERT INTO settings(key, value) VALUES(?, ?) ON CONFLICT(key) DO UPDATE SET value = excluded.value"),
        {key, value}, "save a setting");
    tx.commit();
}

// Inserts the plan or overwrites every field of an existing one with the same id.
void SqliteCloudStore::upsertPlan(const QString &id, const QString &userId, double monthlyPrice, bool active)
{
    const std::lock_guard lock(m_mutex);
    Transaction tx(m_db);
    run(m_db,
        QStringLiteral(
            "INSERT INTO plans(id, user_id, monthly_price, active) VALUES(?, ?, ?, ?) ON CONFLICT(id) DO "
            "UPDATE SET user_id = excluded.user_id, monthly_price = excluded.monthly_price, active = excluded.active"),
        {id, userId, monthlyPrice, active ? 1 : 0}, "save a plan");
    tx.commit();
}

} // namespace cloud
