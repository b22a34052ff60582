#pragma once

#include "AppContext.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <QtQml/qqmlregistration.h>
#include <functional>
#include <memory>

class StudyStore;
class QTemporaryDir;
namespace lernox::portability {
class Progress;
struct LibraryData;
} // namespace lernox::portability

// State of the progress sheet behind File → Back up now…, Restore…, Export… and Import…:
// the work runs on a worker thread, the sheet shows its count after a second and a
// Cancel button, then the outcome.
class DataTransferController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(AppContext *app READ app WRITE setApp NOTIFY appChanged REQUIRED)
    Q_PROPERTY(bool busy READ busy NOTIFY stateChanged)
    Q_PROPERTY(bool sheetVisible READ sheetVisible NOTIFY stateChanged)
    Q_PROPERTY(QString title READ title NOTIFY stateChanged)
    Q_PROPERTY(QString countText READ countText NOTIFY progressChanged)
    Q_PROPERTY(double fraction READ fraction NOTIFY progressChanged)
    Q_PROPERTY(QString message READ message NOTIFY stateChanged)
    Q_PROPERTY(bool failed READ failed NOTIFY stateChanged)
    Q_PROPERTY(bool restartNeeded READ restartNeeded NOTIFY stateChanged)
    Q_PROPERTY(QString suggestedBackupName READ suggestedBackupName CONSTANT)

public:
    static constexpr int sheetDelayMs = 1000;

    enum class Kind { Backup, Restore, Export, Import };
    // What a worker does; it reports into the Progress and returns the outcome line.
    using Work = std::function<QString(lernox::portability::Progress &)>;
    // Runs work on another thread and calls done on this one (tests replace it).
    using Runner = std::function<void(Work, std::shared_ptr<lernox::portability::Progress>,
                                      std::function<void(QString result, QString error, bool cancelled)>)>;

    // Work on a pool thread, the outcome posted back to `context`'s thread.
    static Runner threadRunner(QObject *context);

    explicit DataTransferController(QObject *parent = nullptr);
    DataTransferController(StudyStore *store, Runner runner, QObject *parent = nullptr);
    ~DataTransferController() override;

    AppContext *app() const { return m_app; }
    void setApp(AppContext *app);

    bool busy() const { return m_busy; }
    bool sheetVisible() const { return m_sheetVisible; }
    QString title() const { return m_title; }
    QString countText() const;
    double fraction() const;
    QString message() const { return m_message; }
    bool failed() const { return m_failed; }
    bool restartNeeded() const { return m_restartNeeded; }
    QString suggestedBackupName() const;

    Q_INVOKABLE void backUpTo(const QUrl &file);
    Q_INVOKABLE void restoreFrom(const QUrl &file);
    // The kind follows the file's suffix (.json, .csv, .apkg); without one, `kind` names it and the suffix is added.
    Q_INVOKABLE void exportTo(const QUrl &file, const QString &kind = QString());
    // .json, .csv or a backup (.lernox-backup, or a backup folder's manifest.json).
    Q_INVOKABLE void importFrom(const QUrl &file);
    Q_INVOKABLE void cancel();
    Q_INVOKABLE void dismiss();
    Q_INVOKABLE void restartNow();

    static QString exportPath(const QString &path, const QString &kind);

signals:
    void appChanged();
    void stateChanged();
    void progressChanged();

private:
    void attach(StudyStore *store, Runner runner);
    void start(Kind kind, const QString &title, Work work, std::function<QString(const QString &)> finish = {});
    void finished(const QString &result, const QString &error, bool cancelled);

    QPointer<AppContext> m_app;
    StudyStore *m_store = nullptr;
    Runner m_runner;
    std::shared_ptr<lernox::portability::Progress> m_progress;
    std::function<QString(const QString &)> m_finish;
    std::shared_ptr<QTemporaryDir> m_work;
    std::shared_ptr<lernox::portability::LibraryData> m_incoming;
    QTimer m_sheetDelay;
    QTimer m_poll;
    Kind m_kind = Kind::Backup;
    bool m_busy = false;
    bool m_sheetVisible = false;
    bool m_failed = false;
    bool m_restartNeeded = false;
    QString m_title;
    QString m_message;
    QString m_unit;
};
