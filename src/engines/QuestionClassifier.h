#pragma once

#include "LinearModel.h"

#include <QString>
#include <QStringList>
#include <vector>

namespace engines {

// Topic, subtopic, difficulty and tags of a question text. Topics come from a
// fitted linear model plus rules for what the training data lacks (calculus,
// trigonometry within precalculus); subtopics and tags from keyword rules;
// difficulty from a fitted level model, nudged by the student's trouble rating
// and time.
class QuestionClassifier {
public:
    struct Result {
        QString topic;
        QString subtopic;
        int difficulty = 2;
        QStringList tags;
        double textLevel = 2.0;          // expected level from the text alone
        std::vector<double> topicScores; // probabilities in the order of topics()
    };

    // Loads the shipped models (Qt resources).
    QuestionClassifier();
    QuestionClassifier(LinearModel topicModel, LinearModel levelModel);

    // The topic names the model knows, in model order; then the rule-only ones.
    static QStringList allTopics();
    const QStringList &modelTopics() const { return topics_.classes(); }

    // trouble 0..3; durationSeconds <= 0 means unknown (no nudge).
    Result classify(const QString &text, int trouble = 0, double durationSeconds = 0) const;

    static QString ruleTopic(const QString &normalisedText, const QString &modelTopic);
    static QString subtopicFor(const QString &topic, const QString &normalisedText);
    static int adjustDifficulty(double textLevel, int trouble, double durationSeconds);

private:
    LinearModel topics_;
    LinearModel levels_;
};

} // namespace engines
