#pragma once

#include "store/PracticeAttempt.h"
#include "PracticeCloud.h"
#include "store/QuestionRecord.h"
#include "QuizCandidate.h"

#include "core/Clocks.h"

#include <QCoroTask>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>

// Ranks the student's own questions against a plain-language practice request.
// Stateless: every call starts from the lists it is given and never writes them.
namespace QuizEngine {

// Asks the cloud for the request's embedding ("search_query"), then scores by
// meaning, trouble, success and recency. Throws the cloud's error unchanged.
// `now` is read once, after the embedding has arrived; empty means the system clock.
// Questions deleted while the request is in flight are left out.
QCoro::Task<QList<QuizCandidate>> candidates(PracticeCloud *cloud, QString request, QList<QuestionRecord *> questions,
                                             QList<PracticeAttempt *> attempts, int count, WallClock now = {});

// Word-overlap ranking that needs no network; never fails.
QList<QuizCandidate> localCandidates(const QString &request, const QList<QuestionRecord *> &questions,
                                     const QList<PracticeAttempt *> &attempts, int count);

// From -0.2 up to 0.72 for trouble levels 0-3; 0.08 for a question never redone.
double practicePriority(const QuestionRecord &question, const QList<PracticeAttempt *> &attempts);

// Share of the request's distinct words found in the document, 0...1.
double lexical(const QString &request, const QString &document);

// 0 for empty vectors, unequal lengths or a zero norm.
double cosine(const QList<double> &a, const QList<double> &b);

// The distinct words of a request (wordTokens(): lower-cased runs of letters or
// numbers in any script), first-seen order.
QStringList requestTokens(const QString &request);

// lexical() for a request already split by requestTokens().
double overlap(const QStringList &tokens, const QString &document);

} // namespace QuizEngine
