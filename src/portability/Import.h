#pragma once

#include "Library.h"
#include "Progress.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace lernox::portability {

struct ImportLimits {
    qint64 maxFileBytes = 16LL * 1024 * 1024 * 1024; // JSON with Base64 images
    qint64 maxRecordBytes = 96LL * 1024 * 1024;      // one question with its image
    int maxDepth = 16;
    int maxRecords = 2000000;
    qint64 maxCsvBytes = 256LL * 1024 * 1024;
    int maxCsvFieldBytes = 1024 * 1024;
    int maxCsvColumns = 256;
};

// The library JSON (exportJson), read record by record: the file is mapped, each record is
// found by a bounded scan and parsed alone. Throws PortabilityError.
LibraryData parseLibraryJson(const QByteArray &json, Progress &progress = noProgress(),
                             const ImportLimits &limits = {});
LibraryData readLibraryJson(const QString &path, Progress &progress = noProgress(), const ImportLimits &limits = {});

// RFC 4180 rows, bounded by the limits; throws PortabilityError.
QList<QStringList> parseCsv(const QByteArray &text, const ImportLimits &limits = {});

// A spreadsheet's CSV: columns mapped by header name (an image path or a question text
// column is needed); image paths are relative to `baseFolder`. Throws PortabilityError.
LibraryData parseQuestionsCsv(const QByteArray &text, const QString &baseFolder, Progress &progress = noProgress(),
                              const ImportLimits &limits = {});
LibraryData readQuestionsCsv(const QString &path, Progress &progress = noProgress(), const ImportLimits &limits = {});

} // namespace lernox::portability
