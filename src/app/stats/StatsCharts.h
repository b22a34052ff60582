#pragma once

#include <QDateTime>
#include <QList>
#include <QPointF>
#include <QSizeF>
#include <QString>

// Arithmetic behind the statistics charts: axis ranges on round numbers, shown
// percentages, and how many of the points a plot of a given size can show apart.
namespace StatsCharts {

// An axis from `min` to `max` in steps of `step`, every mark on a round number.
struct AxisScale {
    double min = 0;
    double max = 1;
    double step = 1;
    int tickCount = 2;
    int decimals = 0; // decimals a mark needs
};

// The smallest scale with steps of 1, 2, 2.5 or 5 times a power of ten that
// covers [low, high] in at most `maxTicks` marks. An empty span gets one step.
AxisScale niceScale(double low, double high, int maxTicks = 6);

// A time axis in milliseconds since the epoch from a little before the first point
// to a little after the last, with marks on round local times inside it: hours,
// midnights, or Mondays for steps of weeks; at most `maxMarks` of them.
struct DateScale {
    double min = 0;
    double max = 1;
    QList<double> marks;
    QStringList labels;
};
DateScale dateScale(qint64 firstMs, qint64 lastMs, int maxMarks = 7);

// The label of a mark of a rate axis: the mark (a round number of its scale, so printed
// exactly, never read as 28.999…) as a shown percentage, then "%".
QString rateMarkLabel(double mark, const AxisScale &scale);

// Points of a plot `plot` pixels large showing [xMin, xMax] × [yMin, yMax].
struct Plot {
    double xMin = 0;
    double xMax = 1;
    double yMin = 0;
    double yMax = 1;
    QSizeF size;

    double xPixel(double x) const;
    double yPixel(double y) const;
    QPointF pixel(QPointF p) const { return {xPixel(p.x()), yPixel(p.y())}; }
    QPointF value(QPointF pixel) const;
};

// The line of a series sorted by x: points closer than `bucketPixels`
// horizontally merge into their mean, so a dense history reads as its trend
// instead of a scribble. Sparse points pass unchanged.
QList<QPointF> meanLine(const QList<QPointF> &sorted, const Plot &plot, double bucketPixels = 4);

// A smooth curve through `points` (sorted by x) as a polyline: centripetal
// Catmull-Rom (curve parameter 0.5), worked out in pixels so that neither axis'
// units bend it, and sampled every few pixels. It passes through every point and
// makes no loops or overshoots between close ones.
QList<QPointF> smoothCurve(const QList<QPointF> &points, const Plot &plot, double stepPixels = 3);

// Dots split by sign (y ≥ 0 in `gains`), one kept per square cell of
// `cellPixels`: a dot that lands on the same cell as an earlier one of its
// colour would be drawn over it.
void distinctDots(const QList<QPointF> &points, const Plot &plot, double cellPixels, QList<QPointF> &gains,
                  QList<QPointF> &losses);

} // namespace StatsCharts
