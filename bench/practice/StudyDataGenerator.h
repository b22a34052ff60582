/*
 * Fills a StudyData with questions and practice attempts drawn from one seeded Mersenne Twister,
 * so the same seed, counts and dimension give the same records from run to run. Questions are made
 * first, and the attempts then point at their ids. Every record is created with the struct's owner
 * object as its parent. The order of random draws is part of the output: adding, removing or
 * reordering a pick shifts every value drawn after it.
 */
#pragma once

// Deterministic random questions and attempts for the ranking benchmarks and the
// identical-ranking test: mixed topics and words, stored embeddings (some missing,
// some undecodable, some of another length), review times in the past and future,
// orphaned attempts and many attempts sharing one timestamp.

#include "store/PracticeAttempt.h"
#include "store/QuestionRecord.h"

#include <QDateTime>
#include <QObject>
#include <algorithm>
#include <cmath>
#include <random>

// The struct holds a QObject, so it can be neither copied nor moved; callers keep it in place and
// pass it by reference.
struct StudyData {
    QObject owner; // parent of every generated record
    QList<QuestionRecord *> questions;
    QList<PracticeAttempt *> attempts;
    // A fixed clock that every generated creation, review and attempt time is measured from.
    QDateTime now = QDateTime(QDate(2026, 12, 13), QTime(9, 0), Qt::UTC);
};

// Draws each component from a standard normal distribution and divides by the Euclidean length.
// The result is a unit vector pointing in a uniformly random direction.
inline QList<double> randomVector(std::mt19937 &rng, int dimensions)
{
    std::normal_distribution<double> normal;
    QList<double> v(dimensions);
    double norm = 0;
    for (double &x : v) {
        x = normal(rng);
        norm += x * x;
    }
    norm = std::sqrt(norm);
    for (double &x : v)
        x /= norm;
    return v;
}

inline void generateStudyData(StudyData &data, int questionCount, int attemptCount, int dimensions, unsigned seed)
{
    static const QStringList topics{QStringLiteral("Algebra"),       QStringLiteral("Geometry"),
                                    QStringLiteral("Trigonometry"),  QStringLiteral("Probability"),
                                    QStringLiteral("Calculus"),      QStringLiteral("algebra"),
                                    QStringLiteral("Stöchiometrie"), QStringLiteral("Физика")};
    static const QStringList words{QStringLiteral("slow"),      QStringLiteral("quadratic"), QStringLiteral("equation"),
                                   QStringLiteral("triangle"),  QStringLiteral("area"),      QStringLiteral("angle"),
                                   QStringLiteral("questions"), QStringLiteral("factor"),    QStringLiteral("integral"),
                                   QStringLiteral("dice"),      QStringLiteral("Größe"),     QStringLiteral("сила"),
                                   QStringLiteral("matrix"),    QStringLiteral("limit"),     QStringLiteral("proof"),
                                   QStringLiteral("x²")};
    std::mt19937 rng(seed);
    // pick(n) is uniform over 0..n-1 and needs n of at least 1.
    auto pick = [&rng](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
    auto real = [&rng](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); };

    const qint64 nowMs = data.now.toMSecsSinceEpoch();
    for (int i = 0; i < questionCount; ++i) {
        QString note;
        // pick(6) starts the count anywhere from 0 to 5, so each note holds 1 to 6 words, each
        // followed by a space.
        for (int w = pick(6); w >= 0; --w)
            note += words[pick(words.size())] + QLatin1Char(' ');
        // One draw in ten puts the fourth argument in [0, 1) and the rest in [1, 300). One draw in
        // three gives a non-empty sixth argument.
        auto *q =
            new QuestionRecord(std::nullopt, note, pick(4), pick(10) == 0 ? real(0, 1) : real(1, 300), QString(),
                               pick(3) == 0 ? QStringLiteral("Past paper 2019") : QString(), QString(), &data.owner);
        q->setTopic(topics[pick(topics.size())]);
        q->setExtractedQuestion(words[pick(words.size())] + QStringLiteral(" of the ") + words[pick(words.size())]);
        // The tag list always carries an empty string between its two words.
        q->setTags({words[pick(words.size())], QString(), words[pick(words.size())]});
        // Question i is created i minutes before now, so all creation times are distinct.
        q->setCreatedAt(QDateTime::fromMSecsSinceEpoch(nowMs - qint64(i) * 60000, Qt::UTC));
        const int attempts = pick(6);
        q->setAttemptCount(attempts);
        // Successes lie in 0..attempts, and stay 0 when there are no attempts.
        q->setSuccessCount(attempts ? pick(attempts + 1) : 0);
        switch (pick(10)) {
        case 0: break; // never reviewed
        // One question in ten is reviewed up to 5e8 ms (about 5.8 days) after now. Eight in ten
        // are reviewed up to 6e9 ms (about 69 days) before now, which reaches past the 30-day
        // recency cap.
        case 1: q->setLastReviewedAt(QDateTime::fromMSecsSinceEpoch(nowMs + qint64(real(0, 5e8)), Qt::UTC)); break;
        default: q->setLastReviewedAt(QDateTime::fromMSecsSinceEpoch(nowMs - qint64(real(0, 6e9)), Qt::UTC));
        }
        // One question in twenty has no embedding, one in twenty has bytes that do not decode to a
        // list of numbers, and one in twenty has a vector of half the dimension. The rest get a
        // full-length unit vector.
        switch (pick(20)) {
        case 0: break; // matched by words
        case 1: q->setEmbeddingData(QByteArray("[1, \"two\"]")); break;
        case 2: q->setEmbedding(randomVector(rng, dimensions / 2)); break;
        default: q->setEmbedding(randomVector(rng, dimensions));
        }
        data.questions.append(q);
    }
    for (int i = 0; i < attemptCount; ++i) {
        // Few distinct minutes, so that attempts of one question often tie.
        const qint64 at = nowMs - qint64(pick(std::max(50, attemptCount / 20))) * 60000;
        // One attempt in 25 names a fresh random id that no question has; the rest pick a
        // question. So questionCount must be positive whenever any attempts are asked for.
        const QUuid questionID = pick(25) == 0 ? QUuid::createUuid() : data.questions[pick(questionCount)]->id();
        data.attempts.append(new PracticeAttempt(questionID, real(1, 400), pick(4),
                                                 QDateTime::fromMSecsSinceEpoch(at, Qt::UTC), &data.owner));
    }
}
