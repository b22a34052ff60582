#pragma once

#include "store/PracticeAttempt.h"
#include "store/QuestionRecord.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <QUuid>
#include <optional>

// One point of the improvement-over-time series.
struct AttemptPoint {
    QUuid id;
    QDateTime date;
    double improvementPercent = 0;
};

// The figures of one topic.
struct TopicStat {
    QString topic;
    int count = 0;
    double firstAverageSeconds = 0;
    std::optional<double> practiceAverageSeconds;
    double troubleRate = 0;
    std::optional<double> improvementPercent;
};

// First-try versus redo figures over the stored questions and attempts (attempts
// oldest first). Pure: nothing is cached or written. An attempt whose question was
// deleted counts only in totalStudySeconds and comfortableRedoRate.
namespace PracticeStatistics {

QHash<QUuid, QuestionRecord *> questionByID(const QList<QuestionRecord *> &questions);

// One point per attempt with a question, in attempt order.
QList<AttemptPoint> attemptPoints(const QList<QuestionRecord *> &questions, const QList<PracticeAttempt *> &attempts);

// Most questions first; equal counts by topic name.
QList<TopicStat> topicStats(const QList<QuestionRecord *> &questions, const QList<PracticeAttempt *> &attempts);

double totalStudySeconds(const QList<QuestionRecord *> &questions, const QList<PracticeAttempt *> &attempts);

// Share of redos rated "Easy" or "Slowed me"; 0 without redos.
double comfortableRedoRate(const QList<PracticeAttempt *> &attempts);

// (B - redo) / B * 100 with B the first-try time, at least 1 second.
double improvementPercent(double firstTrySeconds, double redoSeconds);

} // namespace PracticeStatistics
