#pragma once

#include "Library.h"
#include "Progress.h"

#include <QString>

namespace lernox::portability {

inline constexpr int jsonFormatVersion = 1;

// Each export reads the library from the store file (a connection of its own, so it
// runs off the main thread) and writes under a temporary name that takes the chosen
// one only when complete: a cancelled or failed export leaves nothing.

// JSON with every field, images and embeddings as Base64 (docs/library-json.md describes it).
void exportJson(const LibraryData &library, const QString &outPath, Progress &progress);

// Questions at outPath (one row each, with an attempt summary), attempts at
// "<name>-attempts.csv" and images in "<name>-images/" beside it. RFC 4180, UTF-8;
// cells a spreadsheet would run as a formula start with an apostrophe.
struct CsvPaths {
    QString questions;
    QString attempts;
    QString images;
};
CsvPaths csvPathsFor(const QString &outPath);
void exportCsv(const LibraryData &library, const QString &outPath, Progress &progress);

// A flashcard package: one deck "Lernox", one note per question.
void exportApkg(const LibraryData &library, const QString &outPath, Progress &progress);

// One CSV cell, quoted when needed and neutralised when it would start a formula.
QByteArray csvCell(const QString &value);

} // namespace lernox::portability
