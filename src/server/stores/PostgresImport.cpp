// Copying a SQLite data folder into PostgreSQL (`lernox-cloud migrate`).
#include "AppwriteFormat.h"
#include "PostgresCloudStore.h"
#include "SqliteCloudStore.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>
#include <QVariant>

namespace cloud {

using pg::Params;

namespace {

// Parses a JSON array of strings stored as text; invalid JSON or a non-array gives an empty list,
// and a non-string item becomes an empty string.
QStringList listFromJson(const QVariant &value)
{
    QStringList list;
    for (const auto &item : QJsonDocument::fromJson(value.toByteArray()).array())
        list << item.toString();
    return list;
}

// Reads a stored date string with the same parser the SQLite store uses, so both stores agree on
// the text form.
QDateTime date(const QVariant &value)
{
    return parseAppwriteDate(value.toString());
}

// A read-only connection to the SQLite file, closed when done.
class SqliteSource {
public:
    // Opens the SQLite file read-only and refuses it unless its stored schema is exactly 1. The
    // connection name gets a fresh UUID so it never clashes with another named Qt connection in
    // the process, including a live store's own. Every failure throws StoreError, so a constructed
    // source is always open on a schema-1 file.
    explicit SqliteSource(const QString &dataDir) :
        m_name(QStringLiteral("lernox-import-") + QUuid::createUuid().toString(QUuid::WithoutBraces))
    {
        // Checked before opening: SQLite would otherwise report a missing file only as a vague
        // open error.
        const QString path = SqliteCloudStore::databasePath(dataDir);
        if (!QFile::exists(path))
            throw StoreError(QStringLiteral("There is no Lernox Cloud data in %1 (no %2).")
                                 .arg(dataDir, QStringLiteral("lernox-cloud.sqlite")));
        m_db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
        m_db.setDatabaseName(path);
        // Read-only, so the import never changes the source; a busy timeout of 10000 ms lets it
        // wait out a writer that holds a lock.
        m_db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=10000"));
        if (!m_db.open())
            throw StoreError(QStringLiteral("Lernox Cloud could not open %1: %2").arg(path, m_db.lastError().text()));
        QSqlQuery version = query(QStringLiteral("PRAGMA user_version"));
        // An empty result counts as schema 0, which fails the check below like any other value but
        // 1.
        const int schema = version.next() ? version.value(0).toInt() : 0;
        if (schema != 1)
            throw StoreError(QStringLiteral("%1 has schema %2; this version copies schema 1.").arg(path).arg(schema));
    }
    // The handle copy must be dropped before removeDatabase, or Qt would still count the
    // connection as in use when it is removed.
    ~SqliteSource()
    {
        m_db.close();
        m_db = QSqlDatabase();
        QSqlDatabase::removeDatabase(m_name);
    }

    // Prepares, binds the values in order to the "?" marks, and runs; any failure throws.
    // Forward-only keeps Qt from buffering rows for scrolling back, since every caller reads each
    // result once from start to end.
    QSqlQuery query(const QString &sql, const QVariantList &values = {})
    {
        QSqlQuery q(m_db);
        q.setForwardOnly(true);
        if (!q.prepare(sql))
            fail(q);
        for (const auto &value : values)
            q.addBindValue(value);
        if (!q.exec())
            fail(q);
        return q;
    }

private:
    // Throws with the driver's error text, so callers need no return path after it.
    [[noreturn]] static void fail(const QSqlQuery &q)
    {
        throw StoreError(QStringLiteral("Lernox Cloud could not read the SQLite data: %1").arg(q.lastError().text()));
    }
    // The unique connection name, kept so the destructor can remove exactly this connection.
    QString m_name;
    QSqlDatabase m_db;
};

} // namespace

// Copies every table inside one PostgreSQL transaction and counts what was added and what was
// already there. Accounts go first because the session step only copies sessions whose account
// exists here by then. Running it twice is meant to add nothing the second time: each insert skips
// conflicts, and strikes only grow.
ImportReport PostgresCloudStore::importSqlite(const QString &dataDir)
{
    // Declared first, so it is destroyed last, after the transaction and every query taken from
    // it.
    SqliteSource source(dataDir);
    ImportReport report;
    // One pooled connection carries the whole import; every statement below runs on it inside tx.
    auto c = m_pool.acquire();
    pg::Transaction tx(*c);

    // Accounts: a row whose id or email is already here is kept as it is.
    for (QSqlQuery q = source.query(QStringLiteral(
             "SELECT id, email, name, password_hash, labels, status, created_at, updated_at, password_updated_at, "
             "accessed_at FROM users ORDER BY created_at, id"));
         q.next();) {
        // The email is lower-cased on the way in to match how the stores compare emails.
        // affected() is 0 when ON CONFLICT skipped the row, which picks the usersAlready counter
        // below.
        const qint64 added = c->exec("INSERT INTO users(id, email, name, password_hash, labels, status, created_at, "
                                     "updated_at, password_updated_at, accessed_at) "
                                     "VALUES($1, $2, $3, $4, $5, $6, $7, $8, $9, $10) ON CONFLICT DO NOTHING",
                                     Params()
                                         .text(q.value(0).toString())
                                         .text(q.value(1).toString().toLower())
                                         .text(q.value(2).toString())
                                         .latin1(q.value(3).toByteArray())
                                         .json(listFromJson(q.value(4)))
                                         .boolean(q.value(5).toInt() != 0)
                                         .time(date(q.value(6)))
                                         .time(date(q.value(7)))
                                         .time(date(q.value(8)))
                                         .time(date(q.value(9))),
                                     "copy an account")
                                 .affected();
        (added ? report.users : report.usersAlready) += 1;
    }

    // Sessions, only for accounts that exist here under the same id.
    for (QSqlQuery q = source.query(QStringLiteral("SELECT id, user_id, secret_hash, created_at, expire, ip, "
                                                   "user_agent FROM sessions ORDER BY created_at, rowid"));
         q.next();) {
        // The INSERT … SELECT … WHERE EXISTS inserts nothing when the account is missing here, so
        // such a session counts under sessionsAlready just like a session whose id is already
        // present.
        const qint64 added =
            c->exec("INSERT INTO sessions(id, user_id, secret_hash, created_at, expire, ip, user_agent) "
                    "SELECT $1, $2, $3, $4, $5, $6, $7 WHERE EXISTS(SELECT 1 FROM users WHERE id = $2) "
                    "ON CONFLICT DO NOTHING",
                    Params()
                        .text(q.value(0).toString())
                        .text(q.value(1).toString())
                        .latin1(q.value(2).toByteArray())
                        .time(date(q.value(3)))
                        .time(date(q.value(4)))
                        .text(q.value(5).toString())
                        .text(q.value(6).toString()),
                    "copy a session")
                .affected();
        (added ? report.sessions : report.sessionsAlready) += 1;
    }

    // The bank in its own order, each question with its image and community attempts;
    // a question already here (same id or image) brings nothing, its counts included.
    c->exec("SELECT pg_advisory_xact_lock($1)", Params().integer(bankLockKey), "wait to file questions");
    // Set once any question is really inserted, so the notification below is sent only when the
    // bank grew.
    bool added = false;
    for (QSqlQuery q = source.query(QStringLiteral(
             "SELECT id, question, topic, subtopic, difficulty, tags, embedding, reference_answer, image_sha256, "
             "created_at, attempt_count, graded_count, correct_count, seconds_sum, trouble_sum "
             "FROM bank_questions ORDER BY seq"));
         q.next();) {
        // The question id links this row to its image and attempts, which are read from SQLite by
        // it below.
        const QString id = q.value(0).toString();
        // The stored counts and sums are copied as they are; the attempts copied below are not
        // added onto them again, so the copied row and its attempts stay consistent.
        const qint64 inserted =
            c->exec("INSERT INTO bank_questions(id, question, topic, subtopic, difficulty, tags, embedding, "
                    "reference_answer, image_sha256, created_at, attempt_count, graded_count, correct_count, "
                    "seconds_sum, trouble_sum) VALUES($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14, "
                    "$15) ON CONFLICT DO NOTHING",
                    Params()
                        .text(id)
                        .text(q.value(1).toString())
                        .text(q.value(2).toString())
                        .text(q.value(3).toString())
                        .integer(q.value(4).toInt())
                        .json(listFromJson(q.value(5)))
                        .bytes(q.value(6).toByteArray())
                        .text(q.value(7).toString())
                        .latin1(q.value(8).toByteArray())
                        .time(date(q.value(9)))
                        .integer(q.value(10).toLongLong())
                        .integer(q.value(11).toLongLong())
                        .integer(q.value(12).toLongLong())
                        .real(q.value(13).toDouble())
                        .integer(q.value(14).toLongLong()),
                    "copy a bank question")
                .affected();
        // A skipped question (same id or same image hash already here) also skips its image and
        // attempts, so nothing is counted twice.
        if (!inserted) {
            ++report.questionsAlready;
            continue;
        }
        ++report.questions;
        added = true;
        // At most one image row is expected per question; only the first is read.
        QSqlQuery image =
            source.query(QStringLiteral("SELECT image FROM bank_images WHERE question_id = ?"), {QVariant(id)});
        if (image.next())
            c->exec("INSERT INTO bank_images(question_id, image) VALUES($1, $2)",
                    Params().text(id).bytes(image.value(0).toByteArray()), "copy a question image");
        // Attempts keep their SQLite order (by seq) so the copies are inserted in the same order.
        for (QSqlQuery a = source.query(QStringLiteral("SELECT correct, seconds, trouble, at FROM attempts "
                                                       "WHERE question_id = ? ORDER BY seq"),
                                        {QVariant(id)});
             a.next();) {
            // Built step by step because the second value is either NULL (an ungraded attempt) or
            // a boolean.
            Params values;
            values.text(id);
            if (a.value(0).isNull())
                values.null();
            else
                values.boolean(a.value(0).toInt() != 0);
            // The remaining values follow in column order: seconds, trouble, time.
            values.real(a.value(1).toDouble()).integer(a.value(2).toInt()).time(date(a.value(3)));
            c->exec("INSERT INTO attempts(question_id, correct, seconds, trouble, at) VALUES($1, $2, $3, $4, $5)",
                    values, "copy an attempt");
            ++report.attempts;
        }
    }
    // pg_notify inside a transaction is only delivered when it commits, so listeners never see
    // "added" for a rolled-back import.
    if (added)
        c->exec("SELECT pg_notify('lernox_bank', 'added')", Params(), "announce the questions");

    // Moderation entries already present by id are kept; only new ones add to the count.
    for (QSqlQuery q = source.query(QStringLiteral(
             "SELECT id, user_id, category, reason, created_at FROM moderation ORDER BY created_at, rowid"));
         q.next();)
        report.moderation += int(c->exec("INSERT INTO moderation(id, user_id, category, reason, created_at) "
                                         "VALUES($1, $2, $3, $4, $5) ON CONFLICT DO NOTHING",
                                         Params()
                                             .text(q.value(0).toString())
                                             .text(q.value(1).toString())
                                             .text(q.value(2).toString())
                                             .text(q.value(3).toString())
                                             .time(date(q.value(4))),
                                         "copy a moderation entry")
                                     .affected());

    // Strikes are counts: the larger one stands, so a second copy adds nothing.
    for (QSqlQuery q = source.query(QStringLiteral("SELECT user_id, strike_count FROM strikes")); q.next();)
        report.strikes += int(c->exec("INSERT INTO strikes(user_id, strike_count) VALUES($1, $2) ON CONFLICT(user_id) "
                                      "DO UPDATE SET strike_count = excluded.strike_count "
                                      "WHERE strikes.strike_count < excluded.strike_count",
                                      Params().text(q.value(0).toString()).integer(q.value(1).toInt()), "copy strikes")
                                  .affected());

    // Plans already present by id keep their values here; the copy does not update them.
    for (QSqlQuery q = source.query(QStringLiteral("SELECT id, user_id, monthly_price, active FROM plans")); q.next();)
        report.plans += int(c->exec("INSERT INTO plans(id, user_id, monthly_price, active) VALUES($1, $2, $3, $4) "
                                    "ON CONFLICT DO NOTHING",
                                    Params()
                                        .text(q.value(0).toString())
                                        .text(q.value(1).toString())
                                        .real(q.value(2).toDouble())
                                        .boolean(q.value(3).toInt() != 0),
                                    "copy a plan")
                                .affected());

    // An existing setting here wins over the SQLite value.
    for (QSqlQuery q = source.query(QStringLiteral("SELECT key, value FROM settings")); q.next();)
        report.settings +=
            int(c->exec("INSERT INTO settings(key, value) VALUES($1, $2) ON CONFLICT DO NOTHING",
                        Params().text(q.value(0).toString()).text(q.value(1).toString()), "copy a setting")
                    .affected());

    // Nothing is committed before this line, so an exception anywhere above commits none of the
    // copy.
    tx.commit();
    return report;
}

} // namespace cloud
