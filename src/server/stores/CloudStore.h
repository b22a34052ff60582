#pragma once

#include "core/Error.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <utility>

// Everything Lernox Cloud keeps, behind one interface: accounts, sessions, the shared
// bank, community attempts and moderation. SQLite is the store of a single instance;
// a PostgreSQL store implementing the same interface serves several instances.
// Every write is one transaction; a failure throws StoreError and changes nothing.
namespace cloud {

class StoreError : public lernox::Error {
public:
    using lernox::Error::Error;
};

// The store cannot be reached for now (database restarting, connection lost): the request
// may be tried again in a moment, and nothing of it was saved unless it said so.
class StoreUnavailableError : public StoreError {
public:
    using StoreError::StoreError;
};

// Insert refused because the id or email is taken.
class DuplicateUserError : public StoreError {
public:
    using StoreError::StoreError;
};

struct UserRow {
    QString id;
    QString email; // lowercased
    QString name;
    QByteArray passwordHash;
    QStringList labels;
    bool status = true;
    QDateTime createdAt;
    QDateTime updatedAt;
    QDateTime passwordUpdatedAt;
    QDateTime accessedAt;
};

struct SessionRow {
    QString id;
    QString userId;
    QByteArray secretHash; // sha256 hex of the secret; the secret itself is never stored
    QDateTime createdAt;
    QDateTime expire;
    QString ip;
    QString userAgent;
};

// The part of a bank question that changes after it is filed: its community attempts,
// kept as running sums.
struct BankAttempts {
    int attemptCount = 0;
    int gradedCount = 0;
    int correctCount = 0;
    double secondsSum = 0;
    int troubleSum = 0;
};

struct BankQuestionRow {
    qint64 sequence = 0; // insertion order; newer is larger
    QString id;
    QString question;
    QString topic;
    QString subtopic;
    int difficulty = 1;
    QStringList tags;
    QList<float> embedding;
    QString referenceAnswer; // empty when nobody knows it
    QByteArray imageSha256;
    QDateTime createdAt;
    BankAttempts attempts;
};

struct FiledQuestion {
    QString id;
    bool alreadyInBank = false;
};

struct CommunityAttempt {
    QString questionId;
    std::optional<bool> correct; // absent when the answer could not be judged
    double seconds = 0;
    int trouble = 0;
    QDateTime at;
};

struct ModerationRow {
    QString id;
    QString userId;
    QString category;
    QString reason;
    QDateTime createdAt;
};

struct StrikeRow {
    QString userId;
    int strikeCount = 0;
};

struct PlanSummary {
    int activeSubscriptions = 0;
    double monthlyRevenue = 0;
};

class CloudStore {
public:
    virtual ~CloudStore() = default;

    // Accounts
    virtual std::optional<UserRow> userById(const QString &id) = 0;
    virtual std::optional<UserRow> userByEmail(const QString &email) = 0;
    virtual QList<UserRow> users() = 0;
    virtual int userCount() = 0;
    virtual void insertUser(const UserRow &user) = 0; // DuplicateUserError
    virtual void setLabels(const QString &userId, const QStringList &labels, const QDateTime &now) = 0;

    // Sessions; inserting drops the user's oldest beyond maxPerUser in the same transaction.
    virtual void insertSession(const SessionRow &session, int maxPerUser) = 0;
    virtual std::optional<SessionRow> session(const QString &userId, const QByteArray &secretHash) = 0;
    // A session with its account, in one read where the store can.
    virtual std::optional<std::pair<SessionRow, UserRow>> sessionWithUser(const QString &userId,
                                                                          const QByteArray &secretHash)
    {
        std::optional<SessionRow> found = session(userId, secretHash);
        if (!found)
            return std::nullopt;
        std::optional<UserRow> user = userById(userId);
        if (!user)
            return std::nullopt;
        return std::make_pair(std::move(*found), std::move(*user));
    }
    // The same answer when the store has it at hand (kept in memory and known to be
    // current), without waiting on anything; nullopt when only a read can tell.
    virtual std::optional<std::optional<std::pair<SessionRow, UserRow>>>
    knownSessionWithUser(const QString &userId, const QByteArray &secretHash)
    {
        Q_UNUSED(userId);
        Q_UNUSED(secretHash);
        return std::nullopt;
    }
    virtual void deleteSession(const QString &sessionId) = 0;
    virtual int sessionCount(const QString &userId) = 0;

    // The shared bank. fileQuestion is atomic: an image already filed keeps its id.
    virtual std::optional<QString> bankIdForImage(const QByteArray &imageSha256) = 0;
    virtual FiledQuestion fileQuestion(const BankQuestionRow &question, const QByteArray &image) = 0;
    // Several in one write (seeding); each keeps the rule of fileQuestion.
    virtual QList<FiledQuestion> fileQuestions(const QList<QPair<BankQuestionRow, QByteArray>> &questions) = 0;
    virtual std::optional<BankQuestionRow> bankQuestion(const QString &id) = 0;
    virtual QList<BankQuestionRow> bankQuestions(const QStringList &ids) = 0;
    virtual QList<BankQuestionRow> bankQuestionsAfter(qint64 sequence) = 0; // oldest first
    // The attempts of these questions, in the order asked; nullopt for one not in the bank.
    virtual QList<std::optional<BankAttempts>> bankAttempts(const QStringList &ids)
    {
        QHash<QString, BankAttempts> found;
        for (const auto &row : bankQuestions(ids))
            found.insert(row.id, row.attempts);
        QList<std::optional<BankAttempts>> attempts;
        attempts.reserve(ids.size());
        for (const auto &id : ids) {
            const auto it = found.constFind(id);
            attempts << (it == found.constEnd() ? std::nullopt : std::optional<BankAttempts>(*it));
        }
        return attempts;
    }
    // How many bank questions have a sequence up to this one (a saved index checks it still fits).
    virtual qint64 bankCountUpTo(qint64 sequence) = 0;
    // Most practised first, then newest, skipping the excluded ids.
    virtual QList<BankQuestionRow> popularQuestions(int count, const QSet<QString> &excluded) = 0;
    virtual std::optional<QByteArray> bankImage(const QString &id) = 0;
    virtual void replaceEmbeddings(const QList<QPair<QString, QList<float>>> &embeddings) = 0;
    virtual void recordAttempt(const CommunityAttempt &attempt) = 0;

    // Moderation: a refusal and its strike are one write; returns the user's new strike count.
    virtual int recordRefusal(const ModerationRow &entry) = 0;
    virtual int strikeCount(const QString &userId) = 0;
    virtual QList<ModerationRow> recentModeration(int limit) = 0;
    virtual QList<StrikeRow> strikes() = 0;

    // Admin figures
    virtual PlanSummary plans() = 0;
    virtual double paymentBalance() = 0;

    // Rate limits: counts one more request under key in the fixed window that starts at
    // windowStart (epoch seconds) and returns the window's count, this request included.
    // Every instance that shares the store shares the counts.
    virtual int addRateHit(const QString &key, qint64 windowStart) = 0;

    // How many calls the store serves at once from different threads. Every store is
    // safe to call from any thread; a store of 1 serves its calls one at a time.
    virtual int concurrentCalls() const { return 1; }
    // Threads for session and account reads (userById, session, sessionWithUser) apart
    // from the other calls, when the store reads those on connections of their own; 0:
    // they share the threads of concurrentCalls.
    virtual int lookupThreads() const { return 0; }

    // A number that stays the same while nothing in the store changes, from any process,
    // and moves with every commit; nullopt when the store cannot tell without a read.
    // Whatever was read after the number was taken is current while it stays the same.
    virtual std::optional<qint64> changeMark() { return std::nullopt; }

    // Asks to hear, on the calling thread's event loop, whenever any process changes the
    // bank: reload is false for new questions only, true when existing ones changed.
    // Returns false when the store has no such feed; the caller then checks on each use.
    virtual bool watchBank(std::function<void(bool reload)> changed)
    {
        Q_UNUSED(changed);
        return false;
    }
};

} // namespace cloud
