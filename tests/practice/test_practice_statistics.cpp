/*
 * Tests PracticeStatistics on small hand-built libraries. Fixture creates questions, each with a
 * first-try time and trouble, and redo attempts at minute offsets from kStart, all owned by one
 * QObject. From the cases: improvement is (first try − redo) / first try × 100, with a first try
 * under one second counted as one second. Topic figures use each question's latest redo. Trouble 2
 * or 3 counts as trouble, while 0 and 1 count as comfortable.
 */
#include "practice/PracticeStatistics.h"

#include <gtest/gtest.h>

#include <QObject>

namespace {

// Readable case names in test listings instead of byte dumps.
template<typename Case>
requires requires(const Case &c)
{
    c.name;
}
// gtest finds PrintTo by argument-dependent lookup when printing a parameter. The requires clause
// limits this to case types that have a name member.
void PrintTo(const Case &c, std::ostream *os)
{
    *os << c.name;
}

// A fixed UTC start makes attempt times reproducible, and the minute offsets order the redos.
const QDateTime kStart(QDate(2026, 11, 1), QTime(8, 0), Qt::UTC);

// Every record is parented to owner and freed with the fixture. The lists keep creation order,
// which is the input order the statistics see.
struct Fixture {
    QObject owner;
    QList<QuestionRecord *> questions;
    QList<PracticeAttempt *> attempts;

    QuestionRecord *question(const QString &topic, double seconds, int trouble = 0)
    {
        auto *q =
            new QuestionRecord(std::nullopt, QString(), trouble, seconds, QString(), QString(), QString(), &owner);
        q->setTopic(topic);
        questions.append(q);
        return q;
    }
    PracticeAttempt *redo(const QUuid &questionID, double seconds, int trouble = 0, int minute = 0)
    {
        auto *a = new PracticeAttempt(questionID, seconds, trouble, kStart.addSecs(60 * minute), &owner);
        attempts.append(a);
        return a;
    }
};

struct ImprovementCase {
    const char *name;
    double firstTry;
    double redo;
    double expected;
};

class Improvement : public ::testing::TestWithParam<ImprovementCase> {};

TEST_P(Improvement, PointAndTopicFigure)
{
    const ImprovementCase &c = GetParam();
    Fixture f;
    QuestionRecord *q = f.question(QStringLiteral("Algebra"), c.firstTry);
    PracticeAttempt *a = f.redo(q->id(), c.redo);

    const QList<AttemptPoint> points = PracticeStatistics::attemptPoints(f.questions, f.attempts);
    ASSERT_EQ(points.size(), 1);
    EXPECT_EQ(points[0].id, a->id());
    EXPECT_EQ(points[0].date, a->createdAt());
    EXPECT_DOUBLE_EQ(points[0].improvementPercent, c.expected);

    const QList<TopicStat> stats = PracticeStatistics::topicStats(f.questions, f.attempts);
    ASSERT_EQ(stats.size(), 1);
    EXPECT_DOUBLE_EQ(stats[0].improvementPercent.value(), c.expected);
}

// Worked cases: 120 then 90 gives 30/120 = 25%. 0.4 counts as 1 second, so a 3-second redo gives
// (1 − 3)/1 = −200%. 0 then 0.5 gives (1 − 0.5)/1 = 50%.
INSTANTIATE_TEST_SUITE_P(Cases, Improvement,
                         ::testing::Values(ImprovementCase{"Faster", 120, 90, 25},
                                           ImprovementCase{"Slower", 120, 150, -25},
                                           ImprovementCase{"SubSecondFirstTryUsesOneSecond", 0.4, 3, -200},
                                           ImprovementCase{"ZeroFirstTryUsesOneSecond", 0, 0.5, 50},
                                           ImprovementCase{"Same", 60, 60, 0}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(AttemptPoints, EveryRedoInAttemptOrderAndNoOrphans)
{
    Fixture f;
    QuestionRecord *q = f.question(QStringLiteral("Algebra"), 100);
    PracticeAttempt *first = f.redo(q->id(), 80, 1, 1);
    // This attempt's id matches no question, so it yields no point.
    f.redo(QUuid::createUuid(), 10, 0, 2); // question deleted
    PracticeAttempt *second = f.redo(q->id(), 60, 0, 3);

    const QList<AttemptPoint> points = PracticeStatistics::attemptPoints(f.questions, f.attempts);
    ASSERT_EQ(points.size(), 2);
    EXPECT_EQ(points[0].id, first->id());
    // Each redo is measured against the first try of 100 seconds, not against the previous redo:
    // 80 gives 20%, and 60 gives 40%.
    EXPECT_DOUBLE_EQ(points[0].improvementPercent, 20);
    EXPECT_EQ(points[1].id, second->id());
    EXPECT_DOUBLE_EQ(points[1].improvementPercent, 40);
}

TEST(TopicStats, LatestRedoForImprovementAndTroubleAllRedosForAverage)
{
    Fixture f;
    QuestionRecord *q = f.question(QStringLiteral("Algebra"), 100, 3);
    f.redo(q->id(), 80, 3, 1);
    f.redo(q->id(), 60, 0, 2);

    const TopicStat s = PracticeStatistics::topicStats(f.questions, f.attempts).value(0);
    EXPECT_EQ(s.topic, QStringLiteral("Algebra"));
    EXPECT_EQ(s.count, 1);
    EXPECT_DOUBLE_EQ(s.firstAverageSeconds, 100);
    // The practice average uses both redos: (80 + 60) / 2 = 70. Improvement and trouble come from
    // the later redo: 60 seconds is 40% faster, and its trouble 0 overrides the question's first
    // trouble of 3.
    EXPECT_DOUBLE_EQ(s.practiceAverageSeconds.value(), 70);
    EXPECT_DOUBLE_EQ(s.improvementPercent.value(), 40);
    EXPECT_DOUBLE_EQ(s.troubleRate, 0);
}

TEST(TopicStats, TroubleRateFollowsTheLatestRedo)
{
    Fixture f;
    QuestionRecord *couldnt = f.question(QStringLiteral("Geometry"), 30, 3);
    f.question(QStringLiteral("Geometry"), 40, 1);
    f.question(QStringLiteral("Geometry"), 50, 2);

    TopicStat s = PracticeStatistics::topicStats(f.questions, f.attempts).value(0);
    // With no redos, each question's own trouble counts: 3 and 2 do, 1 does not, giving 2/3. The
    // first-try average is (30 + 40 + 50) / 3 = 40.
    EXPECT_DOUBLE_EQ(s.troubleRate, 2.0 / 3);
    EXPECT_DOUBLE_EQ(s.firstAverageSeconds, 40);

    f.redo(couldnt->id(), 20, 0, 5);
    s = PracticeStatistics::topicStats(f.questions, f.attempts).value(0);
    // A comfortable redo of the trouble-3 question leaves only the trouble-2 question, giving 1/3.
    EXPECT_DOUBLE_EQ(s.troubleRate, 1.0 / 3);
    // Only one question was redone: the improvement is its alone.
    EXPECT_DOUBLE_EQ(s.improvementPercent.value(), (30.0 - 20) / 30 * 100);
    EXPECT_DOUBLE_EQ(s.practiceAverageSeconds.value(), 20);
}

TEST(TopicStats, AmongEqualTimesTheFirstInInputOrderIsLatest)
{
    Fixture f;
    QuestionRecord *q = f.question(QStringLiteral("Algebra"), 100, 0);
    // Two redos share minute 7, and a third is earlier. The first of the tied pair, 90 seconds
    // with trouble 3, is taken as the latest, giving 10% improvement and a trouble rate of 1. The
    // average over all three is (90 + 50 + 10) / 3 = 50.
    f.redo(q->id(), 90, 3, 7);
    f.redo(q->id(), 50, 0, 7);
    f.redo(q->id(), 10, 0, 1);

    const TopicStat s = PracticeStatistics::topicStats(f.questions, f.attempts).value(0);
    EXPECT_DOUBLE_EQ(s.troubleRate, 1);
    EXPECT_DOUBLE_EQ(s.improvementPercent.value(), 10);
    EXPECT_DOUBLE_EQ(s.practiceAverageSeconds.value(), 50);
}

TEST(TopicStats, TopicsComparedExactlyMostQuestionsFirstTiesByName)
{
    Fixture f;
    f.question(QStringLiteral("algebra"), 10);
    f.question(QStringLiteral("Geometry"), 10);
    f.question(QStringLiteral("Algebra"), 10);
    f.question(QStringLiteral("Probability"), 10);
    f.question(QStringLiteral("Probability"), 10);
    f.question(QStringLiteral("Algebra "), 10);

    QStringList order;
    QList<int> counts;
    for (const TopicStat &s : PracticeStatistics::topicStats(f.questions, f.attempts)) {
        order.append(s.topic);
        counts.append(s.count);
    }
    // Topics that differ in case or by a trailing space stay separate. Topics with the most
    // questions come first, and ties sort so that upper case comes before lower case and "Algebra"
    // comes before "Algebra ".
    EXPECT_EQ(order, (QStringList{"Probability", "Algebra", "Algebra ", "Geometry", "algebra"}));
    EXPECT_EQ(counts, (QList<int>{2, 1, 1, 1, 1}));
}

TEST(TopicStats, WithoutAttemptsOnlyFirstTryFigures)
{
    Fixture f;
    f.question(QStringLiteral("Algebra"), 10, 2);
    f.question(QStringLiteral("Algebra"), 20, 0);

    const TopicStat s = PracticeStatistics::topicStats(f.questions, f.attempts).value(0);
    EXPECT_EQ(s.count, 2);
    EXPECT_DOUBLE_EQ(s.firstAverageSeconds, 15);
    // Without redos, the practice figures are empty rather than zero, and the comfortable rate
    // with no attempts is 0.
    EXPECT_FALSE(s.practiceAverageSeconds.has_value());
    EXPECT_FALSE(s.improvementPercent.has_value());
    EXPECT_DOUBLE_EQ(s.troubleRate, 0.5);
    EXPECT_TRUE(PracticeStatistics::attemptPoints(f.questions, f.attempts).isEmpty());
    EXPECT_DOUBLE_EQ(PracticeStatistics::comfortableRedoRate(f.attempts), 0);
}

TEST(PracticeStatistics, OrphansCountOnlyInTotalsAndComfort)
{
    Fixture f;
    QuestionRecord *q = f.question(QStringLiteral("Algebra"), 100, 2);
    f.redo(q->id(), 50, 3, 1);
    // This question is never added to the fixture's list, so its redo is an orphan.
    auto *deleted = new QuestionRecord(std::nullopt, QString(), 0, 10, QString(), QString(), QString(), &f.owner);
    f.redo(deleted->id(), 30, 0, 2);

    EXPECT_EQ(PracticeStatistics::attemptPoints(f.questions, f.attempts).size(), 1);
    const QList<TopicStat> stats = PracticeStatistics::topicStats(f.questions, f.attempts);
    ASSERT_EQ(stats.size(), 1);
    EXPECT_DOUBLE_EQ(stats[0].practiceAverageSeconds.value(), 50);
    EXPECT_DOUBLE_EQ(stats[0].troubleRate, 1);
    // Total time adds the listed question's 100 seconds and both redos, including the orphan's 30:
    // 100 + 50 + 30 = 180. The unlisted question's own 10 seconds are not counted. Comfort also
    // counts the orphan, since one of the two redos has trouble 0.
    EXPECT_DOUBLE_EQ(PracticeStatistics::totalStudySeconds(f.questions, f.attempts), 180);
    EXPECT_DOUBLE_EQ(PracticeStatistics::comfortableRedoRate(f.attempts), 0.5);
}

TEST(PracticeStatistics, ComfortableRateCountsEasyAndSlowedMe)
{
    Fixture f;
    const QUuid id = QUuid::createUuid();
    for (int trouble : {0, 1, 2, 3})
        f.redo(id, 10, trouble);
    // Troubles 0 and 1 count as comfortable, which is two of four. An empty list gives 0.
    EXPECT_DOUBLE_EQ(PracticeStatistics::comfortableRedoRate(f.attempts), 0.5);
    EXPECT_DOUBLE_EQ(PracticeStatistics::comfortableRedoRate({}), 0);
}

TEST(PracticeStatistics, QuestionByIDHasEveryQuestion)
{
    Fixture f;
    QuestionRecord *a = f.question(QStringLiteral("A"), 1);
    QuestionRecord *b = f.question(QStringLiteral("B"), 2);
    // The map goes from each question's id to its pointer.
    const auto map = PracticeStatistics::questionByID(f.questions);
    EXPECT_EQ(map.size(), 2);
    EXPECT_EQ(map.value(a->id()), a);
    EXPECT_EQ(map.value(b->id()), b);
}

} // namespace
