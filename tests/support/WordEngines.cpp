/*
 * Provides keyword-based engines. The embedder hashes words and their padded character trigrams
 * into a fixed-length unit vector. The analyzer picks a topic by counting rule words in the
 * question, then embeds the simplified question through the embedder it references. The grader
 * compares normalised answers and falls back to comparing them as numbers. wordEngines() builds
 * one set in which the analyzer shares the set's embedder.
 */
#include "support/WordEngines.h"

#include "server/bank/SearchWords.h"

#include <QCryptographicHash>
#include <QRegularExpression>
#include <cmath>

namespace cloud {

namespace {

quint32 bucketHash(const QString &token)
{
    // FNV-1a over UTF-16: stable across runs and platforms.
    quint32 h = 2166136261u;
    // Hashes UTF-16 code units, so a character outside the Basic Multilingual Plane contributes
    // both halves of its surrogate pair.
    for (const QChar c : token) {
        h ^= c.unicode();
        h *= 16777619u;
    }
    return h;
}

struct TopicRule {
    const char *topic;
    const char *subtopic;
    QStringList words;
};

const QList<TopicRule> &topicRules()
{
    static const QList<TopicRule> rules = {
        {"Calculus", "Derivatives", {"derivative", "differentiate", "integral", "integrate", "limit", "dx"}},
        {"Trigonometry", "Trig identities", {"sin", "cos", "tan", "angle", "radians", "trigonometric"}},
        {"Probability", "Counting", {"probability", "dice", "coin", "random", "choose", "arrangements", "ways"}},
        {"Statistics", "Data analysis", {"mean", "median", "standard", "deviation", "sample", "survey", "variance"}},
        {"Geometry",
         "Plane figures",
         {"triangle", "circle", "area", "perimeter", "radius", "square", "polygon", "volume"}},
        {"Number Theory",
         "Divisibility",
         {"prime", "divisible", "remainder", "gcd", "lcm", "factors", "digits", "base"}},
        {"Algebra", "Equations", {"solve", "equation", "x", "y", "polynomial", "quadratic", "variable", "expression"}},
        {"Physics",
         "Mechanics",
         {"force", "velocity", "acceleration", "energy", "mass", "speed", "gravity", "current"}},
        {"Chemistry", "Reactions", {"atom", "molecule", "reaction", "acid", "element", "electron", "compound", "mole"}},
        {"Biology", "Cells", {"cell", "organism", "dna", "gene", "species", "plant", "protein", "enzyme"}},
        {"Arithmetic", "Operations", {"sum", "product", "total", "percent", "cost", "dollars", "times", "fraction"}},
    };
    return rules;
}

// Example: " 1,000. " is lowered and loses its spaces to give "1,000.", then drops the trailing
// dot and the comma, leaving "1000".
QString normalisedAnswer(QString text)
{
    text = text.toLower();
    text.remove(QRegularExpression(QStringLiteral("[\\s$\\\\{}]")));
    while (text.endsWith(QLatin1Char('.')))
        text.chop(1);
    text.remove(QLatin1Char(','));
    return text;
}

} // namespace

QList<float> HashedWordEmbedder::embed(const QString &text, const QString &) const
{
    // m_dimension is the modulus for bucket indices, so it must be positive.
    QList<float> vector(m_dimension, 0.0f);
    const QStringList words = searchWords(text);
    for (const auto &word : words) {
        const quint32 h = bucketHash(word);
        // The top bit of the same hash picks the sign, so two tokens sharing a bucket may cancel
        // instead of always adding up.
        vector[int(h % quint32(m_dimension))] += (h & 0x80000000u) ? -1.0f : 1.0f;
        // Trigrams let related word forms ("equation", "equations") share weight.
        const QString padded = QLatin1Char('<') + word + QLatin1Char('>');
        // A one-letter word "x" pads to "<x>" and yields one trigram; "ab" yields "<ab" and "ab>".
        for (qsizetype i = 0; i + 3 <= padded.size(); ++i) {
            const quint32 g = bucketHash(padded.mid(i, 3));
            vector[int(g % quint32(m_dimension))] += ((g & 0x80000000u) ? -0.35f : 0.35f);
        }
    }
    double norm = 0;
    for (const float v : vector)
        norm += double(v) * double(v);
    // Text with no search words leaves a zero vector, which is returned unscaled rather than
    // divided by a zero norm.
    if (norm > 0) {
        const auto scale = float(1.0 / std::sqrt(norm));
        for (float &v : vector)
            v *= scale;
    }
    return vector;
}

engines::QuestionAnalysis KeywordQuestionAnalyzer::analyze(const engines::AnalysisInput &input) const
{
    // A blank or whitespace-only note is replaced by a fixed placeholder, so classification and
    // embedding still get text.
    const QString note = input.note.trimmed();
    return analyzeText(note.isEmpty() ? QStringLiteral("Question image") : note, input);
}

engines::QuestionAnalysis KeywordQuestionAnalyzer::analyzeText(const QString &questionText,
                                                               const engines::AnalysisInput &input) const
{
    engines::QuestionAnalysis analysis;
    analysis.question = questionText.simplified();
    const QStringList words = searchWords(questionText);
    // A set, so a word repeated in the question counts once per rule.
    const QSet<QString> present(words.cbegin(), words.cend());

    // Starting from zero hits, a rule needs at least one matching word to replace the
    // Arithmetic/General default.
    int bestHits = 0;
    analysis.topic = QStringLiteral("Arithmetic");
    analysis.subtopic = QStringLiteral("General");
    for (const auto &rule : topicRules()) {
        int hits = 0;
        for (const auto &word : rule.words)
            hits += present.contains(word) ? 1 : 0;
        // Strictly greater, so on a tie the earlier rule in topicRules() wins: two Trigonometry
        // words and two Geometry words give Trigonometry.
        if (hits > bestHits) {
            bestHits = hits;
            analysis.topic = QString::fromLatin1(rule.topic);
            analysis.subtopic = QString::fromLatin1(rule.subtopic);
        }
    }
    // Example: trouble 7 clamps to 3, giving 4; a 400-second attempt makes it 5; a 300-character
    // question makes it 6; the final clamp gives 5.
    int difficulty = 1 + std::clamp(input.trouble, 0, 3);
    if (input.durationSeconds > 300)
        ++difficulty;
    if (questionText.size() > 240)
        ++difficulty;
    analysis.difficulty = std::clamp(difficulty, 1, 5);
    analysis.tags << analysis.topic.toLower();
    // Tags hold the lower-cased topic plus up to three more words, in search-word order, each
    // longer than three characters and not starting with a digit.
    for (const auto &word : words) {
        if (analysis.tags.size() >= 4)
            break;
        if (word.size() > 3 && !word.front().isDigit() && !analysis.tags.contains(word))
            analysis.tags << word;
    }
    analysis.embedding = m_embedder.embed(analysis.question, QStringLiteral("search_document"));
    return analysis;
}

engines::Grade NormalisedTextGrader::grade(const QString &, const QString &referenceAnswer, const QString &answer) const
{
    const QString expected = normalisedAnswer(referenceAnswer);
    const QString given = normalisedAnswer(answer);
    bool expectedIsNumber = false;
    bool givenIsNumber = false;
    const double expectedValue = expected.toDouble(&expectedIsNumber);
    const double givenValue = given.toDouble(&givenIsNumber);
    bool correct = expected == given;
    // The tolerance is 1e-6 relative to the expected value but never below 1e-6 absolute. "0.5"
    // and "0.50" differ as text yet match, and an expected 1000000 accepts answers within 1.
    if (!correct && expectedIsNumber && givenIsNumber)
        correct = std::abs(expectedValue - givenValue) <= 1e-6 * std::max(1.0, std::abs(expectedValue));
    if (correct)
        return {true, QStringLiteral("Correct: %1 matches the expected answer.").arg(answer.trimmed())};
    return {false, QStringLiteral("Not quite: the expected answer is %1.").arg(referenceAnswer.trimmed())};
}

CloudEngines wordEngines()
{
    CloudEngines set;
    auto embedder = std::make_shared<HashedWordEmbedder>(384);
    set.embedder = embedder;
    // The analyzer keeps a reference to the embedder; the aliasing pointer keeps both alive.
    auto analyzer = std::make_shared<std::pair<std::shared_ptr<HashedWordEmbedder>, KeywordQuestionAnalyzer>>(
        embedder, KeywordQuestionAnalyzer(*embedder));
    set.analyzer = std::shared_ptr<const engines::QuestionAnalyzer>(analyzer, &analyzer->second);
    set.grader = std::make_shared<NormalisedTextGrader>();
    return set;
}

} // namespace cloud
