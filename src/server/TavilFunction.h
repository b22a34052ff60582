#pragma once

#include "BankIndex.h"
#include "CloudClock.h"
#include "CloudEngines.h"
#include "CloudStore.h"
#include "ImageIntake.h"

#include <QByteArray>
#include <QCoroTask>
#include <QJsonObject>
#include <QThreadPool>
#include <atomic>
#include <mutex>

namespace cloud {

// What the function answered: an HTTP status and a JSON body.
struct FunctionReply {
    int status = 200;
    QByteArray body;
};

// The `tavil-api` cloud function, run in-process. Every action takes one JSON object
// naming the action; failures answer {"error": "..."} with a 4xx/5xx status.
// Runs on the thread that owns the store; image decoding, analysis and grading go to
// a worker pool and are awaited.
class TavilFunction {
public:
    static constexpr int contributionStrikeLimit = 3;
    static constexpr int maxCount = 100;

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
    void syncIndex();
    const BankIndex &index() const { return m_index; }
    // How often the whole bank was read from the store (at start, or after a change that
    // is not an addition); catching up on new questions does not count.
    int bankReads() const { return m_bankReads.load(); }
    QThreadPool &workers() { return m_workers; }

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

    CloudStore &m_store;
    CloudEngines m_engines;
    Clock m_clock;
    ImageLimits m_limits;
    QString m_indexFile;
    BankIndex m_index;
    qsizetype m_savedRows = -1;
    qsizetype m_crossover = BankIndex::defaultCrossover;
    bool m_bankWatched = false;
    std::atomic<bool> m_bankChanged = false;
    std::atomic<bool> m_bankReload = false;
    std::atomic<int> m_bankReads = 0;
    std::recursive_mutex m_syncing; // one catch-up at a time, or rows would be added twice
    QThreadPool m_workers;
};

// JSON of a float vector, shortest round-trip form of each element.
QByteArray floatArrayJson(const QList<float> &values);

} // namespace cloud
