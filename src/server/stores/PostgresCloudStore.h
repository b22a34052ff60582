#pragma once

#include "CloudStore.h"
#include "PgConnection.h"

#include <QPointer>
#include <atomic>
#include <memory>
#include <mutex>

namespace cloud {

// What a copy from a SQLite data folder brought over; "already" counts rows that were
// there before (a second run copies nothing twice).
struct ImportReport {
    int users = 0, usersAlready = 0;
    int sessions = 0, sessionsAlready = 0;
    int questions = 0, questionsAlready = 0;
    int attempts = 0;
    int moderation = 0;
    int strikes = 0;
    int plans = 0;
    int settings = 0;
};

// The store that several server instances share: one PostgreSQL database. Safe to use
// from several threads at once (a pool of connections, one per thread at work). The
// schema is created or brought up to date when the store opens. Bank changes are
// announced on the channel "lernox_bank", so every instance refreshes its vectors.
// Sessions and their accounts, read on every signed-in request, are kept in memory
// while the instance hears of their changes: the database announces every change or
// removal of one on "lernox_accounts" (triggers, so any writer counts), and an instance
// that loses that feed keeps nothing until it is back.
class PostgresCloudStore : public CloudStore {
public:
    // url: a libpq address, "postgresql://user@host:5432/db?sslmode=..." or a key=value
    // string. Throws StoreError when the database cannot be reached or is too new.
    explicit PostgresCloudStore(const QString &url, int maxConnections = defaultPoolSize());
    ~PostgresCloudStore() override;

    // The threads that wait on the store (one more than the cores) plus the worker threads
    // (one per core) that read the bank while searching.
    static int defaultPoolSize();
    static int defaultStoreThreads();
    int concurrentCalls() const override
    {
        return std::max(1, std::min(m_pool.maxConnections(), defaultStoreThreads()));
    }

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
    // From memory once the change feed runs (the first call starts it, on the calling
    // thread's event loop).
    std::optional<std::optional<std::pair<SessionRow, UserRow>>>
    knownSessionWithUser(const QString &userId, const QByteArray &secretHash) override;
    void deleteSession(const QString &sessionId) override;
    int sessionCount(const QString &userId) override;

    std::optional<QString> bankIdForImage(const QByteArray &imageSha256) override;
    FiledQuestion fileQuestion(const BankQuestionRow &question, const QByteArray &image) override;
    QList<FiledQuestion> fileQuestions(const QList<QPair<BankQuestionRow, QByteArray>> &questions) override;
    std::optional<BankQuestionRow> bankQuestion(const QString &id) override;
    QList<BankQuestionRow> bankQuestions(const QStringList &ids) override;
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

    int addRateHit(const QString &key, qint64 windowStart) override;
    bool watchBank(std::function<void(bool reload)> changed) override;

    // Operator settings and plans (the payment side writes these).
    void setSetting(const QString &key, const QString &value);
    void upsertPlan(const QString &id, const QString &userId, double monthlyPrice, bool active);

    // Copies the accounts, sessions, bank, attempts, moderation, strikes, plans and
    // settings of a SQLite data folder, in one transaction; rows already here are kept.
    ImportReport importSqlite(const QString &dataDir);

    // The address without its password, for logs.
    QString displayName() const { return m_displayName; }
    int poolSize() const { return m_pool.maxConnections(); }

    // Advisory lock taken by every write that files into the bank: sequence numbers then
    // become visible in order, so an instance that has seen N has seen everything below N.
    static constexpr qint64 bankLockKey = 0x4c65726e6f7802;

    // Whether sessions are being kept (the change feed is connected).
    bool keepingSessions() const;

private:
    // One statement on a pooled connection, handed back as soon as the statement has run.
    pg::Result exec(const char *sql, const pg::Params &params, const char *what);
    void migrate();
    void ensureListener();
    std::optional<std::pair<SessionRow, UserRow>> readSessionWithUser(const QString &userId,
                                                                      const QByteArray &secretHash);
    void changeHeard(const QByteArray &channel, const QByteArray &payload);
    // Drops what is kept of one account (or of all, for an empty id).
    void forget(const QString &userId);
    QList<FiledQuestion> fileQuestionsOn(pg::Connection &connection,
                                         const QList<QPair<BankQuestionRow, QByteArray>> &questions);

    QByteArray m_conninfo;
    QString m_displayName;
    pg::Pool m_pool;
    QPointer<pg::Listener> m_listener;
    std::function<void(bool reload)> m_bankChanged;
    std::atomic<qint64> m_rateWindowSwept{-1};
    // Sessions by account and secret hash, and the accounts, as read. A read made while
    // anything was forgotten (generation moved) is not kept: it may predate the change.
    struct Kept {
        mutable std::mutex mutex;
        bool live = false; // the feed is connected: every change will be heard
        quint64 generation = 0;
        qsizetype sessionCount = 0;
        QHash<QString, QHash<QByteArray, SessionRow>> sessions;
        QHash<QString, UserRow> users;
    } m_kept;
};

} // namespace cloud
