#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace engines {

// Labelled training texts, one "Subject<TAB>text" a line ('#' comments and blank
// lines skipped), such as data/science-terms.tsv for the field model. The file is
// outside text: its size and line length are bounded, and every bad line is
// reported with its number instead of being fitted on or dropped silently.
namespace TermsFile {

struct Entry {
    QString subject, text;
};

struct Result {
    QList<Entry> entries;
    QStringList errors; // "line N: reason"; the file is unusable when not empty
};

constexpr qsizetype maxFileBytes = 4 * 1024 * 1024;
constexpr qsizetype maxLineBytes = 1000;

// subjects: the allowed first fields (case-sensitive).
Result parse(const QByteArray &content, const QStringList &subjects);
Result read(const QString &path, const QStringList &subjects);

} // namespace TermsFile
} // namespace engines
