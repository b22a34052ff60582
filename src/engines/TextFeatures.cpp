/*
 * Turns question text into the tokens and sparse string features that a topic classifier is fitted
 * on. Text goes through normalise (readableMath, then lower case). tokens splits it into stemmed
 * words, digit-count number tokens and single maths symbols. classifierFeatures builds prefixed
 * features from those tokens, from per-topic regex lexicons, from backslash commands in the raw
 * text and from abstracted expression shapes. Each feature carries a short prefix such as "w:",
 * "k:" or "m:", so features from different groups cannot collide.
 */
#include "TextFeatures.h"

#include "Engines.h"

#include <QRegularExpression>
#include <QSet>

namespace engines::TextFeatures {
namespace {

// Strips at most one common English suffix, with length guards so short words survive. For
// example, "studies" becomes "study", "running" becomes "runn", "counted" becomes "count" and
// "cells" becomes "cell", while "class" keeps its "ss". Only the first rule that matches applies.
QString stem(QString word)
{
    if (word.size() > 4 && word.endsWith(QStringLiteral("ies")))
        return word.left(word.size() - 3) + QStringLiteral("y");
    if (word.size() > 5 && word.endsWith(QStringLiteral("ing")))
        return word.left(word.size() - 3);
    if (word.size() > 4 && word.endsWith(QStringLiteral("ed")))
        return word.left(word.size() - 2);
    if (word.size() > 3 && word.endsWith('s') && !word.endsWith(QStringLiteral("ss")))
        return word.left(word.size() - 1);
    return word;
}

} // namespace

bool isStopWord(const QString &token)
{
    // Entries are compared with tokens after stem(), which is why "doe" stands for "does". Words
    // of three letters or fewer are never stemmed, so they appear here as written.
    static const QSet<QString> words{
        "the",   "a",     "an",        "of",     "to",      "in",    "and",  "or",   "is",  "are",  "be",
        "it",    "that",  "this",      "for",    "on",      "with",  "as",   "by",   "at",  "what", "which",
        "from",  "if",    "its",       "was",    "were",    "has",   "have", "had",  "how", "many", "much",
        "your",  "you",   "his",       "her",    "their",   "there", "then", "than", "all", "each", "some",
        "can",   "will",  "would",     "one",    "two",     "do",    "doe",  "does", "not", "no",   "into",
        "so",    "but",   "when",      "who",    "we",      "our",   "they", "he",   "she", "him",  "them",
        "these", "those", "following", "answer", "express", "find",  "value"};
    return words.contains(token);
}

QString normalise(const QString &text)
{
    return readableMath(text).toLower();
}

QStringList tokens(const QString &normalisedText)
{
    // Each match is one token: a run of lowercase Latin or Greek letters, a number with an
    // optional decimal part, or one maths or comparison symbol. Characters outside these classes,
    // such as spaces, commas and brackets, produce no token.
    static const QRegularExpression token(
        QStringLiteral("[a-zα-ω]+|\\d+(?:\\.\\d+)?|[²³√π=+×÷/^%$°≤≥<>!·∞∫∑∠△⁻¹⁰⁴⁵⁶⁷⁸⁹₀₁₂₃₄₅₆₇₈₉]"));
    QStringList out;
    auto it = token.globalMatch(normalisedText);
    while (it.hasNext()) {
        const QString t = it.next().captured(0);
        const QChar first = t.at(0);
        // Numbers keep only their size: the count of digits before any point, capped at 5, plus
        // "." for decimals. So "7" becomes "#1", "3.14" becomes "#1." and "250000" becomes "#5".
        if (first.isDigit()) {
            out << QStringLiteral("#") +
                    QString::number(std::min<qsizetype>(t.indexOf('.') < 0 ? t.size() : t.indexOf('.'), 5)) +
                    (t.contains('.') ? QStringLiteral(".") : QString());
        } else if (first.isLetter()) {
            // Words of up to three letters, single-letter variables included, are kept unstemmed.
            out << (t.size() > 3 ? stem(t) : t);
        } else {
            out << t;
        }
    }
    return out;
}

namespace {

// Domain words per topic: they let the fitted model generalise from few
// examples ("photosynthesis" is biology even if no training question said so).
const QList<std::pair<QString, QRegularExpression>> &topicLexicon()
{
    // The word boundary anchors only the start of each entry, so stems such as "velocit" or
    // "accelerat" match every word that begins with them. Entries that must match a whole word
    // carry their own trailing \b.
    auto rx = [](const char *words) {
        return QRegularExpression(QStringLiteral("\\b(?:") + QString::fromUtf8(words) + QStringLiteral(")"));
    };
    // Built once. Every pattern runs against normalised, lower-cased text, so all entries are
    // lower case. A question can hit several topics, and each topic it hits gets its own features.
    static const QList<std::pair<QString, QRegularExpression>> lexicon{
        {"Physics",
         rx("velocit|speed|accelerat|force|newton|momentum|kinetic|potential energy|friction|gravit|"
            "wavelength|frequenc|circuit|voltage|resist|ohm|ampere|magnet|lens|mirror|refract|photon|"
            "joule|watt|projectile|orbit|pendulum|spring|torque|inertia|buoyan|m/s|falls?\\b|dropped|"
            "thrown|collision|displacement|electric field|charge")},
        {"Chemistry",
         rx("mole\\b|moles|molar|molecul|atom|proton|neutron|isotope|reaction|reactant|acid|ph\\b|"
            "covalent|ionic|compound|periodic|oxidation|redox|solute|solvent|concentration|titrat|"
            "catalyst|equilibri|enthalpy|orbital|valence|electronegativ|isomer|hydrocarbon|precipitat|"
            "buffer|\\bions?\\b|element|chemical|gas law|stp\\b|electron config")},
        {"Biology",
         rx("cell|organelle|mitochondri|chloroplast|photosynthe|respiration|gene|genetic|allele|dna|rna|"
            "protein|enzyme|chromosom|mutation|species|evolution|natural selection|organism|ecosystem|"
            "plant|animal|bacteri|virus|tissue|organ\\b|organs|blood|hormone|membrane|meiosis|mitosis|"
            "heredit|offspring|fung|predator|prey|nutrient|digest|immune|neuron")},
        {"Statistics",
         rx("mean|median|standard deviation|variance|sample|survey|data|distribution|regression|"
            "correlation|hypothes|confidence interval|p-value|significan|histogram|boxplot|quartile|"
            "outlier|z-score|statistic|experiment|random(?:ly)? (?:select|assign)")},
        {"Probability",
         rx("probabilit|chance|dice|\\bdie\\b|coin|cards?\\b|deck|random|how many ways|arrange|"
            "choose|committee|permutation|combination|outcome|expected value|odds|marbles|"
            "distinct (?:ways|orders)|at random")},
        {"Geometry",
         rx("triangle|circle|radius|diameter|area|perimeter|polygon|angle|rectangle|parallelogram|"
            "trapezoid|hexagon|pentagon|octagon|volume|cube|sphere|cylinder|cone|prism|pyramid|"
            "hypotenuse|congruent|inscribed|circumscribed|chord|\\barc|vertex|vertices|diagonal|"
            "side length|isosceles|equilateral|∠|△|°")},
        {"Number Theory",
         rx("prime|divisor|divisible|divides|multiple of|remainder|modulo|mod\\b|gcd|lcm|"
            "greatest common|least common|digit|base [0-9]|integers?\\b|units digit|"
            "perfect square|congruen|≡|factorial")},
        {"Precalculus",
         rx("vector|matri|determinant|complex number|polar|parametri|sin\\b|cos\\b|tan\\b|"
            "trigonometr|radian|arcsin|arccos|arctan|rotation|projection|dot product|cross product|"
            "\\bi\\b|imaginary|cis\\b")},
        {"Algebra",
         rx("solve|equation|polynomial|quadratic|roots?\\b|function|inequalit|expression|variable|"
            "slope|intercept|linear|exponent|logarithm|log\\b|sequence|system|coefficient|domain|"
            "inverse|f\\(|g\\(|real numbers?|graph of")},
        {"Arithmetic",
         rx("total|each|cost|price|dollar|how much|percent|fraction|decimal|buys?|bought|sells?|sold|"
            "pays?|paid|earns?|hours?|minutes?|per\\b|\\$|round|nearest|simplify|what is")},
    };
    return lexicon;
}

// The maths of a text with numbers as "0", one-letter variables as "a" and
// function names as "f" ("x² + 5x = 14" -> "a²+0a=0"), in runs broken by words
// and sentence punctuation: the shapes of expressions, not their values.
QStringList mathShapes(const QString &normalised)
{
    // Multi-letter words in this set become "f" and keep the run going. Any other multi-letter
    // word ends the run.
    static const QSet<QString> functions{"sin",    "cos",    "tan", "cot", "sec", "csc", "log", "ln",  "arcsin",
                                         "arccos", "arctan", "gcd", "lcm", "mod", "det", "max", "min", "cis"};
    QStringList runs;
    QString run;
    // Runs shorter than two characters carry no shape and are dropped.
    auto flush = [&] {
        if (run.size() >= 2)
            runs << run;
        run.clear();
    };
    const qsizetype n = normalised.size();
    qsizetype i = 0;
    while (i < n) {
        const QChar c = normalised.at(i);
        // A whole number or decimal collapses to a single "0". A point is taken as decimal only
        // when a digit follows it, so "3.5." gives "0" and the final point then ends the run.
        if (c.isDigit()) {
            while (i < n &&
                   (normalised.at(i).isDigit() ||
                    (normalised.at(i) == '.' && i + 1 < n && normalised.at(i + 1).isDigit())))
                ++i;
            run += '0';
        } else if (c.isLetter()) {
            qsizetype j = i;
            while (j < n && normalised.at(j).isLetter())
                ++j;
            if (j - i == 1)
                run += 'a';
            else if (functions.contains(normalised.mid(i, j - i)))
                run += 'f';
            else
                flush();
            i = j;
        } else {
            // Sentence punctuation, newlines and quotes end a run. Commas, brackets and operators
            // are kept as they are. Spaces are dropped, so "x + 1" and "x+1" give the same run.
            if (c == '.' || c == '?' || c == ';' || c == ':' || c == '\n' || c == '"')
                flush();
            else if (!c.isSpace())
                run += c;
            ++i;
        }
    }
    flush();
    return runs;
}

} // namespace

// Features go into a set and are returned sorted, so a repeated feature counts once and the output
// does not depend on insertion order. The tokens are walked once for the per-token groups, then
// the text-wide groups are added.
QStringList classifierFeatures(const QString &text, const FeatureSet &set)
{
    const QString normalised = normalise(text);
    const QStringList toks = tokens(normalised);
    QSet<QString> features;
    QString previous;
    int words = 0;
    QString before; // previous token of any kind, for "a:" pairs
    for (const QString &t : toks) {
        const QChar first = t.at(0);
        // Single letters share the kind "_v" in "a:" pairs, so "x + y" and "a + b" give the same
        // pairs. Every other token, numbers and symbols included, stands for itself.
        const QString kind = first.isLetter() && t.size() == 1 ? QStringLiteral("_v") : t;
        // Pairs span every neighbouring token, stop words included, because "before" is never
        // cleared, unlike "previous".
        if (set.allPairs && !before.isEmpty())
            features.insert(QStringLiteral("a:") + before + '_' + kind);
        before = kind;
        // Applies to words of six letters or more, already stemmed by tokens: "triangles" becomes
        // "triangle", which gives "p:tria".
        if (set.prefixes && first.isLetter() && t.size() >= 6)
            features.insert(QStringLiteral("p:") + t.left(4));
        if (first.isLetter()) {
            // Counts every letter token, stop words and variables included, for the length bucket
            // below.
            ++words;
            if (t.size() == 1) {
                features.insert(QStringLiteral("v:") + t); // single-letter variables
                // A variable, a stop word or any non-letter token breaks the "b:" chain, so
                // bigrams join only adjacent content words.
                previous.clear();
                continue;
            }
            if (isStopWord(t)) {
                previous.clear();
                continue;
            }
            features.insert(QStringLiteral("w:") + t);
            if (!previous.isEmpty())
                features.insert(QStringLiteral("b:") + previous + '_' + t);
            previous = t;
        } else {
            // Number tokens land here too, as "s:#1" and the like, alongside symbols such as
            // "s:=".
            features.insert(QStringLiteral("s:") + t);
            previous.clear();
        }
    }
    for (const auto &[topic, pattern] : topicLexicon()) {
        int hits = 0;
        auto it = pattern.globalMatch(normalised);
        // Counting stops at three, although only one and two hits change the result: any hit gives
        // "k:", and two or more also give "k2:".
        while (it.hasNext() && hits < 3) {
            it.next();
            ++hits;
        }
        if (hits > 0)
            features.insert(QStringLiteral("k:") + topic);
        if (hits > 1)
            features.insert(QStringLiteral("k2:") + topic);
    }
    // LaTeX commands of the source say a lot about the kind of problem.
    static const QRegularExpression command(QStringLiteral("\\\\([a-zA-Z]+)"));
    // Matched on the text as passed in, not the normalised text, so a command such as "\frac"
    // gives "l:frac" with its case kept.
    auto commands = command.globalMatch(text);
    while (commands.hasNext())
        features.insert(QStringLiteral("l:") + commands.next().captured(1));
    if (set.mathShape) {
        for (const QString &run : mathShapes(normalised)) {
            // The angle brackets mark a run's ends, so the trigrams also record how an expression
            // starts and ends. For example, "a²+0" padded to "<a²+0>" gives "<a²", "a²+", "²+0"
            // and "+0>".
            const QString padded = '<' + run + '>';
            for (qsizetype i = 0; i + 3 <= padded.size(); ++i)
                features.insert(QStringLiteral("m:") + padded.mid(i, 3));
        }
    }
    if (set.numbers) {
        // The lookbehind stops a match from starting right after a digit or a point, so each
        // number, decimals included, is counted once.
        static const QRegularExpression number(QStringLiteral("(?<![\\d.])\\d+(?:\\.\\d+)?"));
        auto it = number.globalMatch(normalised);
        int count = 0;
        while (it.hasNext()) {
            const QString value = it.next().captured(0);
            ++count;
            // All decimals share one feature. Whole numbers of at most two digits and value up to
            // 12 get a feature named by their text, for example "n:7". Larger numbers only add to
            // the count.
            if (value.contains('.'))
                features.insert(QStringLiteral("n:decimal"));
            else if (value.size() <= 2 && value.toInt() <= 12)
                features.insert(QStringLiteral("n:") + value);
        }
        // The count bucket is min(count, 8) / 2: zero or one number gives "n:count0", five give
        // "n:count2", and eight or more give "n:count4".
        features.insert(QStringLiteral("n:count") + QString::number(std::min(count, 8) / 2));
    }
    // Requires a bracketed label such as "(a) " at the very start of the text or right after a
    // newline, followed by one space. A label like "a)" without the opening bracket does not
    // count.
    static const QRegularExpression choice(QStringLiteral("(?:^|\\n)\\([a-h1-8]\\) "));
    if (choice.match(normalised).hasMatch())
        features.insert(QStringLiteral("f:choices"));
    // One bucket per 15 letter tokens, capped at 6: 40 words give "f:len2", and 90 or more give
    // "f:len6".
    features.insert(QStringLiteral("f:len") + QString::number(std::min(words / 15, 6)));
    // Added for every text, so the fitted model always sees one constant feature.
    features.insert(QStringLiteral("f:bias"));
    QStringList out(features.begin(), features.end());
    out.sort();
    return out;
}

} // namespace engines::TextFeatures
