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
// Not core's wordTokens(): the shipped models are fitted on exactly these features.
QStringList tokens(const QString &normalisedText);

// Which groups of features the classifier uses beyond the base ones (words,
// word pairs, symbols, LaTeX commands, domain words, shape). The shipped models
// are fitted with the defaults; other sets are for trying alternatives.
struct FeatureSet {
    bool allPairs = false; // "a:" pairs of neighbouring words, stop words and variables included
    bool mathShape = true; // "m:" character trigrams of the maths with numbers and variables abstracted
    bool prefixes = false; // "p:" first four letters of longer words
    bool numbers = true;   // "n:" small whole numbers by value, "n:big" etc.
};

// Classifier features: "w:" unigrams, "b:" bigrams of non-stop words,
// "s:" symbols, plus a few shape features (choices, length) and the groups
// FeatureSet switches on.
QStringList classifierFeatures(const QString &text, const FeatureSet &set = {});

bool isStopWord(const QString &token);

} // namespace TextFeatures
} // namespace engines
