/*
 * Builds the statistics screen from the store. refresh reads every question and attempt oldest
 * first and computes the figures, topic bar lists, improvement points and every axis scale. It
 * caches them in members and emits changed. The draw functions, called from QML with chart series
 * and axes, only copy that cached state into them, and the hover helpers read it too, so all of
 * them reflect the last refresh. Store signals start a zero-interval single-shot timer, so a burst
 * of changes in one event-loop turn leads to one refresh.
 */
#include "StatsController.h"

#include "AppContext.h"
#include "TavilTheme.h"
#include "core/Percent.h"
#include "core/StudyDuration.h"
#include "store/StudyStore.h"

#include <QGuiApplication>
#include <QLocale>
#include <QPainter>
#include <QtCharts/QAbstractBarSeries>
#include <QtCharts/QBarCategoryAxis>
#include <QtCharts/QBarSet>
#include <QtCharts/QCategoryAxis>
#include <QtCharts/QValueAxis>
#include <QtCharts/QXYSeries>
#include <algorithm>
#include <cmath>

namespace {

// Diameter in logical pixels of each improvement dot.
constexpr double kDotSize = 7;
// Grid cell for distinctDots: a dot within the same 2-pixel cell as an earlier one of its colour
// is not drawn.
constexpr double kDotCellPixels = 2;
// Column band over which meanLine averages the improvement points before smoothing.
constexpr double kLineBucketPixels = 6;
// Hover radius in pixels used by improvementPointNear.
constexpr double kHoverPixels = 10;

// Seconds to minutes with one decimal in the current locale: 95 seconds gives 1.6 min.
QString minutesText(double seconds)
{
    return QLocale().toString(seconds / 60, 'f', 1) + QStringLiteral(" min");
}

QString percentText(int percent)
{
    return QString::number(percent) + QLatin1Char('%');
}

QString fasterText(double percent)
{
    // A negative percentage is worded as slower and shows the negated rounded value.
    const int shown = shownPercentOf(percent);
    return percent >= 0 ? percentText(shown) + QStringLiteral(" faster")
                        : percentText(-shown) + QStringLiteral(" slower");
}

// printf-style format for value axis labels: 1 decimal gives %.1f.
QString labelFormat(int decimals)
{
    return QStringLiteral("%.%1f").arg(decimals);
}

// A filled circle for the light markers: drawn once, stamped at every point.
QImage dotImage(const QColor &color)
{
    // Rendered at the screen's device pixel ratio and tagged with it, so at ratio 2 a 14-pixel
    // image still draws 7 logical pixels wide; without a GUI application the ratio is 1.
    const qreal dpr = qGuiApp ? std::max<qreal>(1, qGuiApp->devicePixelRatio()) : 1;
    const int side = int(std::ceil(kDotSize * dpr));
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    // Inset by half a pixel so the antialiased edge stays inside the image.
    p.drawEllipse(QRectF(0.5, 0.5, side - 1, side - 1));
    p.end();
    image.setDevicePixelRatio(dpr);
    return image;
}

// A wrong type from QML gives null, and each draw function then returns without touching any
// chart.
template<class T>
T *as(QObject *o)
{
    return qobject_cast<T *>(o);
}

QColor transparent()
{
    return QColor(Qt::transparent);
}

// One bar set named `name` holding `values`; the series keeps nothing else.
QBarSet *resetBars(QAbstractBarSeries *series, const QString &name, const QColor &color)
{
    // Clearing first drops earlier sets, so the series ends up with exactly this one.
    series->clear();
    auto *set = new QBarSet(name);
    set->setColor(color);
    set->setBorderColor(transparent());
    series->append(set);
    return set;
}

} // namespace

// Without a store every figure and chart starts empty; attach can supply a store afterwards.
StatsController::StatsController(QObject *parent) : ScreenController(parent)
{
    init(nullptr);
}

StatsController::StatsController(StudyStore *store, QObject *parent) : ScreenController(parent)
{
    init(store);
}

void StatsController::attach(AppContext &app)
{
    init(app.store());
}

// May run twice, once from a constructor and again from attach; UniqueConnection keeps the timer
// connected only once. The closing refresh fills every member before any store signal arrives.
void StatsController::init(StudyStore *store)
{
    // Several records saved in one go (a finished quiz) redraw once.
    m_pending.setSingleShot(true);
    m_pending.setInterval(0);
    connect(&m_pending, &QTimer::timeout, this, &StatsController::refresh, Qt::UniqueConnection);
    m_store = store;
    if (store) {
        connect(store, &StudyStore::questionsChanged, this, &StatsController::scheduleRefresh);
        connect(store, &StudyStore::attemptsChanged, this, &StatsController::scheduleRefresh);
    }
    refresh();
}

// Restarting the single-shot timer on each signal defers the work to the next event-loop turn and
// merges that turn's signals into one refresh.
void StatsController::scheduleRefresh()
{
    m_pending.start();
}

// One row per shown topic, with a floor: 3 topics give 126, raised to 230; 10 topics give 420.
int StatsController::firstTryChartHeight() const
{
    return std::max(firstTryMinimumHeight, topicRowHeight * int(m_shownTopics.size()));
}

void StatsController::refresh()
{
    // A direct call cancels any scheduled refresh, since this call already reads the current
    // store.
    m_pending.stop();
    QList<QuestionRecord *> questions;
    QList<PracticeAttempt *> attempts;
    if (m_store) {
        questions = m_store->questions(StudyStore::Order::OldestFirst);
        attempts = m_store->attempts(StudyStore::Order::OldestFirst);
    }
    m_questionCount = int(questions.size());
    m_points = PracticeStatistics::attemptPoints(questions, attempts);
    const QList<TopicStat> topics = PracticeStatistics::topicStats(questions, attempts);
    const double total = PracticeStatistics::totalStudySeconds(questions, attempts);
    const double comfortable = PracticeStatistics::comfortableRedoRate(attempts);

    m_figures.setFigures({
        {QStringLiteral("square.stack.3d.up"), QString::number(questions.size()), QStringLiteral("questions")},
        {QStringLiteral("arrow.clockwise"), QString::number(attempts.size()), QStringLiteral("redo attempts")},
        {QStringLiteral("timer"), studyTotalDuration(total), QStringLiteral("total study time")},
        {QStringLiteral("checkmark.seal"),
         attempts.isEmpty() ? QStringLiteral("—") : percentText(shownPercent(comfortable)),
         QStringLiteral("comfortable redos")},
    });

    // Only the first shownTopicLimit topics are charted, in the order topicStats returns them.
    m_shownTopics = topics.mid(0, shownTopicLimit);

    // Improvement over time: x in ms since the epoch.
    m_pointXY.clear();
    m_pointXY.reserve(m_points.size());
    double low = 0;
    double high = 0;
    qsizetype source = 0; // the points follow the attempts, orphans left out
    for (const AttemptPoint &p : std::as_const(m_points)) {
        // Walks the attempts alongside the points, both oldest first, so each point's x is its
        // attempt's creation time. Once an id is not found, source stays at the end, and that
        // point and every later one use their own date.
        while (source < attempts.size() && attempts[source]->id() != p.id)
            ++source;
        const qint64 ms = source < attempts.size() ? attempts[source++]->createdAtMSecs() : p.date.toMSecsSinceEpoch();
        m_pointXY.append(QPointF(double(ms), p.improvementPercent));
        // Both bounds start at 0, so the scale always contains the zero baseline.
        low = std::min(low, p.improvementPercent);
        high = std::max(high, p.improvementPercent);
    }
    // Room for the dots at the extremes before rounding out.
    const double span = high - low;
    // Pads 4% of the span only on a side that leaves zero. Points from -20 to 80 give
    // niceScale(-24, 84, 6), which settles on -25…100 in steps of 25.
    m_improvementScale = StatsCharts::niceScale(low < 0 ? low - 0.04 * span : 0, high > 0 ? high + 0.04 * span : 0, 6);
    // Takes the first and last x as the range, which relies on the points being in time order.
    m_dates = m_pointXY.isEmpty() ? StatsCharts::DateScale{}
                                  : StatsCharts::dateScale(qint64(m_pointXY.first().x()), qint64(m_pointXY.last().x()));

    // First try against practice, in minutes.
    double longest = 0;
    for (const TopicStat &t : std::as_const(m_shownTopics))
        longest = std::max({longest, t.firstAverageSeconds / 60, t.practiceAverageSeconds.value_or(0) / 60});
    // With no minutes to show, the axis spans 0…1.
    m_minutesScale = StatsCharts::niceScale(0, longest > 0 ? longest : 1, 6);

    // Struggle: a rate axis that reaches at least a quarter.
    double worst = 0;
    for (const TopicStat &t : std::as_const(m_shownTopics))
        worst = std::max(worst, t.troubleRate);
    // A worst rate of 0.2 is raised to 0.25, and with 5 marks the scale becomes 0…0.3 in steps of
    // 0.1.
    m_rateScale = StatsCharts::niceScale(0, std::max(worst, 0.25), 5);
    QList<StatsBarListModel::Bar> struggle;
    for (const TopicStat &t : std::as_const(m_shownTopics)) {
        // The third and fourth values place the bar from 0 to the rate as a fraction of the axis
        // maximum: 0.15 on a 0…0.3 axis ends at 0.5.
        struggle.append({t.topic, t.troubleRate, 0, t.troubleRate / m_rateScale.max, TavilTheme::warm(),
                         t.topic + QLatin1Char('\n') + percentText(shownPercent(t.troubleRate)) +
                             QStringLiteral(" still a struggle")});
    }
    m_struggleBars.setBars(struggle);

    // Latest improvement: the first ten topics that have one.
    QList<const TopicStat *> compared;
    // Draws on all topics, not only the shown ones. The pointers into the local `topics` are used
    // only within this refresh.
    for (const TopicStat &t : topics) {
        if (t.improvementPercent && compared.size() < shownTopicLimit)
            compared.append(&t);
    }
    // Zero is always inside this scale, so every bar can grow from the zero line.
    double least = 0;
    double most = 0;
    for (const TopicStat *t : std::as_const(compared)) {
        least = std::min(least, *t->improvementPercent);
        most = std::max(most, *t->improvementPercent);
    }
    m_latestScale = StatsCharts::niceScale(least, most, 6);
    // Positive for any finite input, because niceScale never returns an empty range; with no
    // comparisons the scale is 0…1.
    const double latestSpan = m_latestScale.max - m_latestScale.min;
    QList<StatsBarListModel::Bar> latest;
    for (const TopicStat *t : std::as_const(compared)) {
        const double v = *t->improvementPercent;
        // Each bar spans from its value to zero as fractions of the axis. On -20…40, -10 runs from
        // 0.17 to 0.33, and +30 runs from 0.33 to 0.83.
        latest.append({t->topic, v, (std::min(v, 0.0) - m_latestScale.min) / latestSpan,
                       (std::max(v, 0.0) - m_latestScale.min) / latestSpan,
                       v >= 0 ? TavilTheme::mint() : TavilTheme::warm(), t->topic + QLatin1Char('\n') + fasterText(v)});
    }
    m_improvementBars.setBars(latest);

    emit changed();
}

StatsCharts::Plot StatsController::improvementPlot(QSizeF plotSize) const
{
    return {m_dates.min, m_dates.max, m_improvementScale.min, m_improvementScale.max, plotSize};
}

void StatsController::drawImprovement(QObject *baseline, QObject *line, QObject *outline, QObject *gains,
                                      QObject *losses, QObject *dateAxis, QObject *percentAxis, QSizeF plotSize) const
{
    auto *rule = as<QXYSeries>(baseline);
    auto *curve = as<QXYSeries>(line);
    auto *halo = as<QXYSeries>(outline);
    auto *up = as<QXYSeries>(gains);
    auto *down = as<QXYSeries>(losses);
    auto *dates = as<QCategoryAxis>(dateAxis);
    auto *percents = as<QValueAxis>(percentAxis);
    if (!rule || !curve || !halo || !up || !down || !dates || !percents)
        return;

    const StatsCharts::Plot plot = improvementPlot(plotSize);
    // Old categories go first, because a category axis needs unique labels.
    for (const QString &label : dates->categoriesLabels())
        dates->remove(label);
    dates->setRange(m_dates.min, m_dates.max);
    // The first category begins at the left end of the range; each appended mark then ends a
    // category.
    dates->setStartValue(m_dates.min);
    for (qsizetype i = 0; i < m_dates.marks.size(); ++i)
        dates->append(m_dates.labels[i], m_dates.marks[i]);
    percents->setRange(m_improvementScale.min, m_improvementScale.max);
    percents->setTickCount(m_improvementScale.tickCount);
    percents->setLabelFormat(labelFormat(m_improvementScale.decimals));

    rule->setName(QStringLiteral("Baseline"));
    // A flat line at 0 across the padded date range, left empty when there are no points.
    rule->replace(m_points.isEmpty() ? QList<QPointF>{} : QList<QPointF>{{m_dates.min, 0}, {m_dates.max, 0}});

    curve->setName(QStringLiteral("Improvement"));
    // Mint, deeper towards the oldest redo. Opaque: the chart draws a line
    // segment by segment, and translucent ends would bead where they overlap.
    QLinearGradient gradient(0, 0, 1, 0);
    gradient.setCoordinateMode(QGradient::ObjectMode);
    gradient.setColorAt(0, TavilTheme::mint().darker(135));
    gradient.setColorAt(1, TavilTheme::mint());
    QPen pen(QBrush(gradient), 2.5);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    curve->setPen(pen);
    // meanLine first cuts a dense history to one point per 6-pixel band, then smoothCurve
    // interpolates through those means in pixel space.
    const QList<QPointF> trend =
        StatsCharts::smoothCurve(StatsCharts::meanLine(m_pointXY, plot, kLineBucketPixels), plot);
    curve->replace(trend);
    // The line runs over the dots; an outline in the card's colour keeps it
    // readable where they crowd.
    halo->setName(QStringLiteral("Improvement outline"));
    // The outline series carries exactly the same points as the curve.
    halo->replace(trend);

    // The dots are light markers on line series without a line: one image
    // stamped per point instead of a scene item per point.
    QList<QPointF> gainDots;
    QList<QPointF> lossDots;
    // Keeps the earliest dot per 2-pixel cell and colour.
    StatsCharts::distinctDots(m_pointXY, plot, kDotCellPixels, gainDots, lossDots);
    const auto dots = [](QXYSeries *series, const QString &name, const QColor &color, const QList<QPointF> &points) {
        series->setName(name);
        QPen none(Qt::NoPen);
        none.setColor(color);
        // No pen hides the connecting line, so only the markers show.
        series->setPen(none);
        series->setMarkerSize(kDotSize);
        // The marker image is made only on the first draw of a series; later draws keep it.
        if (series->lightMarker().isNull())
            series->setLightMarker(dotImage(color));
        series->replace(points);
    };
    dots(up, QStringLiteral("Faster"), TavilTheme::mint(), gainDots);
    dots(down, QStringLiteral("Slower"), TavilTheme::warm(), lossDots);
}

void StatsController::drawFirstTry(QObject *series, QObject *topicAxis, QObject *minutesAxis) const
{
    auto *bars = as<QAbstractBarSeries>(series);
    auto *topics = as<QBarCategoryAxis>(topicAxis);
    auto *minutes = as<QValueAxis>(minutesAxis);
    if (!bars || !topics || !minutes)
        return;
    // The practice set exists only when some shown topic has a practice average; topics without
    // one then get a 0 bar.
    const bool anyPractice = std::any_of(m_shownTopics.begin(), m_shownTopics.end(),
                                         [](const TopicStat &t) { return t.practiceAverageSeconds.has_value(); });
    bars->clear();
    auto *first = new QBarSet(QStringLiteral("First try"));
    first->setColor(TavilTheme::accent());
    first->setBorderColor(transparent());
    QBarSet *practice = nullptr;
    if (anyPractice) {
        practice = new QBarSet(QStringLiteral("Practice"));
        practice->setColor(TavilTheme::mint());
        practice->setBorderColor(transparent());
    }
    // Category 0 is drawn at the bottom: the topic with most questions goes last.
    QStringList categories;
    // Bar i belongs to m_shownTopics[size - 1 - i], the mapping that firstTryTip undoes.
    for (qsizetype i = m_shownTopics.size() - 1; i >= 0; --i) {
        const TopicStat &t = m_shownTopics[i];
        categories.append(t.topic);
        first->append(t.firstAverageSeconds / 60);
        if (practice)
            practice->append(t.practiceAverageSeconds.value_or(0) / 60);
    }
    bars->append(first);
    if (practice)
        bars->append(practice);
    topics->setCategories(categories);
    minutes->setRange(m_minutesScale.min, m_minutesScale.max);
    minutes->setTickCount(m_minutesScale.tickCount);
    minutes->setLabelFormat(labelFormat(m_minutesScale.decimals));
}

void StatsController::drawStruggle(QObject *series, QObject *topicAxis, QObject *rateAxis) const
{
    auto *bars = as<QAbstractBarSeries>(series);
    auto *topics = as<QBarCategoryAxis>(topicAxis);
    auto *rates = as<QCategoryAxis>(rateAxis);
    if (!bars || !topics || !rates)
        return;
    // The set is transparent: its values give the bar heights and hover areas only.
    QBarSet *set = resetBars(bars, QStringLiteral("Trouble rate"), transparent());
    QStringList categories;
    for (const TopicStat &t : m_shownTopics) {
        categories.append(t.topic);
        set->append(t.troubleRate);
    }
    topics->setCategories(categories);
    // Marks as percentages: a category axis with one label per mark.
    for (const QString &label : rates->categoriesLabels())
        rates->remove(label);
    rates->setRange(m_rateScale.min, m_rateScale.max);
    rates->setStartValue(m_rateScale.min);
    // One label per mark, from min in steps of step: on a 0…0.3 scale, rateMarkLabel is called for
    // 0, 0.1, 0.2 and 0.3.
    for (int i = 0; i < m_rateScale.tickCount; ++i) {
        const double v = m_rateScale.min + i * m_rateScale.step;
        rates->append(StatsCharts::rateMarkLabel(v, m_rateScale), v);
    }
}

void StatsController::drawLatestImprovement(QObject *series, QObject *topicAxis, QObject *percentAxis) const
{
    auto *bars = as<QAbstractBarSeries>(series);
    auto *topics = as<QBarCategoryAxis>(topicAxis);
    auto *percents = as<QValueAxis>(percentAxis);
    if (!bars || !topics || !percents)
        return;
    QBarSet *set = resetBars(bars, QStringLiteral("Improvement"), transparent());
    QStringList categories;
    // Reads the bar list built in refresh, so the categories follow the same topics and order as
    // the screen's bars.
    for (const StatsBarListModel::Bar &b : m_improvementBars.bars()) {
        categories.append(b.label);
        set->append(b.value);
    }
    topics->setCategories(categories);
    percents->setRange(m_latestScale.min, m_latestScale.max);
    percents->setTickCount(m_latestScale.tickCount);
    percents->setLabelFormat(labelFormat(m_latestScale.decimals));
}

QVariantMap StatsController::improvementPointNear(QPointF value, QSizeF plotSize) const
{
    const StatsCharts::Plot plot = improvementPlot(plotSize);
    if (m_pointXY.isEmpty() || plotSize.isEmpty())
        return {{QStringLiteral("found"), false}};
    // The hover radius in x data units: 10 pixels on a 500-pixel plot showing 50 days reaches one
    // day either side.
    const double reach = kHoverPixels / plotSize.width() * (plot.xMax - plot.xMin);
    const double px = plot.xPixel(value.x());
    const double py = plot.yPixel(value.y());
    // The binary search needs m_pointXY sorted by x; the loop then checks only points within reach
    // horizontally.
    auto it = std::lower_bound(m_pointXY.begin(), m_pointXY.end(), value.x() - reach,
                               [](const QPointF &p, double x) { return p.x() < x; });
    qsizetype best = -1;
    // Only points within 10 pixels can match, compared as squared distances.
    double bestDistance = kHoverPixels * kHoverPixels;
    for (; it != m_pointXY.end() && it->x() <= value.x() + reach; ++it) {
        const double dx = plot.xPixel(it->x()) - px;
        const double dy = plot.yPixel(it->y()) - py;
        const double d = dx * dx + dy * dy;
        if (d <= bestDistance) { // the later of equal points is drawn on top
            bestDistance = d;
            best = it - m_pointXY.begin();
        }
    }
    if (best < 0)
        return {{QStringLiteral("found"), false}};
    // The same index works in m_points because refresh builds both lists in one pass. The tip's
    // date comes from the point, while x may come from its attempt's creation time.
    const AttemptPoint &p = m_points[best];
    const QString date = QLocale().toString(p.date.toLocalTime(), QStringLiteral("d MMM yyyy, HH:mm"));
    return {{QStringLiteral("found"), true},
            {QStringLiteral("x"), m_pointXY[best].x()},
            {QStringLiteral("y"), m_pointXY[best].y()},
            {QStringLiteral("text"), date + QLatin1Char('\n') + fasterText(p.improvementPercent)}};
}

QString StatsController::firstTryTip(const QString &setLabel, int index) const
{
    // Undoes the reversed order of drawFirstTry: index 0 is the last shown topic.
    const qsizetype row = m_shownTopics.size() - 1 - index;
    if (row < 0 || row >= m_shownTopics.size())
        return {};
    const TopicStat &t = m_shownTopics[row];
    // Any other set label counts as the first-try set; a topic without a practice average gets no
    // practice tip.
    if (setLabel == QLatin1String("Practice")) {
        if (!t.practiceAverageSeconds)
            return {};
        return t.topic + QStringLiteral("\nPractice: ") + minutesText(*t.practiceAverageSeconds);
    }
    return t.topic + QStringLiteral("\nFirst try: ") + minutesText(t.firstAverageSeconds);
}
