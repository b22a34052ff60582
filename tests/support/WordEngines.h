#pragma once

#include "engines/Engines.h"
#include "server/function/CloudEngines.h"

// Fast stand-ins for the analysis engines in server tests and the fuzzer: they never
// read an image, and they classify and embed by plain word statistics.
namespace cloud {

// Hashed bag of words and character trigrams, fixed length, L2-normalised.
class HashedWordEmbedder : public engines::TextEmbedder {
public:
    explicit HashedWordEmbedder(int dimension = 384) : m_dimension(dimension) {}
    int dimension() const override { return m_dimension; }
    QList<float> embed(const QString &text, const QString &inputType) const override;

private:
    int m_dimension;
};

// Keyword topics; the question text is the student's note, since it reads no image.
class KeywordQuestionAnalyzer : public engines::QuestionAnalyzer {
public:
    explicit KeywordQuestionAnalyzer(const engines::TextEmbedder &embedder) : m_embedder(embedder) {}
    engines::QuestionAnalysis analyze(const engines::AnalysisInput &input) const override;
    engines::QuestionAnalysis analyzeText(const QString &questionText,
                                          const engines::AnalysisInput &input) const override;

private:
    const engines::TextEmbedder &m_embedder;
};

// Compares normalised text, and numbers by value.
class NormalisedTextGrader : public engines::AnswerGrader {
public:
    engines::Grade grade(const QString &question, const QString &referenceAnswer, const QString &answer) const override;
};

// The three stand-ins as one engine set.
CloudEngines wordEngines();

} // namespace cloud
