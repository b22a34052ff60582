#pragma once

#include "Progress.h"

#include <QByteArray>
#include <QString>
#include <QVariant>

struct sqlite3;
struct sqlite3_stmt;

namespace lernox::portability {

// A plain SQLite connection of its own, usable on any one thread at a time
// (the store's Qt connection belongs to the main thread).
class SqliteDb {
public:
    enum class Mode { ReadOnly, ReadWrite, Create };
    SqliteDb(const QString &path, Mode mode);
    ~SqliteDb();
    SqliteDb(const SqliteDb &) = delete;
    SqliteDb &operator=(const SqliteDb &) = delete;

    sqlite3 *handle() const { return m_db; }
    void exec(const QString &sql);
    // First column of the first row, or an invalid QVariant.
    QVariant scalar(const QString &sql);
    QString errorText() const;

private:
    sqlite3 *m_db = nullptr;
};

class SqliteStatement {
public:
    SqliteStatement(SqliteDb &db, const QString &sql);
    ~SqliteStatement();
    SqliteStatement(const SqliteStatement &) = delete;
    SqliteStatement &operator=(const SqliteStatement &) = delete;

    void bind(int index, const QVariant &value); // 1-based; a null QVariant binds NULL
    bool step();                                 // true while there is a row
    void reset();
    int columnCount() const;
    int columnType(int column) const;
    bool isNull(int column) const;
    qint64 integer(int column) const;
    double real(int column) const;
    QString text(int column) const;
    QByteArray blob(int column) const;

private:
    SqliteDb &m_db;
    sqlite3_stmt *m_stmt = nullptr;
};

// A consistent copy of a live database through SQLite's online backup API, in
// rollback-journal mode so the copy is a single file. Throws PortabilityError or Cancelled.
void snapshotDatabase(const QString &sourcePath, const QString &destinationPath, Progress &progress);

// Every row of every table, in a fixed order, as text: two databases with the same content give the same text.
QByteArray databaseContentDump(const QString &path);

} // namespace lernox::portability
