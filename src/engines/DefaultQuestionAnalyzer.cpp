/*
 * Reads an image through OCR and cleanup, then sends the text down the path a known text takes:
 * moderation, classification, embedding and solving. A refusal leaves as a thrown AnalysisRefused,
 * so a refused question yields no analysis. The classifier and embedder are shared, and the
 * embedder takes the classifier's topic scores.
 */
#include "DefaultQuestionAnalyzer.h"

#include "QuestionSolver.h"
#include "TextCleanup.h"

namespace engines {

DefaultQuestionAnalyzer::DefaultQuestionAnalyzer(std::shared_ptr<const QuestionClassifier> classifier,
                                                 std::shared_ptr<const HashedEmbedder> embedder) :
    m_classifier(std::move(classifier)),
    m_embedder(std::move(embedder))
{}

QuestionAnalysis DefaultQuestionAnalyzer::analyze(const AnalysisInput &input) const
{
    const OcrReader::Result read = m_ocr.read(input.image);
    const QString text = cleanOcrText(read.text);
    // Only here does moderation weigh the OCR confidence; analyzeText checks the cleaned text once
    // more without it.
    if (auto refusal = m_moderator.check(text, read.confidence))
        throw *refusal;
    return analyzeText(text, input);
}

QuestionAnalysis DefaultQuestionAnalyzer::analyzeText(const QString &questionText, const AnalysisInput &input) const
{
    if (auto refusal = m_moderator.check(questionText))
        throw *refusal;
    QuestionAnalysis analysis;
    analysis.question = questionText;
    const QuestionClassifier::Result classes =
        m_classifier->classify(questionText, input.trouble, input.durationSeconds);
    analysis.topic = classes.topic;
    analysis.subtopic = classes.subtopic;
    analysis.difficulty = classes.difficulty;
    analysis.tags = classes.tags;
    // Classification has to run first, since the embedding uses its topic scores.
    analysis.embedding = m_embedder->embed(questionText, classes.topicScores);
    analysis.referenceAnswer = QuestionSolver::solve(questionText);
    return analysis;
}

} // namespace engines
