/*
 * Builds, or tops up, the on-disk store the benchmarks reuse. sharedBenchStore runs
 * generateStudyStore once per process and passes it the randomImages generator. generateStudyStore
 * opens the folder and returns at once when both counts already reach their targets. Otherwise it
 * adds questions from the current count upward, then attempts, saving along the way. Attempts can
 * point only at questions added in the same run; when none were added, each attempt gets a new
 * random id.
 */
#pragma once

// The large study store the benchmarks share: LERNOX_BENCH_QUESTIONS questions (default
// 10000) with LERNOX_BENCH_IMAGE_KB images (default 200) and LERNOX_BENCH_ATTEMPTS
// attempts (default 50000), built once in `folder` and kept between runs. `image(i)`
// gives question i's bytes; topics, notes and trouble levels vary like a real library.

#include "store/PracticeAttempt.h"
#include "store/QuestionRecord.h"
#include "store/StudyStore.h"

#include <QDir>
#include <QRandomGenerator>
#include <functional>

inline int benchEnvInt(const char *name, int fallback)
{
    bool ok = false;
    // ok is false when the variable is unset or not an integer, so an explicit 0 is kept and not
    // replaced by the fallback.
    const int v = qEnvironmentVariableIntValue(name, &ok);
    return ok ? v : fallback;
}

// Random bytes of the configured size: what a store without decoding needs.
inline std::function<QByteArray(int)> randomImages()
{
    const int imageBytes = benchEnvInt("LERNOX_BENCH_IMAGE_KB", 200) * 1024;
    // A shared pointer lets every copy of the returned function draw from one generator, seeded
    // with 1 so each process yields the same sequence; the index argument is ignored.
    auto rng = std::make_shared<QRandomGenerator>(1);
    return [imageBytes, rng](int) {
        QByteArray image(imageBytes, Qt::Uninitialized);
        rng->fillRange(reinterpret_cast<quint32 *>(image.data()), image.size() / 4);
        return image;
    };
}

inline QString generateStudyStore(const QString &folder, const std::function<QByteArray(int)> &image)
{
    const int questions = benchEnvInt("LERNOX_BENCH_QUESTIONS", 10000);
    const int attempts = benchEnvInt("LERNOX_BENCH_ATTEMPTS", 50000);
    auto store = StudyStore::open(folder);
    // A store already large enough is reused as is, and nothing is rewritten.
    if (store->questionCount() >= questions && store->attemptCount() >= attempts)
        return folder;
    static const char *const topics[] = {"Algebra",    "Geometry", "Trigonometry", "Calculus", "Probability",
                                         "Statistics", "Physics",  "Chemistry",    "Biology",  "Number Theory"};
    static const char *const subtopics[] = {
        "Linear equations", "Quadratic equations",     "Triangles", "Circles",       "Trig identities", "Derivatives",
        "Integrals",        "Conditional probability", "Forces",    "Stoichiometry", "Cells",           "Primes"};
    static const char *const words[] = {"stuck",  "sign",  "error", "forgot", "formula", "units",  "graph", "factor",
                                        "expand", "limit", "angle", "ratio",  "mole",    "vector", "table", "proof"};
    QRandomGenerator rng(1);
    QList<QUuid> ids;
    const QDateTime start = QDateTime::currentDateTimeUtc().addDays(-400);
    // Starting at the existing count lets a build that stopped partway carry on instead of
    // starting again.
    for (int i = store->questionCount(); i < questions; ++i) {
        QString note = QStringLiteral("%1 %2 on question %3")
                           .arg(QLatin1String(words[rng.bounded(16)]), QLatin1String(words[rng.bounded(16)]))
                           .arg(i);
        auto *q = new QuestionRecord(image(i), note, i % 4, 30 + i % 300, "", "", "");
        // Questions are 3400 s apart from 400 days ago; question 10000 lands 34,000,000 s (about
        // 393 days) later, so the default set stays in the past.
        q->setCreatedAt(start.addSecs(i * 3400));
        q->setTopic(QLatin1String(topics[rng.bounded(10)]));
        q->setSubtopic(QLatin1String(subtopics[rng.bounded(12)]));
        q->setExtractedQuestion(QStringLiteral("Solve for x where %1x + %2 = %3, then check the answer.")
                                    .arg(rng.bounded(9) + 1)
                                    .arg(rng.bounded(50))
                                    .arg(rng.bounded(200)));
        QList<double> e(384);
        for (double &x : e)
            x = rng.generateDouble();
        q->setEmbedding(e);
        q->setTags({QString::fromLatin1(words[rng.bounded(16)]), QStringLiteral("practice")});
        q->setAiStatus(QStringLiteral("complete"));
        store->insert(q);
        ids.append(q->id());
        // Saves at i = 499, 999 and so on, so unsaved work never exceeds 500 questions.
        if (i % 500 == 499)
            store->save();
    }
    for (int i = store->attemptCount(); i < attempts; ++i)
        store->insert(new PracticeAttempt(ids.isEmpty() ? QUuid::createUuid() : ids[i % ids.size()], i % 200, i % 4,
                                          QDateTime::currentDateTimeUtc()));
    store->save();
    return folder;
}

// The large store bench_store and bench_backup share: in LERNOX_BENCH_DIR (default
// /tmp/lernox-bench-store), built on first use and kept between runs.
inline QString sharedBenchStore()
{
    // The static is initialised only on the first call; later calls return the same path without
    // regenerating.
    static const QString folder = generateStudyStore(
        qEnvironmentVariable("LERNOX_BENCH_DIR", QDir::tempPath() + QStringLiteral("/lernox-bench-store")),
        randomImages());
    return folder;
}
