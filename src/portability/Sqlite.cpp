/*
 * Wraps the SQLite C API in two owning classes: SqliteDb holds one connection, opened with
 * settings that keep a file's own schema from running code, and SqliteStatement holds one prepared
 * statement that borrows a SqliteDb, which must outlive it. Every failing call throws
 * PortabilityError carrying SQLite's message. snapshotDatabase copies a live database into a fresh
 * file through the online backup API, checking Progress for a cancel between steps.
 * databaseContentDump turns every row of every table into bytes so that two databases can be
 * compared. Because connections open with SQLITE_OPEN_NOMUTEX, a connection and its statements
 * must stay on one thread at a time.
 */
#include "Sqlite.h"

#include <QFile>
#include <QStringList>
#include <sqlite3.h>

namespace lernox::portability {

SqliteDb::SqliteDb(const QString &path, Mode mode)
{
    // Only Create may make a missing file, so ReadOnly or ReadWrite on a path that does not exist
    // fails below.
    const int flags = mode == Mode::ReadOnly ? SQLITE_OPEN_READONLY
        : mode == Mode::ReadWrite            ? SQLITE_OPEN_READWRITE
                                             : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
    const int rc = sqlite3_open_v2(QFile::encodeName(path).constData(), &m_db, flags | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        // sqlite3_open_v2 can fail and still return a handle that holds the error text; a null
        // handle means it could not allocate one. The handle is closed in both cases, so nothing
        // leaks.
        const QString why = m_db ? QString::fromUtf8(sqlite3_errmsg(m_db)) : QStringLiteral("out of memory");
        sqlite3_close(m_db);
        m_db = nullptr;
        throw PortabilityError(QStringLiteral("The database %1 cannot be opened: %2").arg(path, why));
    }
    // A statement waits up to 5 seconds for another connection's lock, such as the store writing,
    // before SQLITE_BUSY comes back.
    sqlite3_busy_timeout(m_db, 5000);
    // Files from outside must not make SQLite read or run anything beyond the data.
    sqlite3_db_config(m_db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    // With an untrusted schema, the file's own schema cannot call functions that have side
    // effects; triggers and views are turned off entirely.
    sqlite3_db_config(m_db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    sqlite3_db_config(m_db, SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, nullptr);
    sqlite3_db_config(m_db, SQLITE_DBCONFIG_ENABLE_VIEW, 0, nullptr);
}

SqliteDb::~SqliteDb()
{
    // sqlite3_close_v2 does nothing on null and, if statements are still unfinalized, waits to
    // close until they are.
    sqlite3_close_v2(m_db);
}

QString SqliteDb::errorText() const
{
    // This is only meaningful right after a failing call, because later calls on the connection
    // replace the message.
    return QString::fromUtf8(sqlite3_errmsg(m_db));
}

void SqliteDb::exec(const QString &sql)
{
    char *err = nullptr;
    // sqlite3_exec runs each statement in sql in turn and stops at the first error; SQLite
    // allocates err, which sqlite3_free releases and which may be null.
    if (sqlite3_exec(m_db, sql.toUtf8().constData(), nullptr, nullptr, &err) != SQLITE_OK) {
        const QString why = QString::fromUtf8(err ? err : sqlite3_errmsg(m_db));
        sqlite3_free(err);
        throw PortabilityError(why);
    }
}

QVariant SqliteDb::scalar(const QString &sql)
{
    // The value always comes back as text, so an integer 3 becomes QVariant("3"); no row and a
    // NULL both give an invalid QVariant.
    SqliteStatement s(*this, sql);
    if (!s.step())
        return {};
    if (s.isNull(0))
        return {};
    return s.text(0);
}

SqliteStatement::SqliteStatement(SqliteDb &db, const QString &sql) : m_db(db)
{
    // Only the first statement in sql is prepared, and any text after it is ignored. Because the
    // constructor throws, the destructor never runs for a failed prepare.
    if (sqlite3_prepare_v2(db.handle(), sql.toUtf8().constData(), -1, &m_stmt, nullptr) != SQLITE_OK)
        throw PortabilityError(db.errorText());
}

SqliteStatement::~SqliteStatement()
{
    sqlite3_finalize(m_stmt);
}

void SqliteStatement::bind(int index, const QVariant &value)
{
    int rc = SQLITE_OK;
    // An invalid or null QVariant binds NULL before its type is looked at.
    if (value.isNull()) {
        rc = sqlite3_bind_null(m_stmt, index);
    } else {
        switch (value.metaType().id()) {
        case QMetaType::Int:
        case QMetaType::LongLong:
        case QMetaType::UInt:
        case QMetaType::ULongLong:
        // All integer kinds and bool are bound as 64-bit integers, so true is stored as 1.
        case QMetaType::Bool: rc = sqlite3_bind_int64(m_stmt, index, value.toLongLong()); break;
        case QMetaType::Double: rc = sqlite3_bind_double(m_stmt, index, value.toDouble()); break;
        case QMetaType::QByteArray: {
            const QByteArray b = value.toByteArray();
            // SQLITE_TRANSIENT makes SQLite copy the bytes, because b is destroyed at the end of
            // this block.
            rc = sqlite3_bind_blob64(m_stmt, index, b.constData(), sqlite3_uint64(b.size()), SQLITE_TRANSIENT);
            break;
        }
        // Every other type is stored as the text QVariant::toString gives, in UTF-8.
        default: {
            const QByteArray t = value.toString().toUtf8();
            rc = sqlite3_bind_text64(m_stmt, index, t.constData(), sqlite3_uint64(t.size()), SQLITE_TRANSIENT,
                                     SQLITE_UTF8);
        }
        }
    }
    if (rc != SQLITE_OK)
        throw PortabilityError(m_db.errorText());
}

bool SqliteStatement::step()
{
    // SQLITE_BUSY and every code other than ROW and DONE become exceptions.
    const int rc = sqlite3_step(m_stmt);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    throw PortabilityError(m_db.errorText());
}

void SqliteStatement::reset()
{
    // Unbinding every parameter means one left out in the next round is NULL and not the previous
    // value.
    sqlite3_reset(m_stmt);
    sqlite3_clear_bindings(m_stmt);
}

int SqliteStatement::columnCount() const
{
    return sqlite3_column_count(m_stmt);
}
int SqliteStatement::columnType(int column) const
{
    return sqlite3_column_type(m_stmt, column);
}
bool SqliteStatement::isNull(int column) const
{
    return sqlite3_column_type(m_stmt, column) == SQLITE_NULL;
}
qint64 SqliteStatement::integer(int column) const
{
    return sqlite3_column_int64(m_stmt, column);
}
double SqliteStatement::real(int column) const
{
    return sqlite3_column_double(m_stmt, column);
}
QString SqliteStatement::text(int column) const
{
    // SQLite converts non-text values to text here; a NULL gives a null pointer and so a null
    // QString. The byte count is read afterwards, so it measures the converted text.
    const auto *t = reinterpret_cast<const char *>(sqlite3_column_text(m_stmt, column));
    return t ? QString::fromUtf8(t, sqlite3_column_bytes(m_stmt, column)) : QString();
}
QByteArray SqliteStatement::blob(int column) const
{
    // A zero-length blob also returns a null pointer, so a NULL and an empty blob both give an
    // empty QByteArray.
    const void *b = sqlite3_column_blob(m_stmt, column);
    return b ? QByteArray(static_cast<const char *>(b), sqlite3_column_bytes(m_stmt, column)) : QByteArray();
}

void snapshotDatabase(const QString &sourcePath, const QString &destinationPath, Progress &progress)
{
    // The old file is removed so that Create starts from an empty database.
    QFile::remove(destinationPath);
    {
        SqliteDb source(sourcePath, SqliteDb::Mode::ReadWrite);
        SqliteDb destination(destinationPath, SqliteDb::Mode::Create);
        // On failure the reason is recorded on the destination connection, so its error text is
        // used.
        sqlite3_backup *backup = sqlite3_backup_init(destination.handle(), "main", source.handle(), "main");
        if (!backup)
            throw PortabilityError(destination.errorText());
        int rc = SQLITE_OK;
        for (;;) {
            // Cancel is checked before every step. Finishing the backup releases its locks, and
            // SQLITE_ABORT marks this path for the checks below.
            if (progress.isCancelled()) {
                sqlite3_backup_finish(backup);
                rc = SQLITE_ABORT;
                break;
            }
            // A few hundred pages a step: the store's own writes wait at most one step.
            rc = sqlite3_backup_step(backup, 256);
            // After DONE, sqlite3_backup_finish reports whether the whole copy succeeded, so rc
            // carries the final outcome.
            if (rc == SQLITE_DONE) {
                rc = sqlite3_backup_finish(backup);
                break;
            }
            // Another connection holds a lock, so the step is tried again after 5 ms; cancel is
            // still checked on each pass.
            if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED) {
                sqlite3_sleep(5);
                continue;
            }
            // Any other code ends the copy, and rc keeps that code for the message.
            if (rc != SQLITE_OK) {
                sqlite3_backup_finish(backup);
                break;
            }
        }
        if (rc == SQLITE_OK) {
            // Puts the copy in rollback-journal mode so that it stands alone as one file, with no
            // -wal file beside it.
            destination.exec(QStringLiteral("PRAGMA journal_mode=DELETE"));
        }
        // Only an abort caused by cancel skips the throw; its files are removed below, after
        // leaving the block has closed both connections.
        if (rc == SQLITE_ABORT && progress.isCancelled()) {
            // fallthrough to cleanup below
        } else if (rc != SQLITE_OK) {
            // sqlite3_errstr gives the general text for the code itself, which does not depend on
            // which connection failed.
            const QString why = QString::fromUtf8(sqlite3_errstr(rc));
            QFile::remove(destinationPath);
            throw PortabilityError(QStringLiteral("The snapshot of the library failed: %1").arg(why));
        }
    }
    // This also discards a copy that finished but was cancelled before this check.
    if (progress.isCancelled()) {
        QFile::remove(destinationPath);
        // Also removes the rollback journal that the DELETE-mode copy may leave beside it.
        QFile::remove(destinationPath + QStringLiteral("-journal"));
        throw Cancelled();
    }
}

QByteArray databaseContentDump(const QString &path)
{
    SqliteDb db(path, SqliteDb::Mode::ReadOnly);
    QStringList tables;
    {
        // Tables are sorted by name so the output does not depend on creation order; internal
        // tables listed in sqlite_master are dumped as well.
        SqliteStatement s(db, QStringLiteral("SELECT name FROM sqlite_master WHERE type='table' ORDER BY name"));
        while (s.step())
            tables.append(s.text(0));
    }
    QByteArray out;
    for (const QString &table : tables) {
        out += "table " + table.toUtf8() + '\n';
        QString quoted = table;
        // Doubling the quotes turns any table name into a valid quoted identifier.
        quoted.replace(QLatin1Char('"'), QStringLiteral("\"\""));
        SqliteStatement s(db, QStringLiteral("SELECT * FROM \"%1\" ORDER BY 1").arg(quoted));
        while (s.step()) {
            for (int c = 0; c < s.columnCount(); ++c) {
                // Each value is written as its storage class, a colon, and its bytes in hex,
                // followed by 0x1f. The integer 7 gives "1:37", because blob() of an integer
                // yields its text "7", while the text "7" gives "3:37".
                out += QByteArray::number(s.columnType(c)) + ':';
                out += s.isNull(c) ? QByteArray("<null>") : s.blob(c).toHex();
                out += '\x1f';
            }
            out += '\n';
        }
    }
    return out;
}

} // namespace lernox::portability
