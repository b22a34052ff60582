#pragma once

#include "ContentModerator.h"
#include "Engines.h"
#include "HashedEmbedder.h"
#include "OcrReader.h"
#include "QuestionClassifier.h"

#include <memory>

namespace engines {

// The analysis of a captured question: OCR, text cleanup, moderation,
// classification, embedding and, where it can, a computed reference answer.
class DefaultQuestionAnalyzer : public QuestionAnalyzer {
public:
    DefaultQuestionAnalyzer(std::shared_ptr<const QuestionClassifier> classifier,
                            std::shared_ptr<const HashedEmbedder> embedder);

    QuestionAnalysis analyze(const AnalysisInput &input) const override;
    QuestionAnalysis analyzeText(const QString &questionText, const AnalysisInput &input) const override;

private:
    OcrReader m_ocr;
    ContentModerator m_moderator;
    std::shared_ptr<const QuestionClassifier> m_classifier;
    std::shared_ptr<const HashedEmbedder> m_embedder;
};

} // namespace engines
