#pragma once

#include "Library.h"
#include "Progress.h"

#include <QDate>
#include <QDateTime>
#include <QList>
#include <QString>

namespace lernox::portability {

// A backup is a manifest, a snapshot of the database and the image files. It is
// either one ".lernox-backup" zip (Back up now) or a folder in Lernox.backups/
// (the automatic ones), whose images are hard links to the store's own
// (image files are never changed in place, only replaced).
inline constexpr const char *backupExtension = ".lernox-backup";
inline constexpr const char *backupsFolderName = "Lernox.backups";
inline constexpr const char *manifestName = "manifest.json";
inline constexpr int backupFormatVersion = 1;

struct ManifestEntry {
    QString name;
    qint64 size = 0;
    QByteArray sha256; // lower-case hex
};

struct BackupManifest {
    int formatVersion = backupFormatVersion;
    QString schemaVersion;
    int userVersion = 0;
    QDateTime createdAt;
    int questionCount = 0;
    int attemptCount = 0;
    QList<ManifestEntry> entries;

    QByteArray toJson() const;
    // Bounded parse; throws PortabilityError naming what is wrong.
    static BackupManifest fromJson(const QByteArray &json);
};

QByteArray sha256File(const QString &path, Progress &progress);

// Back up now: one zip at outPath, written under a temporary name, read back and
// checked, then renamed. Runs on any thread. Throws PortabilityError or Cancelled.
void writeBackupFile(const QString &storeDirectory, const QString &outPath, Progress &progress);

// The automatic backup of `day` (Lernox.backups/<yyyy-MM-dd>), unless there is one;
// then the old ones beyond the kept set are removed. Returns the new folder or an empty text.
QString runDailyBackup(const QString &storeDirectory, const QDate &day, Progress &progress = noProgress());
// Which of the daily backups to keep: the 7 newest, and the newest of each of the 4
// ISO weeks before the weeks those seven fall in.
QList<QDate> backupsToKeep(QList<QDate> days);
// A backup of an existing store whose file is older than targetUserVersion, made before it is
// migrated: Lernox.backups/before-migration-<version>-<time>. Returns it, or an empty text when none was needed.
QString backupBeforeMigration(const QString &storeDirectory, int targetUserVersion);

// What a backup holds, once every checksum and the schema have been checked.
struct BackupSummary {
    BackupManifest manifest;
};

// Checks `backupPath` (a .lernox-backup file, or a backup folder or its manifest.json) completely
// and extracts it to `destination` (a new folder holding Lernox.store and Lernox.images).
// Nothing outside `destination` is touched; on failure `destination` is removed.
BackupSummary extractBackup(const QString &backupPath, const QString &destination, Progress &progress);

// Restore, step one: a checked copy of the backup beside the store (Lernox.restore/),
// marked ready only when complete. The swap happens in finishPendingRestore, before
// the store is next opened.
BackupSummary stageRestore(const QString &backupPath, const QString &storeDirectory, Progress &progress);
// At start, before the store opens: a ready restore takes the store's place (the old
// store moves to Lernox.backups/before-restore-<time>); a half-made one is removed.
// Safe to run again after a crash part way. Returns the folder the old store went to, or an empty text.
// A restore whose ready marker is damaged is set aside in Lernox.backups/damaged-restore-<time>
// (named in *setAside) and the current store stays.
QString finishPendingRestore(const QString &storeDirectory, QString *setAside = nullptr);

// Import of a backup: checked, extracted to `workFolder`, and read.
LibraryData readBackupLibrary(const QString &backupPath, const QString &workFolder, Progress &progress);

} // namespace lernox::portability
