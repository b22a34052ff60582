// The statistics screen over 10,000 questions in 12 topics with 100,000 attempts,
// offscreen: opening it, and one new attempt until the next drawn frame, with the
// parts of that time (statistics, models and series, chart drawing) measured in the
// same run; then the straightforward way of drawing every point for comparison.
#include "app/shell/AppContext.h"
#include "app/stats/StatsController.h"
#include "StudyHistory.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QElapsedTimer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QtCharts/QBarCategoryAxis>
#include <QtCharts/QBarSeries>
#include <QtCharts/QCategoryAxis>
#include <QtCharts/QHorizontalBarSeries>
#include <QtCharts/QLineSeries>
#include <QtCharts/QValueAxis>
#include <QtQml/qqmlextensionplugin.h>
#include <benchmark/benchmark.h>
#include <memory>

Q_IMPORT_QML_PLUGIN(LernoxPlugin)

namespace {

constexpr int kQuestions = 10000;
constexpr int kAttempts = 100000;
// A fixed end, so the history filled from it with the default seed is the same on every run.
const QDateTime kEnd(QDate(2026, 12, 13), QTime(18, 0));

// Runs everything that is queued (the store's signal, the redraw, the charts'
// scene renders) until nothing is left.
void settle()
{
    // Up to 200 rounds, ending at the first round in which the dispatcher reports it handled
    // nothing.
    QAbstractEventDispatcher *d = QAbstractEventDispatcher::instance();
    for (int i = 0; i < 200 && d->processEvents(QEventLoop::AllEvents); ++i) {}
}

struct History {
    QTemporaryDir dir;
    std::unique_ptr<StudyStore> store;
    History()
    {
        // Filled once with 26 weeks of history ending at kEnd; fillStudyHistory saves the store
        // itself.
        store = StudyStore::open(dir.path());
        fillStudyHistory(*store, kQuestions, kAttempts, 26, kEnd);
    }
    // How many attempts addAttempt has inserted; it picks both the question and the time.
    int added = 0;
    // One redo of some question, a minute after the last one.
    void addAttempt()
    {
        const QList<QuestionRecord *> qs = store->questions(StudyStore::Order::OldestFirst);
        // A stride of 7919 modulo the question count spreads the picks: with 10,000 questions,
        // added 0, 1 and 2 give indices 0, 7919 and 5838.
        QuestionRecord *q = qs[(added * 7919) % qs.size()];
        ++added;
        // Inserted without saving, at 70 % of the first try. Trouble cycles 1, 2, 3, 0, and each
        // attempt falls a minute after the last one, counted from kEnd.
        store->insert(new PracticeAttempt(q->id(), q->durationSeconds() * 0.7, added % 4, kEnd.addSecs(60 * added)));
    }
};

History &history()
{
    // One history serves every benchmark in the binary, so attempts added by BM_NewAttemptToFrame
    // remain for those that run after it.
    static History h;
    return h;
}

struct Screen {
    // Constructed with only the store among its services.
    AppContext app;
    QQmlEngine engine;
    std::unique_ptr<QQuickWindow> window;
    std::unique_ptr<QObject> view;
    explicit Screen(StudyStore *store) : app(AppContext::Services{.store = store})
    {
        window = std::make_unique<QQuickWindow>();
        window->resize(1200, 1500); // the whole page, nothing scrolled away
        QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/Lernox/qml/StatsView.qml")));
        view.reset(component.createWithInitialProperties({{QStringLiteral("app"), QVariant::fromValue(&app)}}));
        if (!view) {
            qFatal("StatsView: %s", qPrintable(component.errorString()));
        }
        auto *item = qobject_cast<QQuickItem *>(view.get());
        item->setParentItem(window->contentItem());
        item->setSize(window->size());
        window->show();
    }
    // Read from the view's stats property, so it is the controller the screen actually draws from.
    StatsController *controller() const { return view->property("stats").value<StatsController *>(); }
    // Queued work is drained first, so the grabbed image shows the screen after every pending
    // update.
    QImage frame()
    {
        settle();
        return window->grabWindow();
    }
};

void BM_OpenScreen(benchmark::State &state)
{
    History &h = history();
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        // Construction, loading and the first settled frame are timed; the Screen's destruction at
        // the end of the iteration is not.
        Screen screen(h.store.get());
        const QImage image = screen.frame();
        state.SetIterationTime(double(t.nsecsElapsed()) / 1e9);
        benchmark::DoNotOptimize(image.constBits());
    }
}

void BM_NewAttemptToFrame(benchmark::State &state)
{
    History &h = history();
    Screen screen(h.store.get());
    // Opened and drawn once before the loop, so each iteration times only a new attempt through to
    // the next grabbed frame.
    screen.frame();
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        h.addAttempt();
        const QImage image = screen.frame();
        state.SetIterationTime(double(t.nsecsElapsed()) / 1e9);
        benchmark::DoNotOptimize(image.constBits());
    }
    // The store's attempt count after all the added ones.
    state.counters["attempts"] = h.store->attemptCount();
}

// The parts: statistics alone, then the controller's refresh (statistics and
// models), then the draw functions filling series that belong to no chart.
void BM_PartStatistics(benchmark::State &state)
{
    History &h = history();
    for (auto _ : state) {
        // The lists are fetched inside the loop, so their ordering counts as part of the
        // statistics.
        const auto questions = h.store->questions(StudyStore::Order::OldestFirst);
        const auto attempts = h.store->attempts(StudyStore::Order::OldestFirst);
        benchmark::DoNotOptimize(PracticeStatistics::attemptPoints(questions, attempts));
        benchmark::DoNotOptimize(PracticeStatistics::topicStats(questions, attempts));
        benchmark::DoNotOptimize(PracticeStatistics::totalStudySeconds(questions, attempts));
        benchmark::DoNotOptimize(PracticeStatistics::comfortableRedoRate(attempts));
    }
}

void BM_PartRefresh(benchmark::State &state)
{
    History &h = history();
    // A controller with no view attached, so refresh() costs no drawing.
    StatsController stats(h.store.get());
    for (auto _ : state)
        stats.refresh();
}

void BM_PartDrawSeries(benchmark::State &state)
{
    History &h = history();
    StatsController stats(h.store.get());
    // These persist across iterations, so each draw call refills series that already hold the
    // previous iteration's points.
    QLineSeries baseline, gains, losses;
    QLineSeries line, outline;
    QCategoryAxis dates;
    QValueAxis percents, minutes, latest;
    QHorizontalBarSeries firstTry;
    QBarSeries struggle, improvement;
    // Each bar chart gets its own category axis.
    QBarCategoryAxis topics1, topics2, topics3;
    QCategoryAxis rates;
    for (auto _ : state) {
        // The plot size handed to the improvement chart's draw.
        stats.drawImprovement(&baseline, &line, &outline, &gains, &losses, &dates, &percents, QSizeF(1000, 215));
        stats.drawFirstTry(&firstTry, &topics1, &minutes);
        stats.drawStruggle(&struggle, &topics2, &rates);
        stats.drawLatestImprovement(&improvement, &topics3, &latest);
    }
    // Point counts from the last iteration: how many points the drawn line and dots hold.
    state.counters["line points"] = double(line.count());
    state.counters["dots"] = double(gains.count() + losses.count());
}

// The straightforward way: every attempt point into the line and the dots.
void BM_AllPointsToFrame(benchmark::State &state)
{
    History &h = history();
    Screen screen(h.store.get());
    screen.frame();
    // Points are taken from the controller once the screen has settled.
    const QList<AttemptPoint> &points = screen.controller()->attemptPoints();
    QList<QPointF> xy;
    QList<QPointF> gains;
    QList<QPointF> losses;
    for (const AttemptPoint &p : points) {
        // X is milliseconds since the epoch and y the improvement percent; a change of exactly 0 %
        // counts as a gain.
        xy.append(QPointF(double(p.date.toMSecsSinceEpoch()), p.improvementPercent));
        (p.improvementPercent >= 0 ? gains : losses).append(xy.last());
    }
    auto *chart = screen.view->findChild<QQuickItem *>(QStringLiteral("improvementChart"));
    // Looks a series up by name through the chart item's invokable series method; anything that is
    // not an XY series stops the run.
    const auto series = [chart](const char *name) {
        QAbstractSeries *s = nullptr;
        QMetaObject::invokeMethod(chart, "series", Q_RETURN_ARG(QAbstractSeries *, s),
                                  Q_ARG(QString, QLatin1String(name)));
        if (!qobject_cast<QXYSeries *>(s))
            qFatal("no series %s", name);
        return static_cast<QXYSeries *>(s);
    };
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        // Every attempt's point replaces the series' contents, then the screen is settled and
        // grabbed.
        series("Improvement")->replace(xy);
        series("Faster")->replace(gains);
        series("Slower")->replace(losses);
        const QImage image = screen.frame();
        state.SetIterationTime(double(t.nsecsElapsed()) / 1e9);
        benchmark::DoNotOptimize(image.constBits());
    }
}

} // namespace

BENCHMARK(BM_OpenScreen)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_NewAttemptToFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(60);
BENCHMARK(BM_PartStatistics)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_PartRefresh)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_PartDrawSeries)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_AllPointsToFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

int main(int argc, char **argv)
{
    // Only an unset variable gets the default; one that is set, even to empty, is left alone.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (!qEnvironmentVariableIsSet("QT_QUICK_BACKEND"))
        qputenv("QT_QUICK_BACKEND", "software");
    // QApplication rather than QGuiApplication, since Qt Charts draws through the widgets'
    // graphics view.
    QApplication app(argc, argv);
    QQuickStyle::setStyle(QStringLiteral("Fusion"));
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
namespace {
// Registered at static initialization like the others, so RunSpecifiedBenchmarks in main runs them
// even though they are defined after it. Each probe isolates one step of the statistics.
void BM_ProbeSortAttempts(benchmark::State &state)
{
    History &h = history();
    for (auto _ : state)
        benchmark::DoNotOptimize(h.store->attempts(StudyStore::Order::OldestFirst));
}
void BM_ProbeQuestions(benchmark::State &state)
{
    History &h = history();
    for (auto _ : state)
        benchmark::DoNotOptimize(h.store->questions(StudyStore::Order::OldestFirst));
}
void BM_ProbeToMSecs(benchmark::State &state)
{
    History &h = history();
    // The list is fetched once outside the loop, so only the conversions are timed.
    const auto attempts = h.store->attempts(StudyStore::Order::OldestFirst);
    for (auto _ : state) {
        qint64 s = 0;
        // Each attempt's time is converted to milliseconds and summed, so the work is used.
        for (auto *a : attempts)
            s += a->createdAt().toMSecsSinceEpoch();
        benchmark::DoNotOptimize(s);
    }
}
void BM_ProbeTopicStats(benchmark::State &state)
{
    History &h = history();
    const auto questions = h.store->questions(StudyStore::Order::OldestFirst);
    const auto attempts = h.store->attempts(StudyStore::Order::OldestFirst);
    for (auto _ : state)
        benchmark::DoNotOptimize(PracticeStatistics::topicStats(questions, attempts));
}
void BM_ProbePoints(benchmark::State &state)
{
    History &h = history();
    const auto questions = h.store->questions(StudyStore::Order::OldestFirst);
    const auto attempts = h.store->attempts(StudyStore::Order::OldestFirst);
    for (auto _ : state)
        benchmark::DoNotOptimize(PracticeStatistics::attemptPoints(questions, attempts));
}
} // namespace
BENCHMARK(BM_ProbeSortAttempts)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ProbeQuestions)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ProbeToMSecs)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ProbeTopicStats)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ProbePoints)->Unit(benchmark::kMillisecond)->Iterations(5);
