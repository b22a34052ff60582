#pragma once

#include "ScreenController.h"

#include "StatsBarListModel.h"
#include "StatsCharts.h"
#include "StatsFigureListModel.h"
#include "practice/PracticeStatistics.h"

#include <QColor>
#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QSizeF>
#include <QTimer>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

class AppContext;
class StudyStore;

// The statistics screen: figures and charts computed from every stored question
// and attempt, again after each change of the store. The screen declares its
// charts; the draw functions put the data, ranges and colours into them.
class StatsController : public ScreenController {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool hasQuestions READ hasQuestions NOTIFY changed)
    Q_PROPERTY(StatsFigureListModel *figures READ figures CONSTANT)
    Q_PROPERTY(bool hasAttemptPoints READ hasAttemptPoints NOTIFY changed)
    Q_PROPERTY(int firstTryChartHeight READ firstTryChartHeight NOTIFY changed)
    Q_PROPERTY(StatsBarListModel *struggleBars READ struggleBars CONSTANT)
    Q_PROPERTY(StatsBarListModel *improvementBars READ improvementBars CONSTANT)
    Q_PROPERTY(bool hasComparisons READ hasComparisons NOTIFY changed)
    Q_PROPERTY(double barWidth READ barWidth CONSTANT)

public:
    static constexpr int shownTopicLimit = 10;
    static constexpr int topicRowHeight = 42;
    static constexpr int firstTryMinimumHeight = 230;
    static constexpr double barWidth() { return 0.6; }

    // From QML: the store arrives with `app`.
    explicit StatsController(QObject *parent = nullptr);
    explicit StatsController(StudyStore *store, QObject *parent = nullptr);

    bool hasQuestions() const { return m_questionCount > 0; }
    StatsFigureListModel *figures() { return &m_figures; }
    bool hasAttemptPoints() const { return !m_points.isEmpty(); }
    int firstTryChartHeight() const;
    StatsBarListModel *struggleBars() { return &m_struggleBars; }
    StatsBarListModel *improvementBars() { return &m_improvementBars; }
    bool hasComparisons() const { return !m_improvementBars.bars().isEmpty(); }

    // Everything below reads what the last refresh computed.
    const QList<AttemptPoint> &attemptPoints() const { return m_points; }
    const QList<TopicStat> &shownTopics() const { return m_shownTopics; }
    StatsCharts::Plot improvementPlot(QSizeF plotSize) const;

    // Baseline, smoothed line (with its outline) and the dots of gains and losses,
    // on a plot of `plotSize` pixels (how many points can be told apart depends on it).
    Q_INVOKABLE void drawImprovement(QObject *baseline, QObject *line, QObject *outline, QObject *gains,
                                     QObject *losses, QObject *dateAxis, QObject *percentAxis, QSizeF plotSize) const;
    // Horizontal bars, most questions at the top.
    Q_INVOKABLE void drawFirstTry(QObject *series, QObject *topicAxis, QObject *minutesAxis) const;
    // The bar series of the two vertical charts carry the values and the hover
    // areas; their fill is transparent because the screen draws the bars.
    Q_INVOKABLE void drawStruggle(QObject *series, QObject *topicAxis, QObject *rateAxis) const;
    Q_INVOKABLE void drawLatestImprovement(QObject *series, QObject *topicAxis, QObject *percentAxis) const;

    // The attempt point nearest to `value` (chart coordinates, x in ms since
    // the epoch) within 10 pixels: {found, x, y, text}.
    Q_INVOKABLE QVariantMap improvementPointNear(QPointF value, QSizeF plotSize) const;
    // Hover text of a bar of the first-try chart, by bar set label and bar index.
    Q_INVOKABLE QString firstTryTip(const QString &setLabel, int index) const;

    // Recomputes at once (the store's signals do it on the next turn of the event loop).
    void refresh();

signals:
    void changed();

protected:
    void attach(AppContext &app) override;

private:
    void init(StudyStore *store);
    void scheduleRefresh();
    QPointer<StudyStore> m_store;
    QTimer m_pending;
    int m_questionCount = 0;
    StatsFigureListModel m_figures;
    StatsBarListModel m_struggleBars;
    StatsBarListModel m_improvementBars;
    QList<AttemptPoint> m_points;
    QList<QPointF> m_pointXY; // x: ms since the epoch, y: percent
    QList<TopicStat> m_shownTopics;
    StatsCharts::DateScale m_dates;
    StatsCharts::AxisScale m_improvementScale;
    StatsCharts::AxisScale m_minutesScale;
    StatsCharts::AxisScale m_rateScale;
    StatsCharts::AxisScale m_latestScale;
};
