/*
 * Turns stored questions and redo attempts into the statistics figures, reading its inputs and
 * returning new values. attemptPoints and topicStats first key the questions by id, then walk the
 * attempts once, skipping any whose question id is absent. Every improvement figure goes through
 * improvementPercent, so each redo is measured against its own question's first-try time.
 */
#include "PracticeStatistics.h"

#include "core/TroubleLevel.h"

#include <algorithm>
#include <vector>

namespace PracticeStatistics {

double improvementPercent(double firstTrySeconds, double redoSeconds)
{
    // The floor keeps a zero or sub-second first try from dividing by zero or inflating the
    // result: first try 0.5 s and redo 2 s give b = 1 and -100; first try 40 s and redo 30 s give
    // 25. Slower redos give negative values.
    const double b = firstTrySeconds <= 1 ? 1 : firstTrySeconds;
    return (b - redoSeconds) / b * 100;
}

QHash<QUuid, QuestionRecord *> questionByID(const QList<QuestionRecord *> &questions)
{
    QHash<QUuid, QuestionRecord *> map;
    map.reserve(questions.size());
    // A repeated id keeps the last question listed with it, since insert replaces the earlier
    // entry.
    for (QuestionRecord *q : questions)
        map.insert(q->id(), q);
    return map;
}

QList<AttemptPoint> attemptPoints(const QList<QuestionRecord *> &questions, const QList<PracticeAttempt *> &attempts)
{
    const QHash<QUuid, QuestionRecord *> byID = questionByID(questions);
    QList<AttemptPoint> points;
    points.reserve(attempts.size());
    for (const PracticeAttempt *a : attempts) {
        const QuestionRecord *q = byID.value(a->questionID());
        if (!q)
            continue; // orphan: its question was deleted
        points.append({a->id(), a->createdAt(), improvementPercent(q->durationSeconds(), a->durationSeconds())});
    }
    return points;
}

QList<TopicStat> topicStats(const QList<QuestionRecord *> &questions, const QList<PracticeAttempt *> &attempts)
{
    // Questions grouped by exact topic; each attempt found through its question in
    // one pass, so the cost is questions + attempts rather than their product.
    QHash<QString, int> groupOfTopic;
    std::vector<std::vector<int>> members; // question indexes per group
    std::vector<int> groupOfQuestion(size_t(questions.size()));
    QHash<QUuid, int> questionIndexByID;
    questionIndexByID.reserve(questions.size());
    for (qsizetype i = 0; i < questions.size(); ++i) {
        const QuestionRecord *q = questions[i];
        auto g = groupOfTopic.constFind(q->topic());
        if (g == groupOfTopic.cend()) {
            g = groupOfTopic.insert(q->topic(), int(members.size()));
            members.emplace_back();
        }
        members[*g].push_back(int(i));
        groupOfQuestion[size_t(i)] = *g;
        // A record listed twice maps to its last index, so all its attempts and its latest attempt
        // are recorded there.
        questionIndexByID.insert(q->id(), int(i));
    }

    struct Latest {
        const PracticeAttempt *attempt = nullptr;
    };
    std::vector<Latest> latest(questions.size());
    std::vector<double> attemptSeconds(members.size(), 0);
    std::vector<int> attemptCount(members.size(), 0);
    for (const PracticeAttempt *a : attempts) {
        const auto it = questionIndexByID.constFind(a->questionID());
        if (it == questionIndexByID.cend())
            continue; // orphans belong to no topic
        const int qi = *it;
        const int g = groupOfQuestion[size_t(qi)];
        // Every attempt in the topic counts toward its practice average, not only the newest one
        // per question.
        attemptSeconds[g] += a->durationSeconds();
        ++attemptCount[g];
        // Greatest time wins; among equal times the first in input order.
        Latest &l = latest[qi];
        if (!l.attempt || a->createdAtMSecs() > l.attempt->createdAtMSecs())
            l.attempt = a;
    }

    QList<TopicStat> stats;
    stats.reserve(qsizetype(members.size()));
    for (const auto &[topic, g] : groupOfTopic.asKeyValueRange()) {
        TopicStat s;
        s.topic = topic;
        s.count = int(members[g].size());
        double firstSum = 0;
        int troubled = 0;
        double improvementSum = 0;
        int improved = 0;
        for (int qi : members[g]) {
            const QuestionRecord *q = questions[qi];
            // The same record listed twice shares one id; its latest attempt is found once.
            const PracticeAttempt *last = latest[questionIndexByID.value(q->id())].attempt;
            firstSum += q->durationSeconds();
            // A question's current trouble is its newest redo's rating, or its first-try rating
            // when it was never redone.
            const int current = last ? last->trouble() : q->trouble();
            if (TroubleLevel::isTrouble(current))
                ++troubled;
            if (last) {
                improvementSum += improvementPercent(q->durationSeconds(), last->durationSeconds());
                ++improved;
            }
        }
        // count is at least 1 because each group is created together with its first member, so
        // neither division is by zero.
        s.firstAverageSeconds = firstSum / s.count;
        // Left empty when no attempt reached this topic.
        if (attemptCount[g] > 0)
            s.practiceAverageSeconds = attemptSeconds[g] / attemptCount[g];
        // Example: 4 questions of which 1 is still rated trouble give 0.25.
        s.troubleRate = double(troubled) / s.count;
        if (improved > 0)
            s.improvementPercent = improvementSum / improved;
        stats.append(s);
    }
    // The hash yields topics in no fixed order; topics are unique keys, so this gives one fixed
    // order: 5 questions before 3, and topics with equal counts in name order.
    std::sort(stats.begin(), stats.end(), [](const TopicStat &a, const TopicStat &b) {
        return a.count != b.count ? a.count > b.count : a.topic < b.topic;
    });
    return stats;
}

double totalStudySeconds(const QList<QuestionRecord *> &questions, const QList<PracticeAttempt *> &attempts)
{
    // Attempts are summed without looking up their question, so those of deleted questions still
    // count.
    double total = 0;
    for (const QuestionRecord *q : questions)
        total += q->durationSeconds();
    for (const PracticeAttempt *a : attempts)
        total += a->durationSeconds();
    return total;
}

double comfortableRedoRate(const QList<PracticeAttempt *> &attempts)
{
    if (attempts.isEmpty())
        return 0;
    const auto comfortable = std::count_if(attempts.begin(), attempts.end(), [](const PracticeAttempt *a) {
        // Example: ratings 0, 1, 2 and 3 give 2 of 4, so 0.5.
        return a->trouble() == 0 || a->trouble() == 1;
    });
    return double(comfortable) / double(attempts.size());
}

} // namespace PracticeStatistics
