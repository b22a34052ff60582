/*
 * Shared test data for the portability tests: small file helpers, seeded fake image bytes, and a
 * builder for a saved study store. makeLibrary walks each question index through the modulo
 * patterns below, so one call yields a mix of records with and without images, embeddings, review
 * dates and source fields. It then adds two practice attempts per question and saves, so callers
 * can back up the folder straight away.
 */
#pragma once

#include "store/PracticeAttempt.h"
#include "store/QuestionRecord.h"
#include "store/StudyStore.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <memory>

namespace fixtures {

// Returns an empty array when the file cannot be opened, so a missing file and an empty file read
// the same.
inline QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// True only when the file opened and every byte was written; a short write counts as failure.
inline bool writeAll(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// Bytes that stand for a PNG: the store keeps images as given.
inline QByteArray imageBytes(int seed, int size = 3000)
{
    // The first 8 bytes are a fixed header; the rest is random bytes. Seeding with seed + 1 makes
    // each seed reproducible, so the same seed always yields the same bytes. A size below 8 still
    // returns the full header.
    QByteArray b("\x89PNG\r\n\x1a\n", 8);
    QRandomGenerator rng(quint32(seed + 1));
    while (b.size() < size)
        b.append(char(rng.bounded(256)));
    return b;
}

// A store with questions of every shape: with and without image, tags, embedding,
// text that a spreadsheet would take for a formula, quotes, commas and new lines.
inline std::unique_ptr<StudyStore> makeLibrary(const QString &dir, int questions = 6)
{
    auto store = StudyStore::open(dir);
    const QDateTime base = QDateTime(QDate(2026, 3, 1), QTime(9, 30), Qt::UTC);
    QList<QUuid> ids;
    for (int i = 0; i < questions; ++i) {
        // With the default 6 questions, indexes 2 and 5 have no image and the other four do.
        const bool withImage = i % 3 != 2;
        auto *q = new QuestionRecord(
            withImage ? std::optional<QByteArray>(imageBytes(i)) : std::nullopt,
            i == 1 ? QStringLiteral("=SUM(A1:A9)") : QStringLiteral("note \"%1\", line\nnext").arg(i), i % 4, 12.5 + i,
            QStringLiteral("https://example.org/%1").arg(i), i % 2 ? QStringLiteral("Mock exam") : QString(),
            i == 3 ? QStringLiteral("bank-7") : QString());
        q->setCreatedAt(base.addSecs(i * 3600));
        q->setUpdatedAt(base.addSecs(i * 3600 + 60));
        q->setExtractedQuestion(i == 4 ? QStringLiteral("-x + 3 = 7, find x")
                                       : QStringLiteral("Solve %1x = %2").arg(i + 1).arg(i * 7));
        q->setTopic(i % 2 ? QStringLiteral("Algebra") : QStringLiteral("Probability & stats"));
        q->setSubtopic(QStringLiteral("Sub %1").arg(i));
        q->setDifficulty(1 + i % 5);
        q->setTags({QStringLiteral("t%1").arg(i), QStringLiteral("@home")});
        // Only even indexes (0, 2, 4) get an embedding; the odd ones keep none.
        if (i % 2 == 0)
            q->setEmbedding(QList<double>{0.25 * i, -1.5, 3.0});
        q->setAttemptCount(1 + i);
        q->setSuccessCount(i / 2);
        // Only indexes 3, 4 and 5 get a review date.
        if (i > 2)
            q->setLastReviewedAt(base.addDays(i));
        q->setAiStatus(i == 5 ? QStringLiteral("failed: timed out") : QStringLiteral("complete"));
        store->insert(q);
        ids.append(q->id());
    }
    // Attempt i belongs to question i % count, so with 6 questions each one gets exactly two of
    // the 12 attempts, one minute apart.
    for (int i = 0; i < questions * 2; ++i)
        store->insert(new PracticeAttempt(ids[i % ids.size()], 20 + i, i % 4, base.addDays(1).addSecs(i * 60)));
    store->save();
    return store;
}

} // namespace fixtures
