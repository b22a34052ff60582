/*
 * Carries out the four data commands (back up, restore, export and import) from the choice of a
 * file to the outcome shown on the sheet. choose() asks the portal chooser, or emits
 * platformDialogWanted when there is none. The answer reaches take(), which routes it to backUpTo,
 * restoreFrom, exportTo or importFrom. Each of these checks the path with usablePath, which puts
 * any refusal on the sheet, and then hands a Work lambda to start(). start() saves the store,
 * resets the sheet state, starts the delay and poll timers and gives the work to the Runner;
 * finished() runs the optional finish step on the controller's thread and publishes the outcome.
 * The Progress in m_progress is shared with the worker: it carries the counts and the cancel flag,
 * and which object it is tells the current run from an earlier one.
 */
#include "DataTransferController.h"

#include "portability/Backup.h"
#include "portability/Export.h"
#include "portability/Import.h"
#include "portability/Library.h"
#include "platform/PortalFileChooser.h"
#include "store/StudyStore.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QWindow>

using namespace lernox::portability;

namespace {

// Traditional format counts in powers of 1024 with the customary unit names, shown to one decimal
// place.
QString bytesText(qint64 bytes)
{
    return QLocale().formattedDataSize(bytes, 1, QLocale::DataSizeTraditionalFormat);
}

using Kind = DataTransferController::Kind;

// What each command's file dialog offers; an export's format is the filter's kind.
struct DialogFilter {
    const char *name;
    QStringList globs;
    // Set only on export filters; take() picks it by the chosen filter's index, so the order of
    // this list is the order of the indexes the choosers report.
    const char *exportKind = nullptr;
};

// Restore also accepts manifest.json, so a backup folder can be opened through the manifest inside
// it; Import accepts every format it can read.
QList<DialogFilter> dialogFilters(Kind kind)
{
    switch (kind) {
    case Kind::Backup: return {{"Lernox backups", {QStringLiteral("*.lernox-backup")}}};
    case Kind::Restore:
        return {{"Lernox backups", {QStringLiteral("*.lernox-backup"), QStringLiteral("manifest.json")}}};
    case Kind::Export:
        return {{"JSON library", {QStringLiteral("*.json")}, "json"},
                {"CSV spreadsheet", {QStringLiteral("*.csv")}, "csv"},
                {"Flashcard package", {QStringLiteral("*.apkg")}, "apkg"}};
    case Kind::Import:
        return {{"Lernox library, backup or spreadsheet",
                 {QStringLiteral("*.json"), QStringLiteral("*.lernox-backup"), QStringLiteral("*.csv"),
                  QStringLiteral("manifest.json")}}};
    }
    // Reached only for a value outside the enum's four cases.
    return {};
}

// The end of "No file was chosen, so nothing was …".
QString nothingDone(Kind kind)
{
    switch (kind) {
    case Kind::Backup: return QStringLiteral("nothing was backed up.");
    case Kind::Restore: return QStringLiteral("nothing was restored.");
    case Kind::Export: return QStringLiteral("nothing was exported.");
    case Kind::Import: return QStringLiteral("nothing was imported.");
    }
    return {};
}

} // namespace

// The work runs on the global thread pool; the shared Progress keeps the counts and cancel flag
// alive for as long as the worker still holds it.
DataTransferController::Runner DataTransferController::threadRunner(QObject *context)
{
    return [context](DataTransferController::Work work, std::shared_ptr<Progress> progress,
                     std::function<void(QString, QString, bool)> done) {
        // Without a context the outcome goes to the application object's thread.
        QPointer<QObject> guard(context ? context : QCoreApplication::instance());
        QThreadPool::globalInstance()->start([work = std::move(work), progress, done = std::move(done), guard] {
            QString result, error;
            bool cancelled = false;
            // A Cancelled throw means the user stopped the work, a lernox::Error gives its
            // description and any other std::exception gives its what() text.
            try {
                result = work(*progress);
            } catch (const Cancelled &) {
                cancelled = true;
            } catch (const lernox::Error &e) {
                error = e.description();
            } catch (const std::exception &e) {
                error = QString::fromLocal8Bit(e.what());
            }
            // If the context object is gone by the time the work ends, the outcome is dropped;
            // otherwise done runs in the context's thread through a queued call, never on the pool
            // thread.
            if (guard)
                QMetaObject::invokeMethod(
                    guard.data(), [done, result, error, cancelled] { done(result, error, cancelled); },
                    Qt::QueuedConnection);
        });
    };
}

DataTransferController::DataTransferController(QObject *parent) : QObject(parent)
{
    m_sheetDelay.setSingleShot(true);
    // A coarse timer may fire up to 5% early, and the sheet is promised for work
    // that has run a whole second.
    m_sheetDelay.setTimerType(Qt::PreciseTimer);
    m_sheetDelay.setInterval(sheetDelayMs);
    // Every 100 ms the poll emits progressChanged so that countText and fraction read the Progress
    // again; the worker itself sends no signal.
    m_poll.setInterval(100);
    // Shows the sheet only if the work is still running, so a command that ends within
    // sheetDelayMs never shows the busy sheet, only its outcome.
    connect(&m_sheetDelay, &QTimer::timeout, this, [this] {
        if (m_busy) {
            m_sheetVisible = true;
            emit stateChanged();
        }
    });
    connect(&m_poll, &QTimer::timeout, this, &DataTransferController::progressChanged);
}

DataTransferController::DataTransferController(StudyStore *store, Runner runner, PortalFileChooser *chooser,
                                               QObject *parent) :
    DataTransferController(parent)
{
    attach(store, std::move(runner), chooser);
}

DataTransferController::~DataTransferController()
{
    // A worker still running finds the cancel flag and stops; its outcome has no one to go to.
    if (m_progress)
        m_progress->cancel();
}

// Only the first non-null app is taken; later calls are ignored, so the required QML property
// wires the controller once.
void DataTransferController::setApp(AppContext *app)
{
    if (m_app || !app)
        return;
    m_app = app;
    // threadRunner(this) posts outcomes to this controller's thread and drops them once the
    // controller is destroyed.
    attach(app->store(), threadRunner(this), app->fileChooser());
    emit appChanged();
}

void DataTransferController::attach(StudyStore *store, Runner runner, PortalFileChooser *chooser)
{
    m_store = store;
    m_runner = std::move(runner);
    m_chooser = chooser;
    if (!chooser)
        return;
    // The chooser serves every window's controller: each takes the answers to its own requests.
    const auto mine = [this](quint64 request) {
        if (!request || request != m_request)
            return false;
        m_request = 0;
        return true;
    };
    connect(chooser, &PortalFileChooser::chosen, this, [this, mine](quint64 request, const QUrl &file, int filter) {
        if (mine(request))
            take(m_choosing, file, filter);
    });
    // A cancelled dialog only forgets the request; nothing appears on the sheet.
    connect(chooser, &PortalFileChooser::cancelled, this, [mine](quint64 request) { mine(request); });
    connect(chooser, &PortalFileChooser::failed, this, [this, mine](quint64 request, const QString &why) {
        if (mine(request))
            refuse(m_choosing, why);
    });
    // Falls back to the view's own dialog for the command kept in m_choosing.
    connect(chooser, &PortalFileChooser::unavailable, this, [this, mine](quint64 request) {
        if (mine(request))
            emit platformDialogWanted(m_choosing);
    });
}

// "Lernox " followed by today's date in ISO form and then the backup extension.
QString DataTransferController::suggestedBackupName() const
{
    return QStringLiteral("Lernox %1%2")
        .arg(QDate::currentDate().toString(Qt::ISODate), QLatin1String(backupExtension));
}

// The Documents folder when it exists as a directory, otherwise the home folder.
QUrl DataTransferController::startFolder() const
{
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    return QUrl::fromLocalFile(QFileInfo(documents).isDir() ? documents : QDir::homePath());
}

QString DataTransferController::dialogTitle(Kind kind) const
{
    switch (kind) {
    case Kind::Backup: return QStringLiteral("Back Up Now");
    case Kind::Restore: return QStringLiteral("Restore from Backup");
    case Kind::Export: return QStringLiteral("Export");
    case Kind::Import: return QStringLiteral("Import");
    }
    return {};
}

QString DataTransferController::acceptLabel(Kind kind) const
{
    switch (kind) {
    case Kind::Backup: return QStringLiteral("Back Up");
    case Kind::Restore: return QStringLiteral("Restore");
    case Kind::Export: return QStringLiteral("Export");
    case Kind::Import: return QStringLiteral("Import");
    }
    return {};
}

// Restore, for example, gives the single entry "Lernox backups (*.lernox-backup manifest.json)".
QStringList DataTransferController::nameFilters(Kind kind) const
{
    QStringList out;
    for (const DialogFilter &f : dialogFilters(kind))
        out << QStringLiteral("%1 (%2)").arg(QLatin1String(f.name), f.globs.join(QLatin1Char(' ')));
    return out;
}

// Restore and Import open existing files, so their dialogs start with no name.
QString DataTransferController::suggestedName(Kind kind) const
{
    switch (kind) {
    case Kind::Backup: return suggestedBackupName();
    case Kind::Export: return QStringLiteral("Lernox library");
    case Kind::Restore:
    case Kind::Import: break;
    }
    return {};
}

// A chosen folder, such as a backup folder, is itself the start; for a file it is the file's
// folder. A non-local URL or a missing folder falls back to startFolder().
QUrl DataTransferController::folderOf(const QUrl &file) const
{
    const QString path = localPath(file);
    const QFileInfo info(path);
    if (path.isEmpty() || !info.dir().exists())
        return startFolder();
    return QUrl::fromLocalFile(info.isDir() ? info.absoluteFilePath() : info.absolutePath());
}

// Ignored while a command runs. m_choosing is set before either branch so that answers from both
// choosers reach the right command. Only the latest request is tracked, so answers to an earlier
// one are ignored.
void DataTransferController::choose(Kind kind, QWindow *window)
{
    if (m_busy)
        return;
    m_choosing = kind;
    if (!m_chooser) {
        emit platformDialogWanted(kind);
        return;
    }
    FileChoice choice;
    const bool save = kind == Kind::Backup || kind == Kind::Export;
    choice.mode = save ? FileChoice::Mode::Save : FileChoice::Mode::Open;
    choice.title = dialogTitle(kind);
    choice.acceptLabel = acceptLabel(kind);
    for (const DialogFilter &f : dialogFilters(kind))
        choice.filters.append({QLatin1String(f.name), f.globs});
    choice.suggestedName = suggestedName(kind);
    choice.folder = startFolder().toLocalFile();
    choice.parentWindow = PortalFileChooser::parentWindowId(window);
    m_request = m_chooser->ask(choice);
}

void DataTransferController::take(Kind kind, const QUrl &file, int filterIndex)
{
    switch (kind) {
    case Kind::Backup: backUpTo(file); return;
    case Kind::Restore: restoreFrom(file); return;
    case Kind::Export: {
        const QList<DialogFilter> filters = dialogFilters(kind);
        // An index outside the list, such as -1 from a dialog that reports no filter, gives an
        // empty kind, so exportPath decides from the suffix and otherwise uses JSON.
        const char *format = filterIndex >= 0 && filterIndex < filters.size() ? filters[filterIndex].exportKind : "";
        exportTo(file, QLatin1String(format));
        return;
    }
    case Kind::Import: importFrom(file); return;
    }
}

QString DataTransferController::localPath(const QUrl &file)
{
    if (file.isLocalFile())
        return file.toLocalFile();
    // A bare absolute path, with no scheme and no host, is accepted and cleaned, so "/a/../b.json"
    // becomes "/b.json"; relative or remote URLs give empty.
    if (file.scheme().isEmpty() && file.host().isEmpty() && QDir::isAbsolutePath(file.path()))
        return QDir::cleanPath(file.path());
    return {};
}

// Shows a failure on the sheet without starting any work. It is ignored while busy so a running
// command's sheet is not overwritten, and it clears any pending restart offer.
void DataTransferController::refuse(Kind kind, const QString &message)
{
    if (m_busy)
        return;
    m_kind = kind;
    m_title = dialogTitle(kind);
    m_message = message;
    m_failed = true;
    m_restartNeeded = false;
    m_sheetVisible = true;
    emit stateChanged();
}

// The checks run in this order, and the first one that fails refuses: no file, not local, a
// folder, then a missing file for opening or a missing folder for saving.
QString DataTransferController::usablePath(Kind kind, const QUrl &file)
{
    if (file.isEmpty()) {
        refuse(kind, QStringLiteral("No file was chosen, so ") + nothingDone(kind));
        return {};
    }
    const QString path = localPath(file);
    if (path.isEmpty()) {
        refuse(kind,
               QStringLiteral("“%1” is not a file on this computer, so %2")
                   .arg(file.toDisplayString(QUrl::PreferLocalFile), nothingDone(kind)));
        return {};
    }
    const QFileInfo info(path);
    const bool opens = kind == Kind::Restore || kind == Kind::Import;
    // A backup folder (its manifest inside) is read as the backup it holds.
    if (info.isDir() && !(opens && QFileInfo::exists(QDir(path).filePath(QLatin1String(manifestName))))) {
        refuse(kind,
               QStringLiteral("“%1” is a folder, so %2 Choose a file%3.")
                   .arg(QDir::toNativeSeparators(path), nothingDone(kind),
                        kind == Kind::Backup || kind == Kind::Export ? QStringLiteral(" name") : QString()));
        return {};
    }
    // Opening needs an existing file, while saving needs only an existing parent folder, since the
    // file itself may be new.
    if (opens && !info.exists()) {
        refuse(kind,
               QStringLiteral("“%1” does not exist, so %2").arg(QDir::toNativeSeparators(path), nothingDone(kind)));
        return {};
    }
    if (!opens && !info.dir().exists()) {
        refuse(kind,
               QStringLiteral("The folder “%1” does not exist, so %2")
                   .arg(QDir::toNativeSeparators(info.dir().path()), nothingDone(kind)));
        return {};
    }
    return path;
}

// For example "1.5 MB of 3.0 MB" for bytes, or "120 of 480 records"; a total of zero or less means
// the worker has not set its total yet.
QString DataTransferController::countText() const
{
    if (!m_progress)
        return {};
    const qint64 done = m_progress->done();
    const qint64 total = m_progress->total();
    if (total <= 0)
        return QStringLiteral("Preparing…");
    if (m_unit == QLatin1String("bytes"))
        return QStringLiteral("%1 of %2").arg(bytesText(done), bytesText(total));
    return QStringLiteral("%1 of %2 %3").arg(QLocale().toString(done), QLocale().toString(total), m_unit);
}

// Clamped to 0..1, and 0 until the total is known, so the bar never overruns.
double DataTransferController::fraction() const
{
    if (!m_progress || m_progress->total() <= 0)
        return 0;
    return std::clamp(double(m_progress->done()) / double(m_progress->total()), 0.0, 1.0);
}

// Silently ignored while busy or before a store and runner are attached.
void DataTransferController::start(Kind kind, const QString &title, Work work,
                                   std::function<QString(const QString &)> finish)
{
    if (m_busy || !m_store || !m_runner)
        return;
    // Pending edits belong in what is written; the workers read the file.
    try {
        // The workers read the store's files rather than its memory, so unsaved edits must reach
        // disk first; if the save fails, the failure is shown and nothing starts.
        m_store->save();
    } catch (const lernox::Error &e) {
        m_kind = kind;
        m_title = title;
        m_message = e.description();
        m_failed = true;
        m_sheetVisible = true;
        emit stateChanged();
        return;
    }
    m_kind = kind;
    m_title = title;
    m_message.clear();
    m_failed = false;
    m_restartNeeded = false;
    m_busy = true;
    m_sheetVisible = false;
    // finish runs after a successful work, on the controller's thread, and may turn the worker's
    // result into the final message.
    m_finish = std::move(finish);
    // Each run has its own Progress; the done callback compares it with m_progress, so an outcome
    // from an earlier run is dropped.
    m_progress = std::make_shared<Progress>();
    m_sheetDelay.start();
    m_poll.start();
    emit stateChanged();
    emit progressChanged();
    m_runner(std::move(work), m_progress,
             [self = QPointer<DataTransferController>(this), progress = m_progress](QString r, QString e, bool c) {
                 if (self && self->m_progress == progress)
                     self->finished(r, e, c);
             });
}

void DataTransferController::finished(const QString &result, const QString &error, bool cancelled)
{
    m_sheetDelay.stop();
    m_poll.stop();
    QString outcome = result;
    QString failure = error;
    // finish runs only when the work neither failed nor was cancelled; a lernox::Error thrown from
    // it becomes the failure.
    if (!cancelled && failure.isEmpty() && m_finish) {
        try {
            outcome = m_finish(result);
        } catch (const lernox::Error &e) {
            failure = e.description();
        }
    }
    m_finish = {};
    // Drops the controller's references to the import data and working folder; a QTemporaryDir
    // removes its folder when its last owner lets it go.
    m_incoming.reset();
    m_work.reset();
    m_busy = false;
    m_failed = !failure.isEmpty();
    // A cancelled run hides the sheet even if it was already showing.
    if (cancelled) {
        // Nothing was written, so there is nothing to tell.
        m_sheetVisible = false;
        m_message.clear();
    } else {
        m_message = m_failed ? failure : outcome;
        m_sheetVisible = true;
    }
    emit progressChanged();
    emit stateChanged();
}

void DataTransferController::backUpTo(const QUrl &file)
{
    if (m_busy)
        return;
    QString path = usablePath(Kind::Backup, file);
    if (path.isEmpty())
        return;
    // The extension is added when it is missing, so a typed name "Lernox" becomes "Lernox"
    // followed by the backup extension.
    if (!path.endsWith(QLatin1String(backupExtension)))
        path += QLatin1String(backupExtension);
    // The store's directory is taken by value so the worker never touches the store object.
    const QString directory = m_store ? m_store->directory() : QString();
    m_unit = QStringLiteral("bytes");
    start(Kind::Backup, QStringLiteral("Backing up…"), [directory, path](Progress &p) {
        writeBackupFile(directory, path, p);
        return QStringLiteral("Backed up to %1.").arg(QDir::toNativeSeparators(path));
    });
}

// Only a successful staging reaches the finish step, which turns on restartNeeded so that
// restartNow() acts.
void DataTransferController::restoreFrom(const QUrl &file)
{
    if (m_busy)
        return;
    const QString path = usablePath(Kind::Restore, file);
    if (path.isEmpty())
        return;
    const QString directory = m_store ? m_store->directory() : QString();
    m_unit = QStringLiteral("bytes");
    start(
        Kind::Restore, QStringLiteral("Restoring…"),
        [directory, path](Progress &p) {
            const BackupSummary s = stageRestore(path, directory, p);
            return QStringLiteral(
                       "The backup is complete and checked: %1 questions and %2 attempts. Lernox restarts to "
                       "put it in place; your current library is kept in %3.")
                .arg(QLocale().toString(s.manifest.questionCount), QLocale().toString(s.manifest.attemptCount))
                .arg(QLatin1String(backupsFolderName));
        },
        [this](const QString &r) {
            m_restartNeeded = true;
            return r;
        });
}

// A known suffix is kept as it is, in any case: "lib.CSV" stays. Otherwise the kind is appended,
// so "lib" with "apkg" gives "lib.apkg" and "lib.txt" with no kind gives "lib.txt.json".
QString DataTransferController::exportPath(const QString &path, const QString &kind)
{
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix == QLatin1String("json") || suffix == QLatin1String("csv") || suffix == QLatin1String("apkg"))
        return path;
    const QString k = kind.toLower();
    return path + QLatin1Char('.') +
        (k == QLatin1String("csv") || k == QLatin1String("apkg") ? k : QStringLiteral("json"));
}

// The worker reads the store's database and images files directly, and the suffix of the final
// path chooses the writer.
void DataTransferController::exportTo(const QUrl &file, const QString &kind)
{
    if (m_busy || !m_store)
        return;
    const QString chosen = usablePath(Kind::Export, file);
    if (chosen.isEmpty())
        return;
    const QString path = exportPath(chosen, kind);
    const QString db = m_store->databasePath();
    const QString images = m_store->imagesPath();
    m_unit = QStringLiteral("records");
    start(Kind::Export, QStringLiteral("Exporting…"), [db, images, path](Progress &p) {
        const LibraryData data = readStoreFile(db, images, p);
        const QString suffix = QFileInfo(path).suffix().toLower();
        if (suffix == QLatin1String("csv"))
            exportCsv(data, path, p);
        else if (suffix == QLatin1String("apkg"))
            exportApkg(data, path, p);
        else
            exportJson(data, path, p);
        return QStringLiteral("Exported %1 questions and %2 attempts to %3.")
            .arg(QLocale().toString(data.questions.size()), QLocale().toString(data.attempts.size()),
                 QDir::toNativeSeparators(path));
    });
}

// .json and .csv files are read as they are; any other suffix, including a backup folder with
// none, is unpacked by readBackupLibrary into a temporary folder in the store's directory.
void DataTransferController::importFrom(const QUrl &file)
{
    if (m_busy || !m_store)
        return;
    const QString path = usablePath(Kind::Import, file);
    if (path.isEmpty())
        return;
    const QString suffix = QFileInfo(path).suffix().toLower();
    auto incoming = std::make_shared<LibraryData>();
    std::shared_ptr<QTemporaryDir> work;
    if (suffix != QLatin1String("json") && suffix != QLatin1String("csv")) {
        work = std::make_shared<QTemporaryDir>(QDir(m_store->directory()).filePath(QStringLiteral(".import-XXXXXX")));
        if (!work->isValid()) {
            refuse(Kind::Import,
                   QStringLiteral("Lernox could not make a working folder in %1, so nothing was imported.")
                       .arg(QDir::toNativeSeparators(m_store->directory())));
            return;
        }
    }
    m_unit = suffix == QLatin1String("csv") ? QStringLiteral("rows") : QStringLiteral("bytes");
    // Held here as well so the data and working folder live until finished() releases them.
    m_incoming = incoming;
    m_work = work;
    start(
        Kind::Import, QStringLiteral("Importing…"),
        [path, suffix, incoming, work](Progress &p) {
            // The worker only fills incoming; the store is not touched on the worker thread.
            if (suffix == QLatin1String("json"))
                *incoming = readLibraryJson(path, p);
            else if (suffix == QLatin1String("csv"))
                *incoming = readQuestionsCsv(path, p);
            else
                *incoming = readBackupLibrary(path, work->filePath(QStringLiteral("backup")), p);
            // The empty result is replaced by the finish step's merge summary.
            return QString();
        },
        [this, incoming, work](const QString &) {
            // The records join the store here, on its thread, all or none.
            const MergeCounts counts = mergeIntoStore(*m_store, *incoming);
            return QStringLiteral("Import finished: %1").arg(counts.summary());
        });
}

// Only raises the flag; the worker stops when it notices it, and finished() then hides the sheet.
void DataTransferController::cancel()
{
    if (m_progress && m_busy)
        m_progress->cancel();
}

// Ignored while busy; the failed and restart flags stay as they were.
void DataTransferController::dismiss()
{
    if (m_busy)
        return;
    m_sheetVisible = false;
    m_message.clear();
    emit stateChanged();
}

void DataTransferController::restartNow()
{
    if (!m_restartNeeded)
        return;
    // The next start puts the restored library in place before the store opens. It starts
    // once this one is quitting: by then this one has given up the single-instance name on
    // the session bus (released first thing on aboutToQuit), which the next start would
    // otherwise find taken and hand itself over to. It waits for the store's lock. A start
    // in the background or for a capture comes back as a plain one: the window is wanted.
    QStringList arguments = QCoreApplication::arguments().mid(1);
    // Drops --background, --capture and --show from the next start's arguments.
    arguments.removeIf([](const QString &a) {
        return a == QLatin1String("--background") || a == QLatin1String("--capture") || a == QLatin1String("--show");
    });
    connect(qApp, &QCoreApplication::aboutToQuit, qApp,
            [arguments] { QProcess::startDetached(QCoreApplication::applicationFilePath(), arguments); });
    QCoreApplication::quit();
}
