#pragma once

#include "CloudStore.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <mutex>

struct sqlite3_stmt;

namespace cloud {

// The single-instance store: one SQLite file in WAL mode. Other processes (the
// `user` commands) may write to the same file while the server runs. Two connections:
// one for writes and the bank, used by one thread at a time (calls from several threads
// take turns), and one that only reads, for session and account lookups, which therefore
// never wait for a write in progress.
class SqliteCloudStore : public CloudStore {
public:
    // Opens or creates DIR/lernox-cloud.sqlite; throws StoreError.
    explicit SqliteCloudStore(const QString &dataDir);
    ~SqliteCloudStore() override;
    SqliteCloudStore(const SqliteCloudStore &) = delete;
    SqliteCloudStore &operator=(const SqliteCloudStore &) = delete;

    static QString databasePath(const QString &dataDir);

    int lookupThreads() const override { return 1; }

    std::optional<UserRow> userById(const QString &id) override;
    std::optional<UserRow> userByEmail(const QString &email) override;
    QList<UserRow> users() override;
    int userCount() override;
    void insertUser(const UserRow &user) override;
    void setLabels(const QString &userId, const QStringList &labels, const QDateTime &now) override;

    void insertSession(const SessionRow &session, int maxPerUser) override;
    std::optional<SessionRow> session(const QString &userId, const QByteArray &secretHash) override;
    std::optional<std::pair<SessionRow, UserRow>> sessionWithUser(const QString &userId,
                                                                  const QByteArray &secretHash) override;
    // Answers from the kept rows while the database is unchanged, without the connection.
    std::optional<std::optional<std::pair<SessionRow, UserRow>>>
    knownSessionWithUser(const QString &userId, const QByteArray &secretHash) override;
    void deleteSession(const QString &sessionId) override;
    int sessionCount(const QString &userId) override;

    std::optional<QString> bankIdForImage(const QByteArray &imageSha256) override;
    FiledQuestion fileQuestion(const BankQuestionRow &question, const QByteArray &image) override;
    QList<FiledQuestion> fileQuestions(const QList<QPair<BankQuestionRow, QByteArray>> &questions) override;
    std::optional<BankQuestionRow> bankQuestion(const QString &id) override;
    QList<BankQuestionRow> bankQuestions(const QStringList &ids) override;
    // On the lookup connection: a search never waits for a write in progress.
    QList<std::optional<BankAttempts>> bankAttempts(const QStringList &ids) override;
    QList<BankQuestionRow> bankQuestionsAfter(qint64 sequence) override;
    qint64 bankCountUpTo(qint64 sequence) override;
    QList<BankQuestionRow> popularQuestions(int count, const QSet<QString> &excluded) override;
    std::optional<QByteArray> bankImage(const QString &id) override;
    void replaceEmbeddings(const QList<QPair<QString, QList<float>>> &embeddings) override;
    void recordAttempt(const CommunityAttempt &attempt) override;

    int recordRefusal(const ModerationRow &entry) override;
    int strikeCount(const QString &userId) override;
    QList<ModerationRow> recentModeration(int limit) override;
    QList<StrikeRow> strikes() override;

    PlanSummary plans() override;
    double paymentBalance() override;

    // The lookup connection's data_version, checked only when the folder saw a write.
    std::optional<qint64> changeMark() override;

    // Kept in memory: a SQLite file serves one server process.
    int addRateHit(const QString &key, qint64 windowStart) override;

    // Operator settings and plans (the payment side writes these).
    void setSetting(const QString &key, const QString &value);
    void upsertPlan(const QString &id, const QString &userId, double monthlyPrice, bool active);

private:
    class Transaction;
    void migrate();
    // A statement prepared once on the lookup connection (for the lookups of every request).
    QSqlQuery &prepared(const QString &sql, const char *what);
    // Drops the kept lookups when the database changed since they were read.
    void checkLookups();
    // The kept row, or read and kept; the caller has checked for changes.
    std::optional<UserRow> keptOrReadUser(const QString &id);
    std::optional<SessionRow> keptOrReadSession(const QString &userId, const QByteArray &secretHash);
    std::recursive_mutex m_mutex; // held by every public call but the lookups
    std::mutex m_readMutex;       // held by the lookups (userById, session, sessionWithUser)
    std::mutex m_lookupMutex;     // held where m_lookups changes, and by knownSessionWithUser
    QSqlDatabase m_db;
    QSqlDatabase m_reader; // reads only, for the lookups
    QHash<QString, QSqlQuery> m_prepared;
    sqlite3_stmt *m_dataVersion = nullptr;  // PRAGMA data_version on m_reader, prepared once
    sqlite3_stmt *m_attemptsRead = nullptr; // bankAttempts on m_reader, prepared on first use
    int m_changeWatch = -1;                 // inotify on the database's folder
    // Every signed-in request looks up its session and account. Found rows are kept
    // while the database is unchanged: the lookup connection's data_version moves when
    // any other connection commits, this store's writer included.
    struct Lookups {
        qint64 dataVersion = -1;
        QHash<QString, UserRow> users;
        QHash<QByteArray, SessionRow> sessions; // by secret hash
    } m_lookups;
    QString m_connection;
    qint64 m_rateWindow = -1;
    QHash<QString, int> m_rateHits; // counts of the current window only
};

} // namespace cloud
