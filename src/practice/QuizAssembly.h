#pragma once

#include "core/CloudRecords.h"
#include "core/Clocks.h"
#include "PracticeCloud.h"
#include "QuizCandidate.h"

#include <QCoroTask>
#include <QList>
#include <QPointer>
#include <QString>
#include <memory>

class StudyStore;

// What one assembly hands back: the practice test and a line to show with it.
struct AssembledQuiz {
    QList<QuizCandidate> quiz;
    // With a quiz: empty, or why the shared bank's part is missing. Without one: the
    // bank's failure, or empty when there was nothing to practise anywhere.
    QString notice;
};

// The work behind the quiz builder's "Build my quiz": ranks the local questions,
// copies a share of shared-bank questions into the store and mixes both into one
// practice test. Falls back to local questions alone when the bank is unavailable.
// It holds no state of its own between calls; the screen keeps what it shows.
class QuizAssembly {
public:
    static constexpr int minimumCount = 1;
    static constexpr int maximumCount = 20;
    static const QString bankUnavailableNotice;

    // The store and the cloud must outlive this object; the clock ranks by recency.
    QuizAssembly(StudyStore *store, PracticeCloud *cloud, WallClock clock = {});
    QuizAssembly(const QuizAssembly &) = delete;
    QuizAssembly &operator=(const QuizAssembly &) = delete;
    ~QuizAssembly();

    // One practice test of `count` questions (clamped to 1...20). Never throws. A call
    // still waiting when this object is destroyed stops at its next wake-up, changes
    // nothing more and returns an empty result.
    QCoro::Task<AssembledQuiz> assemble(QString request, int count) const;

    // Copies bank questions into the store, one image request at a time, and
    // saves once after the last. Records inserted before a failure stay stored.
    QCoro::Task<QList<QuizCandidate>> materialise(QList<GlobalBankQuestion> bank) const;

    // max(1, count / 3), never more than count.
    static int bankShare(int count);

private:
    QPointer<StudyStore> m_store;
    PracticeCloud *m_cloud;
    WallClock m_clock;
    // Expires with this object: a running call checks it each time it wakes up.
    std::shared_ptr<const bool> m_alive = std::make_shared<const bool>(true);
};
