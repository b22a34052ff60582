#pragma once

#include <QSet>
#include <QString>
#include <QStringList>

namespace cloud {

// The words of a text that carry meaning for search: its wordTokens() without the
// commonest English function words.
QStringList searchWords(const QString &text);

// Share of the query's distinct words that also occur in the document, 0..1.
double wordOverlap(const QSet<QString> &queryWords, const QString &document);

} // namespace cloud
