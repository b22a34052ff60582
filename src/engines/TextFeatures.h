#pragma once

#include <QString>
#include <QStringList>

namespace engines {

// The one text normalisation shared by the classifier and the embedder, so LaTeX
// sources ("$x^2$"), rendered text ("x²") and cleaned OCR text meet in the
// same tokens.
namespace TextFeatures {

// readableMath, lower-cased; numbers kept.
QString normalise(const QString &text);

// Words (light stemming, stop words kept), numbers as "#" + digit count, and
// maths symbols as their own tokens.
QStringList tokens(const QString &normalisedText);

// Classifier features: "w:" unigrams, "b:" bigrams of non-stop words,
// "s:" symbols, plus a few shape features (choices, length).
QStringList classifierFeatures(const QString &text);

bool isStopWord(const QString &token);

} // namespace TextFeatures
} // namespace engines
