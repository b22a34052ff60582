#pragma once

#include <QDateTime>
#include <QObject>
#include <QUuid>
#include <optional>

class StudyStore;

// One timed redo of a question; refers to its question by questionID only.
class PracticeAttempt : public QObject {
    Q_OBJECT
    Q_PROPERTY(QUuid id READ id CONSTANT)
    Q_PROPERTY(QUuid questionID READ questionID WRITE setQuestionID NOTIFY changed)
    Q_PROPERTY(QDateTime createdAt READ createdAt WRITE setCreatedAt NOTIFY changed)
    Q_PROPERTY(double durationSeconds READ durationSeconds WRITE setDurationSeconds NOTIFY changed)
    Q_PROPERTY(int trouble READ trouble WRITE setTrouble NOTIFY changed)

public:
    PracticeAttempt(QUuid questionID, double durationSeconds, int trouble, QDateTime createdAt,
                    QObject *parent = nullptr);

    // An attempt that keeps an identity made elsewhere (an import).
    static PracticeAttempt *withID(QUuid id, QUuid questionID, double durationSeconds, int trouble,
                                   QDateTime createdAt);

    QUuid id() const { return m_id; }
    QUuid questionID() const { return m_questionID; }
    void setQuestionID(QUuid v);
    QDateTime createdAt() const { return m_createdAt; }
    void setCreatedAt(const QDateTime &v);
    // createdAt in milliseconds since the epoch, worked out once: converting a local
    // time asks the time zone database, and sorting or charting 100,000 attempts
    // would ask it for every comparison.
    qint64 createdAtMSecs() const;
    double durationSeconds() const { return m_durationSeconds; }
    void setDurationSeconds(double v);
    int trouble() const { return m_trouble; }
    void setTrouble(int v);

signals:
    void changed();

private:
    friend class StudyStore;
    void touch();
    StudyStore *m_store = nullptr;
    QUuid m_id;
    QUuid m_questionID;
    QDateTime m_createdAt;
    mutable std::optional<qint64> m_createdAtMSecs;
    double m_durationSeconds = 0;
    int m_trouble = 0;
};
