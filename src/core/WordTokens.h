#pragma once

#include <QString>
#include <QStringList>

// The words of a text as the student's requests and the bank search read them: the text
// lower-cased (full Unicode case mapping), then split into maximal runs of letters and
// numbers in any script. A character outside the Basic Multilingual Plane counts as one
// character, combining marks stay with the letter before them, and everything else
// (spaces, punctuation, apostrophes, symbols, emoji) separates words. Words come in text
// order, duplicates kept. Linear in the length of the text.
QStringList wordTokens(const QString &text);
