#pragma once

#include "LinearModel.h"
#include "NgramModel.h"
#include "TextFeatures.h"

#include <QString>
#include <QStringList>
#include <vector>

namespace engines {

// Topic, subtopic, difficulty and tags of a question text. Topics come from
// fitted linear models (a field model that tells the sciences from maths, and
// for the maths topics, fitted on far more questions, an n-gram SVM averaged
// with a word-feature model) plus rules for what the training data lacks
// (calculus, trigonometry within precalculus); subtopics and tags from keyword
// rules; difficulty from a fitted level model, nudged by the student's trouble
// rating and time.
class QuestionClassifier {
public:
    struct Result {
        QString topic;
        QString subtopic;
        int difficulty = 2;
        QStringList tags;
        double textLevel = 2.0;          // level (1-5) from the text alone
        std::vector<double> levelScores; // probabilities of levels 1-5 from the text
        std::vector<double> topicScores; // probabilities in the order of modelTopics()
    };

    // Loads the shipped models (Qt resources).
    QuestionClassifier();
    // fieldModel: classes are topics, and "*" for "whatever topicModel says"; empty: topicModel alone.
    // wordTopicModel: a second maths topic model over the word features (same classes
    // as topicModel), averaged in at wordTopicWeight.
    QuestionClassifier(NgramModel topicModel, LinearModel levelModel, TextFeatures::FeatureSet features = {},
                       LinearModel fieldModel = {}, LinearModel wordTopicModel = {},
                       double wordTopicWeight = defaultWordTopicWeight);

    static constexpr double defaultWordTopicWeight = 0.4;

    // A regression of the level on the text (an NgramModel of one class, "value"),
    // used in place of the level model's probabilities.
    void setLevelRegression(NgramModel model);

    // The topic names the model knows, in model order; then the rule-only ones.
    static QStringList allTopics();
    // The topics of the model's classes, in the order of Result::topicScores.
    const QStringList &modelTopics() const { return m_topicNames; }

    // trouble 0..3; durationSeconds <= 0 means unknown (no nudge).
    Result classify(const QString &text, int trouble = 0, double durationSeconds = 0) const;

    static QString ruleTopic(const QString &normalisedText, const QString &modelTopic);
    static QString subtopicFor(const QString &topic, const QString &normalisedText);
    // The feature the level model gets for the topic model's class.
    static QString levelTopicFeature(const QString &topicClass);
    // The level (1-5) for probabilities of levels 1-5.
    static double textLevel(const std::vector<double> &levelProbabilities);
    static int adjustDifficulty(double textLevel, int trouble, double durationSeconds);

private:
    NgramModel m_topics;
    LinearModel m_levels;
    NgramModel m_levelValue;
    TextFeatures::FeatureSet m_features;
    LinearModel m_field;
    LinearModel m_wordTopics;
    double m_wordTopicWeight = 0;
    QStringList m_topicNames;
    std::vector<int> m_topicOfClass; // topic model class -> index in m_topicNames
    std::vector<int> m_topicOfField; // field model class -> index in m_topicNames, -1 for "*"
};

} // namespace engines
