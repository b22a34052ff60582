// The statistics screen's controller: the values it shows, the series it puts
// into the charts, and how it follows the store.
#include "Fakes.h"
#include "app/stats/StatsCharts.h"
#include "app/stats/StatsController.h"
#include "StudyStoreFixture.h"
#include "app/theme/TavilTheme.h"

#include <QSignalSpy>
#include <QtCharts/QBarCategoryAxis>
#include <QtCharts/QBarSet>
#include <QtCharts/QCategoryAxis>
#include <QtCharts/QHorizontalBarSeries>
#include <QtCharts/QBarSeries>
#include <QtCharts/QLineSeries>
#include <QtCharts/QValueAxis>
#include <gtest/gtest.h>

namespace {

QStringList figureValues(const StatsController &c)
{
    QStringList out;
    for (const auto &f : const_cast<StatsController &>(c).figures()->figures())
        out.append(f.value);
    return out;
}

QStringList topicNames(const QList<TopicStat> &topics)
{
    QStringList out;
    for (const TopicStat &t : topics)
        out.append(t.topic);
    return out;
}

// --- values shown ---------------------------------------------------------

struct ShownCase {
    const char *name;
    QList<int> questionsPerTopic; // topic "T01" gets the first count, and so on; 60 s each
    QList<int> attemptTroubles;   // redos of the first question, 30 s each
    bool orphanAttempts = false;  // the redos name a deleted question instead
    bool hasQuestions = true;
    QStringList figures;
    QStringList shownTopics;
    int firstTryHeight = 230;
};

void PrintTo(const ShownCase &c, std::ostream *os)
{
    *os << c.name;
}

class ShownValues : public ::testing::TestWithParam<ShownCase> {};

TEST_P(ShownValues, FiguresTopicsAndHeights)
{
    const ShownCase &c = GetParam();
    StudyStoreFixture f;
    QList<QuestionRecord *> questions;
    for (qsizetype t = 0; t < c.questionsPerTopic.size(); ++t) {
        for (int i = 0; i < c.questionsPerTopic[t]; ++i)
            questions.append(f.question(QStringLiteral("T%1").arg(t + 1, 2, 10, QLatin1Char('0')), 60, 3));
    }
    const QUuid redone = c.orphanAttempts || questions.isEmpty() ? QUuid::createUuid() : questions.first()->id();
    for (qsizetype i = 0; i < c.attemptTroubles.size(); ++i)
        f.attempt(redone, 30, c.attemptTroubles[i], f.start.addSecs(i * 60));

    StatsController stats(f.store.get());
    EXPECT_EQ(stats.hasQuestions(), c.hasQuestions);
    EXPECT_EQ(figureValues(stats), c.figures);
    EXPECT_EQ(topicNames(stats.shownTopics()), c.shownTopics);
    EXPECT_EQ(stats.firstTryChartHeight(), c.firstTryHeight);
}

QList<int> repeated(int trouble, int times)
{
    return QList<int>(times, trouble);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ShownValues,
    ::testing::Values(
        ShownCase{"Empty", {}, {}, false, false, {"0", "0", "0s", "—"}, {}, 230},
        // Orphans count in the figures, yet without questions only the empty state shows.
        ShownCase{"OrphansOnly", {}, {0, 3, 1}, true, false, {"0", "3", "1m 30s", "66%"}, {}, 230},
        ShownCase{"OrphansBesideQuestions", {2}, {0, 1}, true, true, {"2", "2", "3m", "100%"}, {"T01"}, 230},
        ShownCase{"QuestionsWithoutAttempts", {3, 1}, {}, false, true, {"4", "0", "4m", "—"}, {"T01", "T02"}, 230},
        // 2 of 3 is 0.666…: cut to 66, not rounded to 67.
        ShownCase{"TwoThirdsComfortable", {1}, {0, 1, 2}, false, true, {"1", "3", "2m 30s", "66%"}, {"T01"}, 230},
        // 29 of 100 is 0.29, whose product with 100 is 28.999…: cut literally, like every shown percentage.
        ShownCase{"TwentyNinePercent",
                  {1},
                  repeated(0, 29) + repeated(2, 71),
                  false,
                  true,
                  {"1", "100", "51m", "28%"},
                  {"T01"},
                  230},
        ShownCase{"NoneComfortable", {1}, {3, 2}, false, true, {"1", "2", "2m", "0%"}, {"T01"}, 230},
        // Twelve topics: the ten with the most questions, 42 points each.
        ShownCase{"TwelveTopics",
                  {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12},
                  {},
                  false,
                  true,
                  {"78", "0", "78m", "—"},
                  {"T12", "T11", "T10", "T09", "T08", "T07", "T06", "T05", "T04", "T03"},
                  420},
        // Equal counts keep a fixed order: by topic name.
        ShownCase{"EqualCounts", {2, 2, 2}, {}, false, true, {"6", "0", "6m", "—"}, {"T01", "T02", "T03"}, 230}),
    [](const auto &info) { return std::string(info.param.name); });

// Rates on screen follow the one rule (0.29 reads 28%); a mark of a rate axis is a round
// number of its scale and reads as that number.
TEST(StatsAxes, RateMarksReadAsTheirRoundNumber)
{
    const StatsCharts::AxisScale hundredths = StatsCharts::niceScale(0, 0.04, 5);
    ASSERT_DOUBLE_EQ(hundredths.step, 0.01);
    EXPECT_EQ(StatsCharts::rateMarkLabel(29 * hundredths.step, hundredths), QStringLiteral("29%"));
    EXPECT_EQ(StatsCharts::rateMarkLabel(0.57, hundredths), QStringLiteral("57%"));
    const StatsCharts::AxisScale fine = StatsCharts::niceScale(0, 0.1, 5);
    EXPECT_EQ(StatsCharts::rateMarkLabel(0.025, fine), QStringLiteral("2%")); // 2.5 cut
    const StatsCharts::AxisScale quarters = StatsCharts::niceScale(0, 1, 5);
    EXPECT_DOUBLE_EQ(quarters.step, 0.25);
    EXPECT_EQ(StatsCharts::rateMarkLabel(quarters.min + quarters.step, quarters), QStringLiteral("25%"));
    EXPECT_EQ(StatsCharts::rateMarkLabel(-0.5, quarters), QStringLiteral("-50%"));
}

TEST(StatsAxes, RoundScalesCoverTheirDataInFewMarks)
{
    const QList<std::pair<double, double>> spans{{0, 0.4},   {0, 1},      {-23, 87}, {-29900, 95}, {0, 0},
                                                 {0, 0.013}, {12, 12},    {-5, -1},  {0, 1.6667},  {-50, 50},
                                                 {0, 250},   {0.1, 0.35}, {-0.2, 0}, {3, 1e6}};
    for (const auto &[low, high] : spans) {
        for (int maxTicks : {5, 6}) {
            SCOPED_TRACE(testing::Message() << low << " … " << high << " in " << maxTicks);
            const StatsCharts::AxisScale s = StatsCharts::niceScale(low, high, maxTicks);
            EXPECT_LE(s.min, low);
            EXPECT_GE(s.max, high);
            EXPECT_GE(s.tickCount, 2);
            EXPECT_LE(s.tickCount, maxTicks);
            EXPECT_NEAR(s.min + s.step * (s.tickCount - 1), s.max, 1e-9 * std::max(1.0, s.max));
            // Every mark a whole multiple of the step, printed exactly with its decimals.
            EXPECT_NEAR(std::round(s.min / s.step) * s.step, s.min, 1e-9 * std::max(1.0, std::abs(s.min)));
            const double mantissa = s.step / std::pow(10.0, std::floor(std::log10(s.step) + 1e-12));
            EXPECT_TRUE(std::abs(mantissa - 1) < 1e-9 || std::abs(mantissa - 2) < 1e-9 ||
                        std::abs(mantissa - 2.5) < 1e-9 || std::abs(mantissa - 5) < 1e-9)
                << s.step;
            const double scaled = s.step * std::pow(10.0, s.decimals);
            EXPECT_NEAR(scaled, std::round(scaled), 1e-6);
        }
    }
}

TEST(StatsAxes, DateMarksOnRoundTimesInsideTheSpan)
{
    const QDateTime noon(QDate(2026, 11, 4), QTime(12, 0)); // a Wednesday
    for (qint64 minutes : {0, 45, 300, 1440, 3 * 1440, 6 * 1440, 20 * 1440, 44 * 1440, 400 * 1440, 2000 * 1440}) {
        SCOPED_TRACE(minutes);
        const QDateTime last = noon.addSecs(minutes * 60);
        const StatsCharts::DateScale s = StatsCharts::dateScale(noon.toMSecsSinceEpoch(), last.toMSecsSinceEpoch());
        EXPECT_LT(s.min, double(noon.toMSecsSinceEpoch()));
        EXPECT_GT(s.max, double(last.toMSecsSinceEpoch()));
        // The room around the points is small beside their span.
        EXPECT_LE(s.max - s.min, std::max(1.05 * double(minutes) * 60000, 24.0 * 3600000));
        ASSERT_FALSE(s.marks.isEmpty());
        EXPECT_LE(s.marks.size(), 7);
        EXPECT_EQ(s.labels.size(), s.marks.size());
        EXPECT_EQ(QSet<QString>(s.labels.begin(), s.labels.end()).size(), s.labels.size()); // one label per mark
        for (double m : s.marks) {
            EXPECT_GE(m, s.min);
            EXPECT_LE(m, s.max);
            const QDateTime at = QDateTime::fromMSecsSinceEpoch(qint64(m));
            EXPECT_EQ(at.time().minute(), 0);
            if (s.marks.size() > 1 && s.marks[1] - s.marks[0] >= 7 * 24 * 3600000.0) {
                EXPECT_EQ(at.date().dayOfWeek(), 1); // weeks start on Mondays
            }
        }
    }
    // Six weeks of redos: a mark every Monday, named by its day.
    const StatsCharts::DateScale weeks =
        StatsCharts::dateScale(noon.toMSecsSinceEpoch(), noon.addDays(42).toMSecsSinceEpoch());
    EXPECT_EQ(weeks.labels.first(), QLocale().toString(QDate(2026, 11, 9), "d MMM"));
    EXPECT_EQ(weeks.marks.size(), 6);
    EXPECT_DOUBLE_EQ(weeks.marks[1] - weeks.marks[0], 7 * 24 * 3600000.0);
}

// --- what a plot can show apart -----------------------------------------------

TEST(StatsThinning, SparsePointsPassAndDensePointsMergeIntoTheirMean)
{
    const StatsCharts::Plot plot{0, 1000, -100, 100, QSizeF(500, 200)}; // 2 units of x per pixel
    const QList<QPointF> sparse{{0, 10}, {100, -20}, {400, 30}, {1000, 0}};
    EXPECT_EQ(StatsCharts::meanLine(sparse, plot), sparse);

    // Three points within one 4-pixel bucket become their mean; the others stay.
    const QList<QPointF> dense{{0, 10}, {96, 0}, {98, 30}, {100, -60}, {400, 30}};
    const QList<QPointF> line = StatsCharts::meanLine(dense, plot);
    ASSERT_EQ(line.size(), 3);
    EXPECT_EQ(line[0], QPointF(0, 10));
    EXPECT_DOUBLE_EQ(line[1].x(), 98);
    EXPECT_DOUBLE_EQ(line[1].y(), -10);
    EXPECT_EQ(line[2], QPointF(400, 30));
}

TEST(StatsThinning, SmoothCurveThroughThePointsWithoutLoops)
{
    const StatsCharts::Plot plot{0, 1000, -100, 100, QSizeF(500, 200)};
    // Two points a pixel apart with very different values: the case where a
    // natural spline swings far out.
    const QList<QPointF> points{{0, 0}, {200, 40}, {202, -60}, {600, 10}, {1000, 30}};
    const QList<QPointF> curve = StatsCharts::smoothCurve(points, plot);
    EXPECT_GT(curve.size(), 100);
    qsizetype at = 0;
    for (const QPointF &p : points) { // every point, in order
        at = curve.indexOf(p, at);
        ASSERT_GE(at, 0) << p.x();
    }
    for (const QPointF &c : curve) {
        EXPECT_GE(c.y(), -70);
        EXPECT_LE(c.y(), 50);
        EXPECT_GE(c.x(), -1);
        EXPECT_LE(c.x(), 1001);
    }
}

TEST(StatsThinning, OneDotPerCellAndColour)
{
    const StatsCharts::Plot plot{0, 100, -100, 100, QSizeF(100, 200)}; // one unit per pixel
    const QList<QPointF> points{{10, 50}, {10.5, 49.5}, {10, 0}, {10, -0.4}, {40, 50}, {10.2, -0.2}};
    QList<QPointF> gains;
    QList<QPointF> losses;
    StatsCharts::distinctDots(points, plot, 2, gains, losses);
    // The second dot lands on the first one's cell; a loss next to a gain keeps its own colour.
    EXPECT_EQ(gains, (QList<QPointF>{{10, 50}, {10, 0}, {40, 50}}));
    EXPECT_EQ(losses, (QList<QPointF>{{10, -0.4}}));
}

// --- series put into the charts -----------------------------------------------

// Algebra: 120 s (trouble 3) redone in 90 s, then 60 s; 60 s (trouble 1), not redone.
// Geometry: 100 s (trouble 2) redone in 150 s with trouble 3.
class StatsSeries : public ::testing::Test {
protected:
    void SetUp() override
    {
        algebraA = f.question(QStringLiteral("Algebra"), 120, 3);
        algebraB = f.question(QStringLiteral("Algebra"), 60, 1);
        geometry = f.question(QStringLiteral("Geometry"), 100, 2);
        f.attempt(algebraA, 90, 0, 0);
        f.attempt(geometry, 150, 3, 1);
        f.attempt(algebraA, 60, 1, 2);
        stats = std::make_unique<StatsController>(f.store.get());
    }

    static QColor markerColor(const QXYSeries &s)
    {
        const QImage m = s.lightMarker();
        return m.pixelColor(m.width() / 2, m.height() / 2);
    }

    StudyStoreFixture f;
    QuestionRecord *algebraA = nullptr;
    QuestionRecord *algebraB = nullptr;
    QuestionRecord *geometry = nullptr;
    std::unique_ptr<StatsController> stats;
};

TEST_F(StatsSeries, ImprovementOverTime)
{
    QLineSeries baseline;
    QLineSeries line;
    QLineSeries outline;
    QLineSeries gains;
    QLineSeries losses;
    QCategoryAxis dates;
    QValueAxis percents;
    stats->drawImprovement(&baseline, &line, &outline, &gains, &losses, &dates, &percents, QSizeF(600, 220));

    const double day0 = double(f.start.toMSecsSinceEpoch());
    const double day1 = double(f.start.addDays(1).toMSecsSinceEpoch());
    const double day2 = double(f.start.addDays(2).toMSecsSinceEpoch());
    EXPECT_EQ(line.name(), QStringLiteral("Improvement"));
    // A smooth curve through every point.
    const QList<QPointF> curve = line.points();
    EXPECT_GT(curve.size(), 3);
    EXPECT_EQ(curve.first(), QPointF(day0, 25));
    EXPECT_TRUE(curve.contains(QPointF(day1, -50)));
    EXPECT_EQ(curve.last(), QPointF(day2, 50));
    EXPECT_EQ(outline.points(), curve);
    EXPECT_EQ(gains.name(), QStringLiteral("Faster"));
    EXPECT_EQ(gains.points(), (QList<QPointF>{{day0, 25}, {day2, 50}}));
    EXPECT_EQ(losses.name(), QStringLiteral("Slower"));
    EXPECT_EQ(losses.points(), (QList<QPointF>{{day1, -50}}));

    // The rule at zero spans the whole date axis.
    EXPECT_EQ(baseline.name(), QStringLiteral("Baseline"));
    ASSERT_EQ(baseline.count(), 2);
    EXPECT_EQ(baseline.at(0), QPointF(dates.min(), 0));
    EXPECT_EQ(baseline.at(1), QPointF(dates.max(), 0));
    EXPECT_LT(dates.min(), day0);
    EXPECT_GT(dates.max(), day2);
    // The marks of the date scale, inside the axis.
    const QStringList marks = dates.categoriesLabels();
    EXPECT_GE(marks.size(), 2);
    for (const QString &m : marks) {
        EXPECT_GE(dates.endValue(m), dates.min());
        EXPECT_LE(dates.endValue(m), dates.max());
    }
    EXPECT_LT(percents.min(), -50);
    EXPECT_GT(percents.max(), 50);

    // Colours: a mint gradient line, mint dots for gains and warm dots for losses.
    const QGradient *gradient = line.pen().brush().gradient();
    ASSERT_TRUE(gradient);
    EXPECT_EQ(gradient->stops().last().second, TavilTheme::mint());
    EXPECT_EQ(gradient->stops().first().second, TavilTheme::mint().darker(135));
    for (const QGradientStop &stop : gradient->stops())
        EXPECT_EQ(stop.second.alpha(), 255);
    EXPECT_EQ(gains.pen().style(), Qt::NoPen);
    EXPECT_EQ(gains.color(), TavilTheme::mint());
    EXPECT_EQ(markerColor(gains).rgb(), TavilTheme::mint().rgb());
    EXPECT_EQ(losses.color(), TavilTheme::warm());
    EXPECT_EQ(markerColor(losses).rgb(), TavilTheme::warm().rgb());
}

TEST_F(StatsSeries, FirstTryAgainstPractice)
{
    QHorizontalBarSeries series;
    QBarCategoryAxis topics;
    QValueAxis minutes;
    stats->drawFirstTry(&series, &topics, &minutes);

    // Most questions at the top, which is the last category.
    EXPECT_EQ(topics.categories(), (QStringList{"Geometry", "Algebra"}));
    ASSERT_EQ(series.count(), 2);
    QBarSet *first = series.barSets()[0];
    QBarSet *practice = series.barSets()[1];
    EXPECT_EQ(first->label(), QStringLiteral("First try"));
    EXPECT_EQ(first->color(), TavilTheme::accent());
    EXPECT_DOUBLE_EQ(first->at(0), 100.0 / 60);
    EXPECT_DOUBLE_EQ(first->at(1), 1.5);
    EXPECT_EQ(practice->label(), QStringLiteral("Practice"));
    EXPECT_EQ(practice->color(), TavilTheme::mint());
    EXPECT_DOUBLE_EQ(practice->at(0), 2.5);
    EXPECT_DOUBLE_EQ(practice->at(1), 1.25);
    EXPECT_EQ(minutes.min(), 0);
    EXPECT_GE(minutes.max(), 2.5);

    EXPECT_EQ(stats->firstTryTip(QStringLiteral("First try"), 1), QStringLiteral("Algebra\nFirst try: 1.5 min"));
    EXPECT_EQ(stats->firstTryTip(QStringLiteral("Practice"), 0), QStringLiteral("Geometry\nPractice: 2.5 min"));
}

TEST_F(StatsSeries, StruggleRateWithPercentMarks)
{
    QBarSeries series;
    QBarCategoryAxis topics;
    QCategoryAxis rates;
    stats->drawStruggle(&series, &topics, &rates);

    EXPECT_EQ(topics.categories(), (QStringList{"Algebra", "Geometry"}));
    ASSERT_EQ(series.count(), 1);
    QBarSet *set = series.barSets()[0];
    EXPECT_EQ(set->label(), QStringLiteral("Trouble rate"));
    // Algebra's redone question was last rated 1 and the other one 1: none struggles.
    EXPECT_DOUBLE_EQ(set->at(0), 0);
    EXPECT_DOUBLE_EQ(set->at(1), 1);
    EXPECT_EQ(rates.categoriesLabels(), (QStringList{"0%", "25%", "50%", "75%", "100%"}));
    EXPECT_DOUBLE_EQ(rates.endValue(QStringLiteral("25%")), 0.25);

    // The screen draws these bars: warm, from the bottom up to the rate.
    const auto &bars = stats->struggleBars()->bars();
    ASSERT_EQ(bars.size(), 2);
    EXPECT_EQ(set->color().alpha(), 0);
    for (const auto &b : bars)
        EXPECT_EQ(b.color, TavilTheme::warm());
    EXPECT_DOUBLE_EQ(bars[1].low, 0);
    EXPECT_DOUBLE_EQ(bars[1].high, 1);
    EXPECT_EQ(bars[1].toolTip, QStringLiteral("Geometry\n100% still a struggle"));
}

TEST_F(StatsSeries, LatestImprovementBySign)
{
    QBarSeries series;
    QBarCategoryAxis topics;
    QValueAxis percents;
    stats->drawLatestImprovement(&series, &topics, &percents);

    EXPECT_EQ(topics.categories(), (QStringList{"Algebra", "Geometry"}));
    QBarSet *set = series.barSets().value(0);
    ASSERT_TRUE(set);
    EXPECT_EQ(set->label(), QStringLiteral("Improvement"));
    EXPECT_DOUBLE_EQ(set->at(0), 50);  // only the latest redo of the redone question
    EXPECT_DOUBLE_EQ(set->at(1), -50); // slower than the first try
    EXPECT_LE(percents.min(), -50);
    EXPECT_GE(percents.max(), 50);

    const auto &bars = stats->improvementBars()->bars();
    ASSERT_EQ(bars.size(), 2);
    EXPECT_EQ(bars[0].color, TavilTheme::mint());
    EXPECT_EQ(bars[1].color, TavilTheme::warm());
    // Bars start at zero: one ends above it, the other below.
    const double zero = (0 - percents.min()) / (percents.max() - percents.min());
    EXPECT_DOUBLE_EQ(bars[0].low, zero);
    EXPECT_DOUBLE_EQ(bars[1].high, zero);
    EXPECT_EQ(bars[1].toolTip, QStringLiteral("Geometry\n50% slower"));
}

TEST_F(StatsSeries, HoverFindsTheNearestPointWithinReach)
{
    const QSizeF plot(600, 220);
    const double day1 = double(f.start.addDays(1).toMSecsSinceEpoch());
    QVariantMap hit = stats->improvementPointNear(QPointF(day1, -48), plot);
    ASSERT_TRUE(hit.value("found").toBool());
    EXPECT_EQ(hit.value("y").toDouble(), -50);
    EXPECT_TRUE(hit.value("text").toString().endsWith(QStringLiteral("\n50% slower")));
    EXPECT_TRUE(hit.value("text").toString().contains(QLocale().toString(f.start.addDays(1), "d MMM yyyy")));
    // Far from every point: nothing.
    EXPECT_FALSE(stats->improvementPointNear(QPointF(day1, 40), plot).value("found").toBool());
}

TEST(StatsNoAttempts, FirstTryBarsOnlyAndNoComparisons)
{
    StudyStoreFixture f;
    f.question(QStringLiteral("Algebra"), 90, 2);
    f.question(QStringLiteral("Algebra"), 30, 0);
    StatsController stats(f.store.get());
    EXPECT_FALSE(stats.hasAttemptPoints());
    EXPECT_FALSE(stats.hasComparisons());

    QHorizontalBarSeries series;
    QBarCategoryAxis topics;
    QValueAxis minutes;
    stats.drawFirstTry(&series, &topics, &minutes);
    ASSERT_EQ(series.count(), 1);
    EXPECT_EQ(series.barSets()[0]->label(), QStringLiteral("First try"));
    // The struggle rate comes from the questions' own trouble levels.
    ASSERT_EQ(stats.struggleBars()->bars().size(), 1);
    EXPECT_DOUBLE_EQ(stats.struggleBars()->bars()[0].value, 0.5);
}

// The store sorts attempts by their cached time; equal times keep their stored
// order both ways, as a stable sort of the times would leave them.
TEST(StatsStoreOrder, AttemptsByTimeWithEqualTimesInStoredOrder)
{
    StudyStoreFixture f;
    const QUuid q = QUuid::createUuid();
    const QList<int> days{3, 1, 1, 2, 0, 2, 1};
    QList<PracticeAttempt *> stored;
    for (int d : days)
        stored.append(f.attempt(q, 10, 0, f.start.addDays(d)));
    for (auto order : {StudyStore::Order::OldestFirst, StudyStore::Order::NewestFirst}) {
        QList<PracticeAttempt *> expected = stored;
        std::stable_sort(expected.begin(), expected.end(), [order](PracticeAttempt *a, PracticeAttempt *b) {
            return order == StudyStore::Order::OldestFirst ? a->createdAt() < b->createdAt()
                                                           : a->createdAt() > b->createdAt();
        });
        EXPECT_EQ(f.store->attempts(order), expected);
    }
    // Moving an attempt in time moves it in the order.
    stored[4]->setCreatedAt(f.start.addDays(9));
    EXPECT_EQ(f.store->attempts(StudyStore::Order::OldestFirst).last(), stored[4]);
}

// --- following the store ------------------------------------------------------

TEST(StatsFollowsTheStore, NewRecordsShowOnTheNextTurnRedrawnOnce)
{
    StudyStoreFixture f;
    StatsController stats(f.store.get());
    EXPECT_FALSE(stats.hasQuestions());
    QSignalSpy changed(&stats, &StatsController::changed);

    QuestionRecord *q = f.question(QStringLiteral("Algebra"), 100, 2);
    ASSERT_TRUE(changed.wait(1000));
    EXPECT_TRUE(stats.hasQuestions());
    EXPECT_EQ(figureValues(stats)[0], QStringLiteral("1"));

    // A finished quiz saves several attempts in a row: one redraw for all of them.
    changed.clear();
    f.attempt(q, 80, 0, 0);
    f.attempt(q, 50, 1, 1);
    f.attempt(q, 40, 3, 2);
    ASSERT_TRUE(changed.wait(1000));
    test_support::runQueuedEvents();
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(figureValues(stats), (QStringList{"1", "3", "4m 30s", "66%"}));
    EXPECT_EQ(stats.attemptPoints().size(), 3);

    // Deleting the question leaves its attempts: back to the empty state.
    changed.clear();
    f.store->remove(q);
    ASSERT_TRUE(changed.wait(1000));
    EXPECT_FALSE(stats.hasQuestions());
    EXPECT_FALSE(stats.hasAttemptPoints());
    EXPECT_EQ(figureValues(stats)[1], QStringLiteral("3"));
}

} // namespace
