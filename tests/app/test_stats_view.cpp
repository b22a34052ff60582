// The statistics view loaded offscreen over a real store: which parts show, what
// its charts hold (read back from the chart objects), that it follows the store and
// the palette, and that it does so without a QML warning.
#include "app/theme/ThemeContrast.h"
#include "app/shell/AppContext.h"
#include "app/stats/ChartValueAxis.h"
#include "Fakes.h"
#include "app/stats/StatsController.h"
#include "StudyStoreFixture.h"
#include "app/theme/TavilTheme.h"

#include <QGuiApplication>
#include <QPalette>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTest>
#include <QtCharts/QAbstractBarSeries>
#include <QtCharts/QBarSet>
#include <QtCharts/QXYSeries>
#include <QtQml/qqmlextensionplugin.h>
#include <gtest/gtest.h>

// Links in the statically built Lernox QML module, so its types register with the engine without a
// plugin search at run time.
Q_IMPORT_QML_PLUGIN(LernoxPlugin)

namespace {

// Warnings from the running test. It is a global because qInstallMessageHandler takes a plain
// function, which cannot capture. Each SetUp empties it and every test ends by expecting it empty.
QStringList g_warnings;

// Message handler for each test. It keeps warnings, criticals and fatals and drops debug and info.
// It passes nothing on to the previous handler, so these messages stay out of the log while it is
// installed.
void collect(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    // Messages with this opening are dropped before the type check, so they never fail the
    // empty-warnings checks.
    if (message.startsWith(QLatin1String("This plugin does not support")))
        return;
    if (type == QtWarningMsg || type == QtCriticalMsg || type == QtFatalMsg)
        g_warnings.append(message);
}

class StatsView : public ::testing::Test {
protected:
    // Set once per suite, before any view is created, so every loaded control uses the same style.
    static void SetUpTestSuite() { QQuickStyle::setStyle(QStringLiteral("Fusion")); }
    void SetUp() override
    {
        // A fresh context per test over the fixture's store. f is declared first, so the store is
        // built before the context and destroyed after it.
        app = std::make_unique<AppContext>(AppContext::Services{.store = f.store.get()});
        g_warnings.clear();
        // Kept so TearDown can put it back. It is installed after the context is built, so only
        // what the view and later steps say is collected.
        previous = qInstallMessageHandler(collect);
    }
    void TearDown() override
    {
        // The view goes before the window whose content item it sits in, and both go before the
        // previous handler is put back.
        view.reset();
        window.reset();
        qInstallMessageHandler(previous);
        // Resets the application palette, which the third test turns dark, so later tests start
        // from the default.
        QGuiApplication::setPalette(QPalette());
    }
    void open()
    {
        // A new window per call. The explicit 1100×1500 size gives the charts room to lay out
        // before their sizes are read.
        window = std::make_unique<QQuickWindow>();
        window->resize(1100, 1500);
        QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/Lernox/qml/StatsView.qml")));
        view.reset(qobject_cast<QQuickItem *>(
            component.createWithInitialProperties({{QStringLiteral("app"), QVariant::fromValue(app.get())}})));
        // When creation fails, the QML errors go into the failure message.
        ASSERT_TRUE(view) << component.errorString().toStdString();
        view->setParentItem(window->contentItem());
        view->setSize(window->size());
        window->show();
        // The controller reads the store when the view gets it: everything is in place now.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }
    // Finds a chart by objectName among the view's descendants; the result is null when no item
    // has that name.
    QQuickItem *chart(const char *name) const { return view->findChild<QQuickItem *>(QLatin1String(name)); }
    static QAbstractSeries *series(QQuickItem *chart, const QString &name)
    {
        QAbstractSeries *s = nullptr;
        // Calls the chart's invokable series() by name. s stays null if the call fails or no
        // series has that name.
        QMetaObject::invokeMethod(chart, "series", Q_RETURN_ARG(QAbstractSeries *, s), Q_ARG(QString, name));
        return s;
    }
    static QAbstractSeries *seriesAt(QQuickItem *chart, int index)
    {
        QAbstractSeries *s = nullptr;
        QMetaObject::invokeMethod(chart, "series", Q_RETURN_ARG(QAbstractSeries *, s), Q_ARG(int, index));
        return s;
    }
    static QStringList seriesNames(QQuickItem *chart)
    {
        QStringList out;
        // count is the chart's number of series. A missing series adds an empty name, so positions
        // in the list still match indexes.
        const int count = chart->property("count").toInt();
        for (int i = 0; i < count; ++i) {
            QAbstractSeries *s = seriesAt(chart, i);
            out.append(s ? s->name() : QString());
        }
        return out;
    }
    // Returns the visibility of the first item whose title property equals the text. It returns
    // false both when that item is hidden and when no item has that title.
    bool visibleNamed(const QString &title) const
    {
        for (QQuickItem *item : view->findChildren<QQuickItem *>()) {
            if (item->property("title").toString() == title)
                return item->isVisible();
        }
        return false;
    }

    StudyStoreFixture f;
    std::unique_ptr<AppContext> app;
    QQmlEngine engine;
    std::unique_ptr<QQuickWindow> window;
    std::unique_ptr<QQuickItem> view;
    QtMessageHandler previous = nullptr;
};

TEST_F(StatsView, EmptyStoreAndOrphansShowOnlyThePanel)
{
    // The attempt's id is freshly made, so it belongs to no question in the store and must count
    // as no data.
    f.attempt(QUuid::createUuid(), 40, 0, f.start);
    open();
    EXPECT_TRUE(visibleNamed(QStringLiteral("Stats will appear here")));
    EXPECT_FALSE(chart("improvementChart")->isVisible());
    EXPECT_TRUE(g_warnings.isEmpty()) << g_warnings.join('\n').toStdString();
}

TEST_F(StatsView, QuestionsWithoutAttemptsShowThePanelsBesideTheFirstTryBars)
{
    f.question(QStringLiteral("Algebra"), 90, 2);
    open();
    EXPECT_FALSE(visibleNamed(QStringLiteral("Stats will appear here")));
    EXPECT_TRUE(visibleNamed(QStringLiteral("No redo attempts yet")));
    EXPECT_TRUE(visibleNamed(QStringLiteral("No comparisons yet")));
    EXPECT_FALSE(chart("improvementChart")->isVisible());
    auto *bars = qobject_cast<QAbstractBarSeries *>(seriesAt(chart("firstTryChart"), 0));
    ASSERT_TRUE(bars);
    ASSERT_EQ(bars->count(), 1);
    EXPECT_EQ(bars->barSets()[0]->label(), QStringLiteral("First try"));
    // With a single question the chart takes its minimum height from the controller's constant.
    EXPECT_EQ(chart("firstTryChart")->height(), StatsController::firstTryMinimumHeight);
    EXPECT_TRUE(g_warnings.isEmpty()) << g_warnings.join('\n').toStdString();
}

TEST_F(StatsView, ChartsHoldTheSeriesAndFollowTheStoreAndThePalette)
{
    QuestionRecord *a = f.question(QStringLiteral("Algebra"), 120, 3);
    QuestionRecord *g = f.question(QStringLiteral("Geometry"), 100, 2);
    f.attempt(a, 90, 0, 0);
    f.attempt(g, 150, 3, 1);
    open();

    QQuickItem *improvement = chart("improvementChart");
    ASSERT_TRUE(improvement && improvement->isVisible());
    // Series are listed by index, so this also checks the order in which they are drawn.
    EXPECT_EQ(seriesNames(improvement),
              (QStringList{"Baseline", "Faster", "Slower", "Improvement outline", "Improvement"}));
    auto *gains = qobject_cast<QXYSeries *>(series(improvement, QStringLiteral("Faster")));
    auto *losses = qobject_cast<QXYSeries *>(series(improvement, QStringLiteral("Slower")));
    auto *baseline = qobject_cast<QXYSeries *>(series(improvement, QStringLiteral("Baseline")));
    ASSERT_TRUE(gains && losses && baseline);
    // With one redo per question, one point lands in Faster and one in Slower.
    EXPECT_EQ(gains->count(), 1);
    EXPECT_EQ(losses->count(), 1);
    EXPECT_EQ(gains->color(), TavilTheme::mint());
    EXPECT_EQ(losses->color(), TavilTheme::warm());
    // The rule at zero in the secondary text colour at 0.35 of its opacity.
    const QColor text = QGuiApplication::palette().color(QPalette::Text);
    // Only rgb is compared here; the alpha is checked on its own below.
    EXPECT_EQ(baseline->color().rgb(), text.rgb());
    // The expected alpha works out as 0.6 × 0.35 = 0.21, within 0.01.
    EXPECT_NEAR(baseline->color().alphaF(), 0.6 * 0.35, 0.01);

    QQuickItem *firstTry = chart("firstTryChart");
    auto *bars = qobject_cast<QAbstractBarSeries *>(seriesAt(firstTry, 0));
    ASSERT_TRUE(bars);
    ASSERT_EQ(bars->count(), 2);
    EXPECT_EQ(bars->barSets()[0]->label(), QStringLiteral("First try"));
    EXPECT_EQ(bars->barSets()[0]->color(), TavilTheme::accent());
    EXPECT_EQ(bars->barSets()[1]->label(), QStringLiteral("Practice"));
    EXPECT_EQ(bars->barSets()[1]->color(), TavilTheme::mint());

    // A redo recorded elsewhere shows without reopening the screen.
    f.attempt(a, 30, 0, 2);
    // The new attempt reaches the chart through the store alone, and the check passes only once
    // the gains series holds the second point.
    EXPECT_TRUE(waitFor([&] { return gains->count() == 2; }));

    // Dark: axes, labels and the rule follow the palette.
    ChartValueAxis *axis = nullptr;
    // The last value axis attached to the gains series is the one checked; axes of other types are
    // skipped.
    for (QAbstractAxis *a : gains->attachedAxes()) {
        if (auto *v = qobject_cast<ChartValueAxis *>(a))
            axis = v;
    }
    ASSERT_TRUE(axis);
    // Under the default light palette the labels start out dark.
    EXPECT_LT(axis->labelsColor().lightnessF(), 0.5);
    const QPalette light = QGuiApplication::palette();
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(30, 30, 34));
    dark.setColor(QPalette::Base, QColor(24, 24, 28));
    dark.setColor(QPalette::Text, QColor(235, 235, 240));
    dark.setColor(QPalette::WindowText, QColor(235, 235, 240));
    // Only these four roles are set; the other roles keep QPalette's defaults.
    QGuiApplication::setPalette(dark);
    // The test waits for the labels to turn light before it reads the title and the rule.
    EXPECT_TRUE(waitFor([&] { return axis->labelsColor().lightnessF() > 0.5; }));
    EXPECT_GT(axis->titleColor().lightnessF(), 0.5);
    // The rule now takes the dark palette's text rgb.
    EXPECT_EQ(baseline->color().rgb(), QColor(235, 235, 240).rgb());
    // The axes' text reads on its card (the base at 0.62 over the window) at 4.5:1, in light and
    // dark: an opaque colour, as the charts draw it.
    for (const QPalette &palette : {light, dark}) {
        QGuiApplication::setPalette(palette);
        // The ratio below is computed on solid colours, so the labels must be fully opaque first.
        EXPECT_TRUE(waitFor([&] { return axis->labelsColor().alpha() == 255; }));
        QColor base = palette.color(QPalette::Base);
        base.setAlphaF(0.62f);
        // For example, in dark a base of (24,24,28) at 0.62 over a window of (30,30,34) gives a
        // card close to (26,26,30).
        const QColor card = ThemeContrast::composite(base, palette.color(QPalette::Window));
        for (const QColor &c : {axis->labelsColor(), axis->titleColor()})
            EXPECT_GE(ThemeContrast::ratio(c, card), 4.5)
                << c.name().toStdString() << " on " << card.name().toStdString();
    }
    // This also covers any warning raised while the palette was switched.
    EXPECT_TRUE(g_warnings.isEmpty()) << g_warnings.join('\n').toStdString();
}

} // namespace
