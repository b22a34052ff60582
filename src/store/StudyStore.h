#pragma once

#include "core/Error.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QTimer>
#include <QUuid>
#include <memory>

class QuestionRecord;
class PracticeAttempt;

class StoreError : public lernox::Error {
public:
    using lernox::Error::Error;
};

// The one shared context of the local study store: a SQLite file (WAL) with the
// question images as files beside it. Everything runs on the main thread.
class StudyStore : public QObject {
    Q_OBJECT
public:
    enum class Order { NewestFirst, OldestFirst };

    static constexpr const char *schemaVersion = "1.0.0";
    // PRAGMA user_version of a current store; an older file is migrated on open.
    static constexpr int userVersion = 1;
    static constexpr const char *databaseFileName = "Lernox.store";
    static constexpr const char *imagesFolderName = "Lernox.images";
    static constexpr int autosaveDelayMs = 1000;

    // Opens (or creates) the store in `directory`; throws StoreError. An existing
    // file that cannot be read is left exactly as it is.
    static std::unique_ptr<StudyStore> open(const QString &directory);
    // The platform's application data folder.
    static QString defaultDirectory();

    ~StudyStore() override;

    QString directory() const { return m_directory; }
    QString databasePath() const;
    QString imagesPath() const;

    // The store takes ownership of inserted records.
    void insert(QuestionRecord *question);
    void insert(PracticeAttempt *attempt);
    void remove(QuestionRecord *question);
    void remove(PracticeAttempt *attempt);

    // Writes every pending change in one transaction; throws StoreError.
    void save();
    bool hasChanges() const;

    QList<QuestionRecord *> questions(Order order = Order::NewestFirst) const;
    QList<PracticeAttempt *> attempts(Order order = Order::NewestFirst) const;
    QuestionRecord *question(const QUuid &id) const;
    int questionCount() const { return int(m_questions.size()); }
    int attemptCount() const { return int(m_attempts.size()); }

    // Used by QuestionRecord to read its image lazily.
    std::optional<QByteArray> readImage(const QString &fileName) const;
    // Loads the embedding bytes of every stored question that has not got them yet.
    void loadEmbeddings() const;

signals:
    void questionsChanged();
    void attemptsChanged();
    // Row-level changes, for views that follow single records. A removed record is
    // out of the store already but stays readable until control returns to the event loop.
    void questionInserted(QuestionRecord *question);
    void questionRemoved(QuestionRecord *question);
    void questionChanged(QuestionRecord *question);
    void attemptInserted(PracticeAttempt *attempt);
    void attemptRemoved(PracticeAttempt *attempt);
    void attemptChanged(PracticeAttempt *attempt);
    // An automatic save failed; pending changes stay pending.
    void autosaveFailed(const QString &description);

private:
    explicit StudyStore(QString directory);
    void initialise();
    void load();
    void removeOrphanImages();
    void scheduleAutosave();
    friend class QuestionRecord;
    friend class PracticeAttempt;
    void markDirty(QuestionRecord *q);
    void markDirty(PracticeAttempt *a);
    QString writeImage(const QUuid &id, const QByteArray &png);

    QString m_directory;
    QString m_connection;
    QList<QuestionRecord *> m_questions; // insertion order
    QList<PracticeAttempt *> m_attempts;
    QHash<QUuid, QuestionRecord *> m_questionByID;
    QSet<QuestionRecord *> m_dirtyQuestions;
    QSet<PracticeAttempt *> m_dirtyAttempts;
    QSet<QUuid> m_deletedQuestions;
    QSet<QUuid> m_deletedAttempts;
    QStringList m_filesToDelete;
    QTimer m_autosave;
};
