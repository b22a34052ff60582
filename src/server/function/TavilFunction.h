#pragma once

#include "BankIndex.h"
#include "CloudClock.h"
#include "CloudEngines.h"
#include "CloudStore.h"
#include "ImageIntake.h"
#include "StoreWork.h"
#include "ThreadPriority.h"

#include <QByteArray>
#include <QCoroTask>
#include <QJsonObject>
#include <QThreadPool>
#include <atomic>
#include <mutex>
#include <shared_mutex>

namespace cloud {

// What the function answered: an HTTP status and a JSON body.
struct FunctionReply {
    int status = 200;
    QByteArray body;
};

// The `tavil-api` cloud function, run in-process. Every action takes one JSON object
// naming the action; failures answer {"error": "..."} with a 4xx/5xx status.
// Runs on the thread that handles requests, which never waits: store calls go to the
// store's threads, and searches, image decoding, analysis and grading to a worker pool,
// and are awaited. The workers run below the request thread's priority (a higher
// niceness), so that cheap requests are answered first while the cores are busy.
class TavilFunction {
public:
    static constexpr int contributionStrikeLimit = 3;
    static constexpr int maxCount = 100;
    static constexpr int defaultWorkerNiceness = 10;

    // indexFile: where the bank index is kept between runs (none: built from the store at start).
    TavilFunction(CloudStore &store, CloudEngines engines, Clock clock = systemClock(), ImageLimits limits = {},
                  QString indexFile = {});
    ~TavilFunction();
    TavilFunction(const TavilFunction &) = delete;
    TavilFunction &operator=(const TavilFunction &) = delete;

    // userId is the signed-in caller, known from the session alone.
    QCoro::Task<FunctionReply> run(QString userId, QByteArray body);

    // Brings the in-memory vectors up to date with the store (other processes may file
    // questions). With a store that announces bank changes this reads only after one.
    // Reads the store: call it off the request thread. Any thread may.
    void syncIndex();
    const BankIndex &index() const { return m_index; }
    // How often the whole bank was read from the store (at start, or after a change that
    // is not an addition); catching up on new questions does not count.
    int bankReads() const { return m_bankReads.load(); }
    QThreadPool &workers() { return m_workers; }
    // The niceness of the worker threads (0: as the request thread); also used by the API
    // in front for its password hashing. Takes effect with each worker's next task.
    void setWorkerNiceness(int niceness) { m_workerNiceness = niceness; }
    int workerNiceness() const { return m_workerNiceness.load(); }
    // call, wrapped to run at the workers' niceness on whichever pool thread takes it.
    template<typename Call>
    auto atWorkerPriority(Call call)
    {
        return [this, call = std::move(call)]() mutable {
            lowerThreadPriority(m_workerNiceness.load(std::memory_order_relaxed));
            return call();
        };
    }
    // The threads that wait on the store, shared with the API in front.
    StoreWork &storeWork() { return m_storeWork; }

private:
    QCoro::Task<FunctionReply> submitQuestion(QString userId, QJsonObject request);
    QCoro::Task<FunctionReply> gradeAnswer(QJsonObject request);
    FunctionReply embedding(const QJsonObject &request);
    FunctionReply search(const QJsonObject &request, bool quiz);
    FunctionReply questionImage(const QJsonObject &request);
    FunctionReply adminOverview(const QString &userId);
    void prepareIndex(bool repairStored);
    void readWholeBank(bool repairStored);
    void catchUp();
    quint64 indexFingerprint() const;
    QList<float> queryVector(const QString &query);
    // The attempts of these questions (nullopt: not in the bank), kept while the store
    // says nothing changed.
    QList<std::optional<BankAttempts>> attemptsOf(const QStringList &ids);

    CloudStore &m_store;
    CloudEngines m_engines;
    Clock m_clock;
    ImageLimits m_limits;
    QString m_indexFile;
    BankIndex m_index;
    qsizetype m_savedRows = -1;
    qsizetype m_crossover = BankIndex::defaultCrossover;
    // Searches read the index on worker threads at once; bringing it up to date takes
    // turns (m_syncing) and changes it under the exclusive lock.
    mutable std::shared_mutex m_indexMutex;
    std::mutex m_indexGate;         // held by an update while it waits for the exclusive lock
    std::recursive_mutex m_syncing; // a reload from a catch-up takes it again
    bool m_bankWatched = false;
    std::atomic<bool> m_bankChanged{false};
    std::atomic<bool> m_bankReload{false};
    std::atomic<qint64> m_syncedMark{-1}; // the store's change mark at the last catch-up
    std::mutex m_attemptsMutex;
    qint64 m_attemptsMark = -1;
    QHash<QString, BankAttempts> m_attempts;
    std::mutex m_queryVectorsMutex;
    QHash<QString, QList<float>> m_queryVectors;
    std::atomic<int> m_bankReads{0};
    std::atomic<int> m_workerNiceness{defaultWorkerNiceness};
    QThreadPool m_workers;
    StoreWork m_storeWork;
};

// JSON of a float vector, shortest round-trip form of each element.
QByteArray floatArrayJson(const QList<float> &values);

} // namespace cloud
