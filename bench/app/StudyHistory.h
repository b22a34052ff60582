#pragma once

// A plausible study history for the statistics benchmark and screenshots: topics
// of uneven size, first tries of a few minutes, practice sessions of several redos
// every few days, redos getting faster and easier over the weeks. Deterministic.

#include "store/PracticeAttempt.h"
#include "store/QuestionRecord.h"
#include "store/StudyStore.h"

#include <QDateTime>
#include <QStringList>
#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

inline const QStringList &studyHistoryTopics()
{
    static const QStringList topics{
        QStringLiteral("Algebra"),      QStringLiteral("Geometry"),    QStringLiteral("Calculus"),
        QStringLiteral("Trigonometry"), QStringLiteral("Probability"), QStringLiteral("Statistics"),
        QStringLiteral("Arithmetic"),   QStringLiteral("Precalculus"), QStringLiteral("Number Theory"),
        QStringLiteral("Physics"),      QStringLiteral("Chemistry"),   QStringLiteral("Biology")};
    return topics;
}

// Inserts `questions` questions and `attempts` redos spread over the `weeks` weeks
// before `end` into `store`, oldest first, and saves once.
inline void fillStudyHistory(StudyStore &store, int questions, int attempts, int weeks, const QDateTime &end,
                             unsigned seed = 7)
{
    std::mt19937 rng(seed);
    auto real = [&rng](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); };
    std::normal_distribution<double> normal;
    const QStringList &topics = studyHistoryTopics();

    // Topic sizes fall off like 1/(rank + 1); each topic has its own typical first try.
    std::vector<double> weights;
    for (int i = 0; i < topics.size(); ++i)
        weights.push_back(1.0 / (i + 1.5));
    std::discrete_distribution<int> topicOf(weights.begin(), weights.end());
    std::discrete_distribution<int> firstTrouble({30, 30, 25, 15});

    const qint64 endMs = end.toMSecsSinceEpoch();
    const qint64 spanMs = qint64(weeks) * 7 * 24 * 3600 * 1000;
    const qint64 startMs = endMs - spanMs;

    struct Made {
        QuestionRecord *q;
        qint64 at;
    };
    std::vector<Made> made;
    made.reserve(size_t(questions));
    for (int i = 0; i < questions; ++i) {
        const int topic = topicOf(rng);
        const double typical = 70 + 25 * topic;
        const double seconds = std::clamp(typical * std::exp(0.45 * normal(rng)), 8.0, 1500.0);
        const int trouble = firstTrouble(rng);
        auto *q = new QuestionRecord(std::nullopt, QString(), trouble, seconds, QString(), QString(), QString());
        q->setTopic(topics[topic]);
        q->setAiStatus(QStringLiteral("complete"));
        // Captures lean towards the first weeks, practice towards the later ones.
        const qint64 at = startMs + qint64(std::pow(real(0, 1), 1.4) * double(spanMs) * 0.9);
        q->setCreatedAt(QDateTime::fromMSecsSinceEpoch(at));
        q->setUpdatedAt(q->createdAt());
        made.push_back({q, at});
    }
    std::sort(made.begin(), made.end(), [](const Made &a, const Made &b) { return a.at < b.at; });
    for (const Made &m : made)
        store.insert(m.q);

    // Sessions of about eight redos at one sitting, a minute or two apart.
    struct Redo {
        qint64 at;
        int question;
    };
    std::vector<Redo> redos;
    redos.reserve(size_t(attempts));
    while (int(redos.size()) < attempts && !made.empty()) {
        const qint64 sessionAt = startMs + qint64(std::pow(real(0, 1), 0.7) * double(spanMs));
        // Questions captured before the session.
        const auto known =
            std::upper_bound(made.begin(), made.end(), sessionAt, [](qint64 t, const Made &m) { return t < m.at; }) -
            made.begin();
        if (known == 0)
            continue;
        const int size = std::min<int>(attempts - int(redos.size()), 4 + int(real(0, 9)));
        qint64 at = sessionAt;
        for (int k = 0; k < size; ++k) {
            at += qint64(real(40, 200) * 1000);
            redos.push_back({at, int(real(0, double(known)))});
        }
    }
    std::sort(redos.begin(), redos.end(), [](const Redo &a, const Redo &b) { return a.at < b.at; });
    for (const Redo &r : redos) {
        const QuestionRecord *q = made[size_t(r.question)].q;
        // Redos start near the first try and get about 40 % faster by the end.
        const double progress = double(r.at - startMs) / double(spanMs);
        const double factor = std::exp(std::log(0.95 - 0.35 * progress) + 0.3 * normal(rng));
        const double seconds = std::max(5.0, q->durationSeconds() * factor);
        const int trouble = std::clamp(int(std::floor(factor * 3.2 - 1.2 + 0.6 * normal(rng))), 0, 3);
        store.insert(new PracticeAttempt(q->id(), seconds, trouble, QDateTime::fromMSecsSinceEpoch(r.at)));
    }
    store.save();
}
