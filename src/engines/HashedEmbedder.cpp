/*
 * Turns a text into a float vector of defaultDimension entries for similarity search. Words,
 * adjacent word pairs, character trigrams and symbol tokens are signed-hashed into all but the
 * last 16 slots, and topic probabilities fill those 16. Each block is normalised on its own, then
 * the blocks are weighted so the topic block gets topicWeight of the length, and the whole vector
 * is normalised again. The string overload of embed classifies the text and hands the scores to
 * the vector overload.
 */
#include "HashedEmbedder.h"

#include "TextFeatures.h"

#include <cmath>

namespace engines {
namespace {

// Slots at the end reserved for the topic block (more than the topics we have).
constexpr int topicSlots = 16;

// FNV-1a over the UTF-8 bytes: xor in each byte, then multiply, so a feature string always lands
// in the same slot.
quint64 fnv1a(const QString &text)
{
    quint64 h = 1469598103934665603ULL;
    const QByteArray bytes = text.toUtf8();
    for (char c : bytes) {
        h ^= quint8(c);
        h *= 1099511628211ULL;
    }
    return h;
}

void addFeature(std::vector<double> &v, const QString &feature, double weight)
{
    const quint64 h = fnv1a(feature);
    const size_t slot = size_t(h % v.size());
    // The hash's top bit picks the sign, so features that collide in a slot tend to cancel rather
    // than add up.
    v[slot] += (h >> 63) ? -weight : weight;
}

void normalise(std::vector<double> &v)
{
    double norm = 0;
    for (double x : v)
        norm += x * x;
    norm = std::sqrt(norm);
    if (norm > 0)
        for (double &x : v)
            x /= norm;
}

} // namespace

// Without a classifier the topic weight is forced to 0, which gives all of the length to the
// lexical block.
HashedEmbedder::HashedEmbedder(std::shared_ptr<const QuestionClassifier> classifier, double topicWeight) :
    m_classifier(std::move(classifier)), m_topicWeight(m_classifier ? topicWeight : 0.0)
{}

QList<float> HashedEmbedder::embed(const QString &text, const QString &inputType) const
{
    Q_UNUSED(inputType); // one model for queries and documents
    std::vector<double> scores;
    if (m_classifier && m_topicWeight > 0)
        scores = m_classifier->classify(text).topicScores;
    return embed(text, scores);
}

QList<float> HashedEmbedder::embed(const QString &text, const std::vector<double> &topicScores) const
{
    const QStringList toks = TextFeatures::tokens(TextFeatures::normalise(text));
    std::vector<double> lexical(size_t(defaultDimension - topicSlots), 0.0);
    QString previous;
    for (const QString &t : toks) {
        const bool word = t.at(0).isLetter() && t.size() > 1 && !TextFeatures::isStopWord(t);
        if (!word) {
            // Numbers and other non-letter tokens, except those starting with '#', add a
            // half-weight feature. Single letters and stop words add nothing. All of these break
            // the word-pair chain.
            if (!t.at(0).isLetter() && !t.startsWith('#'))
                addFeature(lexical, QStringLiteral("s:") + t, 0.5);
            previous.clear();
            continue;
        }
        addFeature(lexical, QStringLiteral("w:") + t, 1.0);
        if (!previous.isEmpty())
            addFeature(lexical, QStringLiteral("b:") + previous + ' ' + t, 0.7);
        // Angle brackets mark the word's edges, so "cat" becomes "<cat>" and gives the trigrams
        // "<ca", "cat" and "at>".
        const QString padded = '<' + t + '>';
        for (qsizetype i = 0; i + 3 <= padded.size(); ++i)
            addFeature(lexical, QStringLiteral("c:") + padded.mid(i, 3), 0.25);
        previous = t;
    }
    // Sub-linear term frequency keeps repeated words from dominating.
    for (double &x : lexical)
        x = x < 0 ? -std::sqrt(-x) : std::sqrt(x);
    normalise(lexical);

    std::vector<double> topics(topicSlots, 0.0);
    // i + 1 keeps the last topic slot at zero for the empty-text case below; scores past index 14
    // are dropped.
    for (size_t i = 0; i + 1 < topics.size() && i < topicScores.size(); ++i)
        topics[i] = topicScores[i];
    normalise(topics);

    QList<float> out;
    out.reserve(defaultDimension);
    // With topicWeight 0.6 the lexical weight is 0.8, so two unit blocks give a length of
    // sqrt(0.36 + 0.64) = 1.
    const double lexicalWeight = std::sqrt(1.0 - m_topicWeight * m_topicWeight);
    for (double x : lexical)
        out << float(x * lexicalWeight);
    for (double x : topics)
        out << float(x * m_topicWeight);
    // Renormalising restores unit length when one block is all zero, for example when there are no
    // topic scores.
    double norm = 0;
    for (float x : out)
        norm += double(x) * x;
    norm = std::sqrt(norm);
    if (norm > 0) {
        for (float &x : out)
            x = float(x / norm);
    } else {
        // A text without any token still gets a unit vector: the last slot, which no
        // topic uses, so empty texts match only each other.
        out.last() = 1.0f;
    }
    return out;
}

} // namespace engines
