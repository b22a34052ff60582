#pragma once

#include "Progress.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <optional>

class StudyStore;

namespace lernox::portability {

// One question as it travels between files: every stored field, the image either
// as bytes or as the path of a file to read when it is needed.
struct QuestionRow {
    QUuid id;
    QDateTime createdAt;
    QDateTime updatedAt;
    std::optional<QByteArray> image;
    QString imagePath;
    // Set for files named by a spreadsheet: they must decode as an image and are stored as PNG.
    bool imageFromOutside = false;
    QString note;
    QString extractedQuestion;
    QString topic = QStringLiteral("Unsorted");
    QString subtopic;
    int difficulty = 2;
    int trouble = 0;
    double durationSeconds = 0;
    QString sourceURL;
    QString sessionContext;
    QStringList tags;
    std::optional<QByteArray> embeddingData;
    int attemptCount = 1;
    int successCount = 0;
    std::optional<QDateTime> lastReviewedAt;
    QString aiStatus = QStringLiteral("complete");
    QString globalQuestionID;

    bool hasImage() const { return image.has_value() || !imagePath.isEmpty(); }
    // The image bytes, read from imagePath when needed (at most maxImageBytes); none when there is no image.
    std::optional<QByteArray> imageBytes() const;
};

struct AttemptRow {
    QUuid id;
    QUuid questionID;
    QDateTime createdAt;
    double durationSeconds = 0;
    int trouble = 0;
};

struct LibraryData {
    QList<QuestionRow> questions;
    QList<AttemptRow> attempts;
};

// Largest image a file from outside may hold.
inline constexpr qint64 maxImageBytes = 64LL * 1024 * 1024;

// Reads a store file (a snapshot or the live store, through a connection of its own,
// in one read transaction); images stay as paths into imagesFolder.
LibraryData readStoreFile(const QString &databasePath, const QString &imagesFolder, Progress &progress);

// Counts shown when an import ends.
struct MergeCounts {
    int added = 0;
    int updated = 0;
    int skipped = 0;
    int attemptsAdded = 0;
    int attemptsSkipped = 0;
    QString summary() const;
};

// Merges into the store by id: a question new here is added; one that exists is
// replaced only when the incoming copy is newer (updatedAt). Attempts are added by
// id. Saved in batches; on any failure everything the import added or replaced is
// undone, so nothing of it stays. Main thread only. Throws PortabilityError.
MergeCounts mergeIntoStore(StudyStore &store, const LibraryData &data, Progress &progress = noProgress());

QString formatTimestamp(const QDateTime &t);
std::optional<QDateTime> parseTimestamp(const QString &text);

} // namespace lernox::portability
