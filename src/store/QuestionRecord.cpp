/*
 * Holds one captured question as a QObject whose setters return early on equal values, then call
 * touch() to mark the record dirty in its StudyStore and emit changed(). The image lives either in
 * memory or as a file name under the store's images path, read from disk on each request. The
 * embedding is kept as JSON array bytes, loaded on demand through the store's loadEmbeddings, and
 * decoded once into a cache that setEmbeddingData clears.
 */
#include "QuestionRecord.h"

#include "core/TroubleLevel.h"

#include "StudyStore.h"
#include "core/AiStatus.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <charconv>
#include <cmath>

// A new capture starts with a fresh id, both timestamps at the current UTC time, topic "Unsorted",
// difficulty 2 and one attempt, counted as a success when TroubleLevel::isSuccess(trouble). The
// image is marked dirty.
QuestionRecord::QuestionRecord(std::optional<QByteArray> imageData, QString note, int trouble, double durationSeconds,
                               QString sourceURL, QString sessionContext, QString globalQuestionID, QObject *parent) :
    QObject(parent),
    m_id(QUuid::createUuid()), m_createdAt(QDateTime::currentDateTimeUtc()), m_updatedAt(m_createdAt),
    m_imageData(std::move(imageData)), m_imageDirty(true), m_note(std::move(note)), m_topic(QStringLiteral("Unsorted")),
    m_difficulty(2), m_trouble(trouble), m_durationSeconds(durationSeconds), m_sourceURL(std::move(sourceURL)),
    m_sessionContext(std::move(sessionContext)), m_attemptCount(1),
    m_successCount(TroubleLevel::isSuccess(trouble) ? 1 : 0), m_aiStatus(AiStatus::pending),
    m_globalQuestionID(std::move(globalQuestionID))
{}

// Sets only the id; every other member keeps its in-class default.
QuestionRecord::QuestionRecord(Loaded, QUuid id) : m_id(id)
{}

QuestionRecord::~QuestionRecord() = default;

QuestionRecord *QuestionRecord::withID(QUuid id, std::optional<QByteArray> imageData)
{
    // Built like a new capture with trouble 0, so it counts one attempt; the fresh random id is
    // then replaced by the given one.
    auto *r = new QuestionRecord(std::move(imageData), QString(), 0, 0, QString(), QString(), QString());
    r->m_id = id;
    return r;
}

void QuestionRecord::touch()
{
    if (m_store)
        m_store->markDirty(this);
    emit changed();
}

// Generates a compare, assign, touch setter: an equal value neither marks the record dirty nor
// emits changed().
#define LERNOX_SETTER(Name, member, Type)                                                                              \
    void QuestionRecord::set##Name(Type v)                                                                             \
    {                                                                                                                  \
        if (member == v)                                                                                               \
            return;                                                                                                    \
        member = v;                                                                                                    \
        touch();                                                                                                       \
    }

LERNOX_SETTER(CreatedAt, m_createdAt, const QDateTime &)
LERNOX_SETTER(UpdatedAt, m_updatedAt, const QDateTime &)
LERNOX_SETTER(Note, m_note, const QString &)
LERNOX_SETTER(ExtractedQuestion, m_extractedQuestion, const QString &)
LERNOX_SETTER(Topic, m_topic, const QString &)
LERNOX_SETTER(Subtopic, m_subtopic, const QString &)
LERNOX_SETTER(Difficulty, m_difficulty, int)
LERNOX_SETTER(Trouble, m_trouble, int)
LERNOX_SETTER(DurationSeconds, m_durationSeconds, double)
LERNOX_SETTER(SourceURL, m_sourceURL, const QString &)
LERNOX_SETTER(SessionContext, m_sessionContext, const QString &)
LERNOX_SETTER(Tags, m_tags, const QStringList &)
LERNOX_SETTER(AttemptCount, m_attemptCount, int)
LERNOX_SETTER(SuccessCount, m_successCount, int)
LERNOX_SETTER(AiStatus, m_aiStatus, const QString &)
LERNOX_SETTER(GlobalQuestionID, m_globalQuestionID, const QString &)
#undef LERNOX_SETTER

void QuestionRecord::setLastReviewedAt(std::optional<QDateTime> v)
{
    if (m_lastReviewedAt == v)
        return;
    m_lastReviewedAt = std::move(v);
    touch();
}

std::optional<QByteArray> QuestionRecord::imageData() const
{
    // Data in memory wins. With no file name or no store, the in-memory optional is returned as
    // is, possibly empty. Otherwise the file is read through the store on every call, with no
    // caching.
    if (m_imageData || m_imageFile.isEmpty() || !m_store)
        return m_imageData;
    return m_store->readImage(m_imageFile);
}

void QuestionRecord::setImageData(std::optional<QByteArray> data)
{
    m_imageData = std::move(data);
    // No equality check: every call marks the image dirty, bumps the revision and touches, even
    // for identical bytes.
    m_imageDirty = true;
    ++m_imageRevision;
    touch();
}

QString QuestionRecord::imageFilePath() const
{
    // Empty when the image is in memory, not on disk, or no store is attached.
    if (m_imageData || m_imageFile.isEmpty() || !m_store)
        return {};
    return m_store->imagesPath() + QLatin1Char('/') + m_imageFile;
}

bool QuestionRecord::hasImage() const
{
    return m_imageData.has_value() || !m_imageFile.isEmpty();
}

std::optional<QByteArray> QuestionRecord::embeddingData() const
{
    // Without a store, or once loaded, this returns what is held without asking the store.
    if (!m_embeddingLoaded && m_store)
        m_store->loadEmbeddings();
    return m_embeddingData;
}

void QuestionRecord::setEmbeddingData(std::optional<QByteArray> v)
{
    // Skips only when already loaded and equal, so a value set before loading is never dropped by
    // comparing against unloaded bytes.
    if (m_embeddingLoaded && m_embeddingData == v)
        return;
    m_embeddingLoaded = true;
    m_embeddingDirty = true;
    m_embeddingData = std::move(v);
    m_embeddingCache.reset();
    touch();
}

std::optional<QList<double>> QuestionRecord::embedding() const
{
    if (const QList<double> *v = embeddingVector())
        return *v;
    return std::nullopt;
}

const QList<double> *QuestionRecord::embeddingVector() const
{
    // The outer optional records whether decoding happened, and the inner one records no data or
    // undecodable bytes, so a failed decode is cached too.
    if (!m_embeddingCache) {
        const std::optional<QByteArray> data = embeddingData();
        m_embeddingCache = data ? decodeEmbedding(*data) : std::nullopt;
    }
    // The pointer stays valid only until setEmbeddingData resets the cache.
    return *m_embeddingCache ? &**m_embeddingCache : nullptr;
}

void QuestionRecord::setEmbedding(const std::optional<QList<double>> &v)
{
    if (!v) {
        setEmbeddingData(std::nullopt);
        return;
    }
    bool ok = false;
    QByteArray data = encodeEmbedding(*v, &ok);
    // A vector with a non-finite value is stored as no embedding rather than as partial text.
    setEmbeddingData(ok ? std::optional<QByteArray>(data) : std::nullopt);
}

QByteArray QuestionRecord::encodeEmbedding(const QList<double> &vector, bool *ok)
{
    QByteArray out;
    // Reserves about 20 bytes per value plus the two brackets. For example, {0.5, -1} encodes as
    // "[0.5,-1]".
    out.reserve(vector.size() * 20 + 2);
    out.append('[');
    char buffer[64];
    for (qsizetype i = 0; i < vector.size(); ++i) {
        const double d = vector[i];
        // NaN and infinity have no JSON form, so the whole vector is rejected.
        if (!std::isfinite(d)) {
            if (ok)
                *ok = false;
            return {};
        }
        if (i)
            out.append(',');
        // Shortest text that reads back to the same double.
        auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, d);
        out.append(buffer, end - buffer);
    }
    out.append(']');
    if (ok)
        *ok = true;
    return out;
}

std::optional<QList<double>> QuestionRecord::decodeEmbedding(const QByteArray &data)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(data, &error);
    // Malformed JSON or a non-array gives nullopt, while "[]" decodes to an empty list.
    if (error.error != QJsonParseError::NoError || !doc.isArray())
        return std::nullopt;
    const QJsonArray array = doc.array();
    QList<double> out;
    out.reserve(array.size());
    for (const QJsonValue &v : array) {
        // A single non-number element rejects the whole array.
        if (!v.isDouble())
            return std::nullopt;
        out.append(v.toDouble());
    }
    return out;
}

QString QuestionRecord::searchableText() const
{
    QStringList parts{m_topic, m_subtopic, m_extractedQuestion, m_note, m_sessionContext};
    parts += m_tags;
    // Drops empty parts and empty tags. For example, topic "Math", a note "x" and nothing else
    // give "Math • x".
    parts.removeAll(QString());
    return parts.join(QStringLiteral(" \u2022 "));
}

double QuestionRecord::successRate() const
{
    // With no attempts this returns 0 instead of dividing by zero; 3 successes of 4 attempts give
    // 0.75.
    if (m_attemptCount == 0)
        return 0;
    return double(m_successCount) / double(m_attemptCount);
}
