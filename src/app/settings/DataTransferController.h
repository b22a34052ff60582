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

class PortalFileChooser;
class StudyStore;
class QTemporaryDir;
class QWindow;
namespace lernox::portability {
class Progress;
struct LibraryData;
} // namespace lernox::portability

// State of the progress sheet behind File → Back up now…, Restore…, Export… and Import…:
// the file is chosen in the desktop's file chooser (the portal's, else the platform's
// dialog that the sheet opens), the work runs on a worker thread, the sheet shows its
// count after a second and a Cancel button, then the outcome. A choice it cannot use
// (none, a folder, a file elsewhere than on this computer) is said on the sheet.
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
    Q_PROPERTY(QUrl startFolder READ startFolder CONSTANT)

public:
    static constexpr int sheetDelayMs = 1000;

    enum class Kind { Backup, Restore, Export, Import };
    Q_ENUM(Kind)
    // What a worker does; it reports into the Progress and returns the outcome line.
    using Work = std::function<QString(lernox::portability::Progress &)>;
    // Runs work on another thread and calls done on this one (tests replace it).
    using Runner = std::function<void(Work, std::shared_ptr<lernox::portability::Progress>,
                                      std::function<void(QString result, QString error, bool cancelled)>)>;

    // Work on a pool thread, the outcome posted back to `context`'s thread.
    static Runner threadRunner(QObject *context);

    explicit DataTransferController(QObject *parent = nullptr);
    // Without a chooser every file is chosen in the platform's dialog.
    DataTransferController(StudyStore *store, Runner runner, PortalFileChooser *chooser = nullptr,
                           QObject *parent = nullptr);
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
    QUrl startFolder() const;

    // The file dialog of each command: its title, the accept button's label and the name
    // filters ("JSON library (*.json)"); an export's format follows the filter chosen.
    Q_INVOKABLE QString dialogTitle(Kind kind) const;
    Q_INVOKABLE QString acceptLabel(Kind kind) const;
    Q_INVOKABLE QStringList nameFilters(Kind kind) const;
    // What a save dialog's name field starts with; an export's suffix follows the filter chosen.
    Q_INVOKABLE QString suggestedName(Kind kind) const;
    // The folder of a chosen file, where the next dialog starts; the start folder when it names none.
    Q_INVOKABLE QUrl folderOf(const QUrl &file) const;
    // Asks the desktop's file chooser for the command's file and carries the command out
    // with it; where the desktop has none, platformDialogWanted asks the view for its dialog.
    Q_INVOKABLE void choose(Kind kind, QWindow *window = nullptr);
    // The file chosen for a command in either chooser; filterIndex indexes nameFilters(kind).
    Q_INVOKABLE void take(Kind kind, const QUrl &file, int filterIndex = -1);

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
    // The local file a chooser's URL names, or empty. Qt 6.4's own dialog hands a typed
    // name over as a bare path without the file: scheme.
    static QString localPath(const QUrl &file);

signals:
    void appChanged();
    void stateChanged();
    void progressChanged();
    void platformDialogWanted(DataTransferController::Kind kind);

private:
    void attach(StudyStore *store, Runner runner, PortalFileChooser *chooser);
    // The path to work on, or empty after saying on the sheet why the choice cannot be used.
    QString usablePath(Kind kind, const QUrl &file);
    void refuse(Kind kind, const QString &message);
    void start(Kind kind, const QString &title, Work work, std::function<QString(const QString &)> finish = {});
    void finished(const QString &result, const QString &error, bool cancelled);

    QPointer<AppContext> m_app;
    StudyStore *m_store = nullptr;
    Runner m_runner;
    QPointer<PortalFileChooser> m_chooser;
    Kind m_choosing = Kind::Backup;
    quint64 m_request = 0; // this controller's request with the chooser, 0 when none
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
