#pragma once

#include "Engines.h"
#include "QuestionClassifier.h"

#include <memory>

namespace engines {

// Offline, deterministic text embedder: signed feature hashing of words, word
// pairs and character trigrams, plus a learned block holding the topic
// classifier's probabilities, L2-normalised. Queries and documents share it.
class HashedEmbedder : public TextEmbedder {
public:
    static constexpr int defaultDimension = 384;
    // Share of the vector's length given to the topic block (0 switches it off).
    static constexpr double defaultTopicWeight = 0.6;

    explicit HashedEmbedder(std::shared_ptr<const QuestionClassifier> classifier = {},
                            double topicWeight = defaultTopicWeight);

    int dimension() const override { return defaultDimension; }
    QList<float> embed(const QString &text, const QString &inputType) const override;
    // With the topic probabilities already known (saves classifying twice).
    QList<float> embed(const QString &text, const std::vector<double> &topicScores) const;

private:
    std::shared_ptr<const QuestionClassifier> m_classifier;
    double m_topicWeight;
};

} // namespace engines
