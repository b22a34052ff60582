#include "DefaultQuestionAnalyzer.h"

#include "QuestionSolver.h"
#include "TextCleanup.h"

namespace engines {

DefaultQuestionAnalyzer::DefaultQuestionAnalyzer(std::shared_ptr<const QuestionClassifier> classifier,
                                                 std::shared_ptr<const HashedEmbedder> embedder) :
    classifier_(std::move(classifier)),
    embedder_(std::move(embedder))
{}

QuestionAnalysis DefaultQuestionAnalyzer::analyze(const AnalysisInput &input) const
{
    const OcrReader::Result read = ocr_.read(input.image);
    const QString text = cleanOcrText(read.text);
    if (auto refusal = moderator_.check(text, read.confidence))
        throw *refusal;
    return analyzeText(text, input);
}

QuestionAnalysis DefaultQuestionAnalyzer::analyzeText(const QString &questionText, const AnalysisInput &input) const
{
    if (auto refusal = moderator_.check(questionText))
        throw *refusal;
    QuestionAnalysis analysis;
    analysis.question = questionText;
    const QuestionClassifier::Result classes =
        classifier_->classify(questionText, input.trouble, input.durationSeconds);
    analysis.topic = classes.topic;
    analysis.subtopic = classes.subtopic;
    analysis.difficulty = classes.difficulty;
    analysis.tags = classes.tags;
    analysis.embedding = embedder_->embed(questionText, classes.topicScores);
    analysis.referenceAnswer = QuestionSolver::solve(questionText);
    return analysis;
}

} // namespace engines
