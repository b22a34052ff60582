#pragma once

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

// value × 100 cut toward zero, then "%". Products that miss a whole number by
// a rounding error only (0.29 × 100 = 28.999…) count as that number.
QString wholePercent(double fraction);
// A percentage that already is one (25.7 prints 25%).
QString wholePercentOf(double percent);

// Points of a plot `plot` pixels large showing [xMin, xMax] × [yMin, yMax].
struct Plot {
    double xMin = 0;
    double xMax = 1;
    double yMin = 0;
    double yMax = 1;
    QSizeF size;

    double xPixel(double x) const;
    double yPixel(double y) const;
};

// The line of a series sorted by x: points closer than `bucketPixels`
// horizontally merge into their mean, so a dense history reads as its trend
// instead of a scribble. Sparse points pass unchanged.
QList<QPointF> meanLine(const QList<QPointF> &sorted, const Plot &plot, double bucketPixels = 4);

// Dots split by sign (y ≥ 0 in `gains`), one kept per square cell of
// `cellPixels`: a dot that lands on the same cell as an earlier one of its
// colour would be drawn over it.
void distinctDots(const QList<QPointF> &points, const Plot &plot, double cellPixels, QList<QPointF> &gains,
                  QList<QPointF> &losses);

} // namespace StatsCharts
