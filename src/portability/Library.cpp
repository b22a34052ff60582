/*
 * Moves question and attempt data between the SQLite store file, plain LibraryData rows and the
 * live StudyStore. readStoreFile reads one consistent snapshot of the file into rows.
 * mergeIntoStore applies imported rows to the store: it adds unknown questions, overwrites only
 * those whose updatedAt is newer, and adds unseen attempts. If anything throws, it puts memory
 * back as it was. QuestionRow::imageBytes supplies image bytes on demand, from memory or from a
 * file, and the timestamp helpers define the UTC text form that imports and exports use.
 */
#include "Library.h"

#include "Sqlite.h"
#include "store/PracticeAttempt.h"
#include "store/QuestionRecord.h"
#include "store/StudyStore.h"

#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QImageReader>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>

namespace lernox::portability {

namespace {
QDateTime fromMs(qint64 ms)
{
    // The store keeps times as milliseconds since the epoch; they are read back as UTC.
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
}
} // namespace

std::optional<QByteArray> QuestionRow::imageBytes() const
{
    // Bytes already in memory win over a path; with neither, the question has no image.
    if (image)
        return image;
    if (imagePath.isEmpty())
        return std::nullopt;
    QFile f(imagePath);
    if (!f.open(QIODevice::ReadOnly))
        throw PortabilityError(QStringLiteral("The image %1 cannot be read: %2").arg(imagePath, f.errorString()));
    // The size is checked after opening but before reading, so an oversized file is never loaded.
    if (f.size() > maxImageBytes)
        throw PortabilityError(
            QStringLiteral("The image %1 is larger than %2 MB.").arg(imagePath).arg(maxImageBytes >> 20));
    QByteArray bytes = f.readAll();
    // Files the store itself names are returned as they are; outside files pass unchanged only
    // when they start with the PNG signature.
    if (!imageFromOutside || bytes.startsWith(QByteArray("\x89PNG\r\n\x1a\n", 8)))
        return bytes;
    // Another format (a JPEG from a phone): decoded within a memory limit and kept as PNG.
    QBuffer in(&bytes);
    QImageReader reader(&in);
    // The limit is in megabytes, so an image that would need more than 256 MB to decode comes back
    // null and is reported as unreadable.
    reader.setAllocationLimit(256);
    const QImage image = reader.read();
    if (image.isNull())
        throw PortabilityError(QStringLiteral("%1 is not an image Lernox can read.").arg(imagePath));
    QByteArray png;
    QBuffer out(&png);
    out.open(QIODevice::WriteOnly);
    image.save(&out, "PNG");
    return png;
}

QString formatTimestamp(const QDateTime &t)
{
    // Always written in UTC with milliseconds, a form that parseTimestamp reads back.
    return t.toUTC().toString(Qt::ISODateWithMs);
}

std::optional<QDateTime> parseTimestamp(const QString &text)
{
    // Accepts ISO text with or without milliseconds and with any offset, converting it to UTC;
    // text over 64 characters is refused without parsing.
    if (text.size() > 64)
        return std::nullopt;
    QDateTime t = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!t.isValid())
        t = QDateTime::fromString(text, Qt::ISODate);
    if (!t.isValid())
        return std::nullopt;
    return t.toUTC();
}

LibraryData readStoreFile(const QString &databasePath, const QString &imagesFolder, Progress &progress)
{
    SqliteDb db(databasePath, SqliteDb::Mode::ReadOnly);
    LibraryData out;
    // One read transaction keeps the count, the embeddings, the questions and the attempts from
    // the same state of the file.
    db.exec(QStringLiteral("BEGIN"));
    {
        SqliteStatement count(db,
                              QStringLiteral("SELECT (SELECT count(*) FROM QuestionRecord) +"
                                             " (SELECT count(*) FROM PracticeAttempt)"));
        // The progress total is questions plus attempts, and each one advances it once as it is
        // read.
        if (count.step())
            progress.setTotal(count.integer(0));
    }
    QHash<QString, QByteArray> embeddings;
    {
        // Embeddings live in their own table. They are loaded first into a hash keyed by question
        // id text, then matched as questions stream past.
        SqliteStatement e(db, QStringLiteral("SELECT questionID, embeddingData FROM QuestionRecordEmbedding"));
        while (e.step())
            embeddings.insert(e.text(0), e.blob(1));
    }
    const QDir images(imagesFolder);
    // Ordering by createdAt and then id gives the same output order for the same file.
    SqliteStatement q(
        db,
        QStringLiteral(
            "SELECT id, createdAt, updatedAt, imageFile, note, extractedQuestion, topic, subtopic, difficulty,"
            " trouble, durationSeconds, sourceURL, sessionContext, tags, attemptCount, successCount,"
            " lastReviewedAt, aiStatus, globalQuestionID FROM QuestionRecord ORDER BY createdAt, id"));
    while (q.step()) {
        progress.check();
        QuestionRow r;
        r.id = QUuid::fromString(q.text(0));
        r.createdAt = fromMs(q.integer(1));
        r.updatedAt = fromMs(q.integer(2));
        if (!q.isNull(3)) {
            const QString file = q.text(3);
            // The store names its own files; anything with a path in it is not one of them.
            if (file.contains(QLatin1Char('/')) || file.startsWith(QLatin1Char('.')))
                throw PortabilityError(QStringLiteral("The library names an image outside its folder."));
            r.imagePath = images.filePath(file);
        }
        r.note = q.text(4);
        r.extractedQuestion = q.text(5);
        r.topic = q.text(6);
        r.subtopic = q.text(7);
        r.difficulty = int(q.integer(8));
        r.trouble = int(q.integer(9));
        r.durationSeconds = q.real(10);
        r.sourceURL = q.text(11);
        r.sessionContext = q.text(12);
        // Tags are stored as a JSON array of strings; text that is not an array gives no tags.
        const QJsonArray tags = QJsonDocument::fromJson(q.text(13).toUtf8()).array();
        for (const QJsonValue &t : tags)
            r.tags.append(t.toString());
        r.attemptCount = int(q.integer(14));
        r.successCount = int(q.integer(15));
        if (!q.isNull(16))
            r.lastReviewedAt = fromMs(q.integer(16));
        r.aiStatus = q.text(17);
        r.globalQuestionID = q.text(18);
        // The lookup uses the id without braces, so the embedding table's keys must be in that
        // form to match.
        const auto e = embeddings.constFind(r.id.toString(QUuid::WithoutBraces));
        if (e != embeddings.constEnd())
            r.embeddingData = *e;
        out.questions.append(std::move(r));
        progress.advance();
    }
    SqliteStatement a(db,
                      QStringLiteral("SELECT id, questionID, createdAt, durationSeconds, trouble"
                                     " FROM PracticeAttempt ORDER BY createdAt, id"));
    while (a.step()) {
        progress.check();
        AttemptRow r;
        r.id = QUuid::fromString(a.text(0));
        r.questionID = QUuid::fromString(a.text(1));
        r.createdAt = fromMs(a.integer(2));
        r.durationSeconds = a.real(3);
        r.trouble = int(a.integer(4));
        out.attempts.append(r);
        progress.advance();
    }
    db.exec(QStringLiteral("COMMIT"));
    return out;
}

QString MergeCounts::summary() const
{
    return QStringLiteral("%1 added, %2 updated, %3 skipped; %4 attempts added, %5 skipped.")
        .arg(added)
        .arg(updated)
        .arg(skipped)
        .arg(attemptsAdded)
        .arg(attemptsSkipped);
}

namespace {
// Copies every field except id and image, which callers set themselves; this lets the same
// function serve inserts, updates and restores.
void applyFields(QuestionRecord *r, const QuestionRow &row)
{
    r->setCreatedAt(row.createdAt);
    r->setUpdatedAt(row.updatedAt);
    r->setNote(row.note);
    r->setExtractedQuestion(row.extractedQuestion);
    r->setTopic(row.topic);
    r->setSubtopic(row.subtopic);
    r->setDifficulty(row.difficulty);
    r->setTrouble(row.trouble);
    r->setDurationSeconds(row.durationSeconds);
    r->setSourceURL(row.sourceURL);
    r->setSessionContext(row.sessionContext);
    r->setTags(row.tags);
    r->setEmbeddingData(row.embeddingData);
    r->setAttemptCount(row.attemptCount);
    r->setSuccessCount(row.successCount);
    r->setLastReviewedAt(row.lastReviewedAt);
    r->setAiStatus(row.aiStatus);
    r->setGlobalQuestionID(row.globalQuestionID);
}
} // namespace

MergeCounts mergeIntoStore(StudyStore &store, const LibraryData &data, Progress &progress)
{
    progress.setTotal(data.questions.size() + data.attempts.size());
    progress.setDone(0);
    // Pending edits go to disk first so a failed import can be undone by dropping only its own records.
    store.save();
    MergeCounts counts;
    QList<QuestionRecord *> inserted;
    QList<PracticeAttempt *> insertedAttempts;
    // A snapshot of a record's fields taken before this import overwrote it, used only to restore
    // it on failure.
    struct Replaced {
        QuestionRecord *record;
        QuestionRow before;
    };
    QList<Replaced> replaced;
    try {
        QSet<QUuid> seen;
        for (const QuestionRow &row : data.questions) {
            // Rows without an id, and repeats of an id seen earlier in the same data, are skipped;
            // the first occurrence wins.
            if (row.id.isNull() || seen.contains(row.id)) {
                ++counts.skipped;
                continue;
            }
            seen.insert(row.id);
            QuestionRecord *local = store.question(row.id);
            if (!local) {
                // A question the store lacks is created with its image bytes read now, so a
                // missing or unreadable image file throws here.
                auto *r = QuestionRecord::withID(row.id, row.imageBytes());
                applyFields(r, row);
                store.insert(r);
                inserted.append(r);
                ++counts.added;
                // Images wait in memory until saved: save in batches so a large import stays small.
                if (counts.added % 200 == 0)
                    store.save();
            } else if (row.updatedAt > local->updatedAt()) {
                // Only a strictly newer updatedAt replaces the local copy; equal or older rows
                // count as skipped. The local fields are captured first so that a later failure
                // can restore them.
                QuestionRow before;
                before.createdAt = local->createdAt();
                before.updatedAt = local->updatedAt();
                before.image = local->imageData();
                before.note = local->note();
                before.extractedQuestion = local->extractedQuestion();
                before.topic = local->topic();
                before.subtopic = local->subtopic();
                before.difficulty = local->difficulty();
                before.trouble = local->trouble();
                before.durationSeconds = local->durationSeconds();
                before.sourceURL = local->sourceURL();
                before.sessionContext = local->sessionContext();
                before.tags = local->tags();
                before.embeddingData = local->embeddingData();
                before.attemptCount = local->attemptCount();
                before.successCount = local->successCount();
                before.lastReviewedAt = local->lastReviewedAt();
                before.aiStatus = local->aiStatus();
                before.globalQuestionID = local->globalQuestionID();
                replaced.append({local, before});
                const auto image = row.imageBytes();
                // The image is set only when its bytes differ, leaving an unchanged image alone.
                if (image != before.image)
                    local->setImageData(image);
                applyFields(local, row);
                ++counts.updated;
            } else {
                ++counts.skipped;
            }
            progress.advance();
        }
        QSet<QUuid> attemptIDs;
        // Attempt ids already in the store, plus those added during this call, decide which
        // attempts are duplicates.
        for (const PracticeAttempt *a : store.attempts(StudyStore::Order::OldestFirst))
            attemptIDs.insert(a->id());
        for (const AttemptRow &row : data.attempts) {
            if (row.id.isNull() || attemptIDs.contains(row.id)) {
                ++counts.attemptsSkipped;
                continue;
            }
            attemptIDs.insert(row.id);
            auto *a = PracticeAttempt::withID(row.id, row.questionID, row.durationSeconds, row.trouble, row.createdAt);
            store.insert(a);
            insertedAttempts.append(a);
            ++counts.attemptsAdded;
            progress.advance();
        }
        // A final save writes the last batch of added questions, the updates and all the attempts.
        store.save();
    } catch (...) {
        // Undo in memory what was not saved; the file never saw any of it.
        for (PracticeAttempt *a : insertedAttempts)
            store.remove(a);
        // Attempts are removed before questions. Removal covers every question this call inserted,
        // including ones a batch save already wrote.
        for (QuestionRecord *r : inserted)
            store.remove(r);
        // Each replaced record gets its snapshot back: first its image, when that changed, then
        // all its other fields.
        for (const Replaced &r : std::as_const(replaced)) {
            if (r.record->imageData() != r.before.image)
                r.record->setImageData(r.before.image);
            applyFields(r.record, r.before);
        }
        try {
            // A failure of this cleanup save is swallowed, so the caller sees the original
            // exception that is rethrown below.
            store.save();
        } catch (const lernox::Error &) {}
        throw;
    }
    return counts;
}

} // namespace lernox::portability
