/*
 * Ranks questions the direct way: each question gets a sum of a match score, weighted trouble and
 * failure terms and the engine's practice priority. cut then stable-sorts those sums and keeps the
 * top count. localCandidates always matches by words. candidates uses the cosine with the stored
 * embedding when that embedding decodes, falls back to words otherwise, and adds a recency term.
 * Both functions hand their scored pairs to cut, which alone decides the final order.
 */
#pragma once

// The straightforward ranking, step by step as the quiz engine's rules state it:
// every question scans the whole attempt list (practicePriority), decodes its stored
// embedding from JSON text again and tokenises the request again. Kept as the
// yardstick for the benchmarks and the identical-ranking test.

#include "practice/QuizEngine.h"

#include <QDateTime>
#include <algorithm>
#include <vector>

namespace ReferenceRanking {

inline QList<QuizCandidate> cut(std::vector<std::pair<QuestionRecord *, double>> scored, int count)
{
    // The sort is stable and puts the highest score first, so equal scores keep the input order.
    // For scores 0.5, 0.7, 0.5 and count 2, the result is the 0.7 question, then the first 0.5
    // one. A count of zero or less gives an empty list.
    std::stable_sort(scored.begin(), scored.end(), [](const auto &a, const auto &b) { return a.second > b.second; });
    QList<QuizCandidate> out;
    for (int i = 0; i < int(scored.size()) && i < count; ++i)
        out.append(QuizCandidate(scored[i].first, scored[i].second));
    return out;
}

inline QList<QuizCandidate> localCandidates(const QString &request, const QList<QuestionRecord *> &questions,
                                            const QList<PracticeAttempt *> &attempts, int count)
{
    std::vector<std::pair<QuestionRecord *, double>> scored;
    for (QuestionRecord *q : questions)
        scored.emplace_back(q,
                            QuizEngine::practicePriority(*q, attempts) +
                                (QuizEngine::lexical(request, q->searchableText()) + q->trouble() * 0.18 +
                                 (1 - q->successRate()) * 0.2));
    return cut(std::move(scored), count);
}

inline QList<QuizCandidate> candidates(const QList<double> &query, const QDateTime &now, const QString &request,
                                       const QList<QuestionRecord *> &questions,
                                       const QList<PracticeAttempt *> &attempts, int count)
{
    std::vector<std::pair<QuestionRecord *, double>> scored;
    for (QuestionRecord *q : questions) {
        const std::optional<QByteArray> data = q->embeddingData();
        // A missing or undecodable embedding leaves stored empty, so that question is matched by
        // words instead of by cosine.
        const std::optional<QList<double>> stored = data ? QuestionRecord::decodeEmbedding(*data) : std::nullopt;
        const double match =
            stored ? QuizEngine::cosine(query, *stored) : QuizEngine::lexical(request, q->searchableText());
        // A question that was never reviewed gets the full 0.08.
        double recency = 0.08;
        if (const auto last = q->lastReviewedAt()) {
            // This is the number of 30-day spans since the last review, capped at 1. A review 15
            // days before now gives 0.5 and a recency of 0.04. A review time after now makes d
            // negative: 3 days ahead gives -0.1 and a recency of -0.008.
            const double d = double(last->msecsTo(now)) / 1000.0 / 86400.0 / 30.0;
            recency = 0.08 * std::min(d, 1.0);
        }
        scored.emplace_back(q,
                            match + q->trouble() * 0.12 + (1 - q->successRate()) * 0.18 + recency +
                                QuizEngine::practicePriority(*q, attempts));
    }
    return cut(std::move(scored), count);
}

} // namespace ReferenceRanking
