#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QStringList>
#include <QUuid>
#include <optional>

class StudyStore;

// One captured question: its image, how the first try went, and what the cloud analysis read from it.
class QuestionRecord : public QObject {
    Q_OBJECT
    Q_PROPERTY(QUuid id READ id CONSTANT)
    Q_PROPERTY(QString idString READ idString CONSTANT)
    Q_PROPERTY(QDateTime createdAt READ createdAt WRITE setCreatedAt NOTIFY changed)
    Q_PROPERTY(QDateTime updatedAt READ updatedAt WRITE setUpdatedAt NOTIFY changed)
    Q_PROPERTY(bool hasImage READ hasImage NOTIFY changed)
    Q_PROPERTY(QString note READ note WRITE setNote NOTIFY changed)
    Q_PROPERTY(QString extractedQuestion READ extractedQuestion WRITE setExtractedQuestion NOTIFY changed)
    Q_PROPERTY(QString topic READ topic WRITE setTopic NOTIFY changed)
    Q_PROPERTY(QString subtopic READ subtopic WRITE setSubtopic NOTIFY changed)
    Q_PROPERTY(int difficulty READ difficulty WRITE setDifficulty NOTIFY changed)
    Q_PROPERTY(int trouble READ trouble WRITE setTrouble NOTIFY changed)
    Q_PROPERTY(double durationSeconds READ durationSeconds WRITE setDurationSeconds NOTIFY changed)
    Q_PROPERTY(QString sourceURL READ sourceURL WRITE setSourceURL NOTIFY changed)
    Q_PROPERTY(QString sessionContext READ sessionContext WRITE setSessionContext NOTIFY changed)
    Q_PROPERTY(QStringList tags READ tags WRITE setTags NOTIFY changed)
    Q_PROPERTY(int attemptCount READ attemptCount WRITE setAttemptCount NOTIFY changed)
    Q_PROPERTY(int successCount READ successCount WRITE setSuccessCount NOTIFY changed)
    Q_PROPERTY(QDateTime lastReviewedAt READ lastReviewedAtOrNull NOTIFY changed)
    Q_PROPERTY(QString aiStatus READ aiStatus WRITE setAiStatus NOTIFY changed)
    Q_PROPERTY(QString globalQuestionID READ globalQuestionID WRITE setGlobalQuestionID NOTIFY changed)
    Q_PROPERTY(QString searchableText READ searchableText NOTIFY changed)
    Q_PROPERTY(double successRate READ successRate NOTIFY changed)

public:
    QuestionRecord(std::optional<QByteArray> imageData, QString note, int trouble, double durationSeconds,
                   QString sourceURL, QString sessionContext, QString globalQuestionID, QObject *parent = nullptr);
    ~QuestionRecord() override;
    // A record that keeps an identity made elsewhere (an import or a restored
    // library); every other field starts as the constructor sets it.
    static QuestionRecord *withID(QUuid id, std::optional<QByteArray> imageData);

    QUuid id() const { return m_id; }
    QString idString() const { return m_id.toString(QUuid::WithoutBraces); }
    QDateTime createdAt() const { return m_createdAt; }
    void setCreatedAt(const QDateTime &v);
    QDateTime updatedAt() const { return m_updatedAt; }
    void setUpdatedAt(const QDateTime &v);

    // PNG bytes. Stored records read them from their file on each call, so
    // screens pay for image bytes only when they show them.
    std::optional<QByteArray> imageData() const;
    void setImageData(std::optional<QByteArray> data);
    bool hasImage() const;
    // Grows whenever the image is replaced, so caches keyed by it never show an old one.
    int imageRevision() const { return m_imageRevision; }
    // Where the image lives once stored (readable from any thread); empty while
    // the bytes are only in memory or there is no image.
    QString imageFilePath() const;

    QString note() const { return m_note; }
    void setNote(const QString &v);
    QString extractedQuestion() const { return m_extractedQuestion; }
    void setExtractedQuestion(const QString &v);
    QString topic() const { return m_topic; }
    void setTopic(const QString &v);
    QString subtopic() const { return m_subtopic; }
    void setSubtopic(const QString &v);
    int difficulty() const { return m_difficulty; }
    void setDifficulty(int v);
    int trouble() const { return m_trouble; }
    void setTrouble(int v);
    double durationSeconds() const { return m_durationSeconds; }
    void setDurationSeconds(double v);
    QString sourceURL() const { return m_sourceURL; }
    void setSourceURL(const QString &v);
    QString sessionContext() const { return m_sessionContext; }
    void setSessionContext(const QString &v);
    QStringList tags() const { return m_tags; }
    void setTags(const QStringList &v);

    // Stored records load their embedding bytes on first use, all at once.
    std::optional<QByteArray> embeddingData() const;
    void setEmbeddingData(std::optional<QByteArray> v);
    // Decoded view of embeddingData; none when absent or undecodable.
    std::optional<QList<double>> embedding() const;
    // Non-finite numbers cannot be encoded: embeddingData then becomes absent.
    void setEmbedding(const std::optional<QList<double>> &v);
    // Decoded vector cached until embeddingData changes; nullptr when there is none.
    const QList<double> *embeddingVector() const;

    int attemptCount() const { return m_attemptCount; }
    void setAttemptCount(int v);
    int successCount() const { return m_successCount; }
    void setSuccessCount(int v);
    std::optional<QDateTime> lastReviewedAt() const { return m_lastReviewedAt; }
    QDateTime lastReviewedAtOrNull() const { return m_lastReviewedAt.value_or(QDateTime()); }
    void setLastReviewedAt(std::optional<QDateTime> v);
    QString aiStatus() const { return m_aiStatus; }
    void setAiStatus(const QString &v);
    QString globalQuestionID() const { return m_globalQuestionID; }
    void setGlobalQuestionID(const QString &v);

    QString searchableText() const;
    double successRate() const;

    static QByteArray encodeEmbedding(const QList<double> &vector, bool *ok = nullptr);
    static std::optional<QList<double>> decodeEmbedding(const QByteArray &data);

signals:
    void changed();

private:
    friend class StudyStore;
    struct Loaded {};
    QuestionRecord(Loaded, QUuid id);
    void touch();

    QUuid m_id;
    QDateTime m_createdAt;
    QDateTime m_updatedAt;
    std::optional<QByteArray> m_imageData; // in memory until saved
    QString m_imageFile;                   // file name once stored
    StudyStore *m_store = nullptr;
    bool m_imageDirty = false; // set for new records in the constructor
    int m_imageRevision = 0;
    QString m_note;
    QString m_extractedQuestion;
    QString m_topic;
    QString m_subtopic;
    int m_difficulty = 2;
    int m_trouble = 0;
    double m_durationSeconds = 0;
    QString m_sourceURL;
    QString m_sessionContext;
    QStringList m_tags;
    std::optional<QByteArray> m_embeddingData;
    mutable bool m_embeddingLoaded = true;
    bool m_embeddingDirty = false;
    mutable std::optional<std::optional<QList<double>>> m_embeddingCache;
    int m_attemptCount = 1;
    int m_successCount = 0;
    std::optional<QDateTime> m_lastReviewedAt;
    QString m_aiStatus;
    QString m_globalQuestionID;
};
