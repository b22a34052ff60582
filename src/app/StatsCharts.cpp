/*
 * Pure arithmetic for the statistics charts, with no state between calls. niceScale picks round
 * axis ranges, and the percentage helpers truncate toward zero while forgiving rounding errors.
 * meanLine and distinctDots thin a series to what a plot of a given pixel size can show apart.
 * Both map values to pixels through Plot.
 */
#include "StatsCharts.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace StatsCharts {

namespace {
// Tolerance that keeps rounding noise from moving a value across a whole number; for example,
// 28.9999999999 counts as 29.
constexpr double kSlack = 1e-9;

// Smallest d below 10 that makes step × 10^d whole within a relative 1e-6: for 2.5, d = 1; for
// 0.25, d = 2. Returns 10 if none fits.
int decimalsOf(double step)
{
    for (int d = 0; d < 10; ++d) {
        const double scaled = step * std::pow(10.0, d);
        if (std::abs(scaled - std::round(scaled)) < 1e-6 * std::max(1.0, scaled))
            return d;
    }
    return 10;
}
} // namespace

// Example: low 0, high 7, maxTicks 6 gives rough 1.4 and magnitude 1. Step 1 needs 8 marks, too
// many. Step 2 gives 0…8 with 5 marks and 0 decimals.
AxisScale niceScale(double low, double high, int maxTicks)
{
    if (low > high)
        std::swap(low, high);
    if (!std::isfinite(low) || !std::isfinite(high)) {
        low = 0;
        high = 1;
    }
    // 50…50 becomes 45…55; −20…−20 becomes −22…−18; 0…0 becomes 0…1.
    if (high - low <= 0) { // one value: a step around it, or 0…1 for zero
        const double pad = low == 0 ? 1 : std::abs(low) * 0.1;
        low -= low == 0 ? 0 : pad;
        high += pad;
    }
    // At least two marks keeps the divisor positive.
    maxTicks = std::max(maxTicks, 2);
    const double rough = (high - low) / (maxTicks - 1);
    double magnitude = std::pow(10.0, std::floor(std::log10(rough)));
    static constexpr double multiples[] = {1, 2, 2.5, 5};
    AxisScale s;
    for (;;) {
        for (double m : multiples) {
            const double step = m * magnitude;
            const double lo = std::floor(low / step + kSlack) * step;
            const double hi = std::ceil(high / step - kSlack) * step;
            const int ticks = int(std::lround((hi - lo) / step)) + 1;
            if (ticks <= maxTicks) {
                s.min = lo == 0 ? 0 : lo; // no "-0"
                s.max = hi;
                s.step = step;
                s.tickCount = std::max(ticks, 2);
                s.decimals = decimalsOf(step);
                return s;
            }
        }
        // No multiple fitted this power of ten, so the next one up is tried.
        magnitude *= 10;
    }
}

QString wholePercentOf(double percent)
{
    // Cut toward zero: 25.7 prints "25%", and −25.7 prints "-25%".
    const double cut = percent >= 0 ? std::floor(percent + kSlack) : std::ceil(percent - kSlack);
    return QString::number(static_cast<long long>(cut)) + QLatin1Char('%');
}

QString wholePercent(double fraction)
{
    return wholePercentOf(fraction * 100);
}

// A collapsed range maps every value to 0 instead of dividing by zero.
double Plot::xPixel(double x) const
{
    return xMax > xMin ? (x - xMin) / (xMax - xMin) * size.width() : 0;
}

// Reversed, so yMax lands on pixel 0 at the top.
double Plot::yPixel(double y) const
{
    return yMax > yMin ? (yMax - y) / (yMax - yMin) * size.height() : 0;
}

// Consecutive points sharing a bucket (floor of x pixel / bucketPixels) merge into their mean x
// and y. With buckets of 4, pixels 1, 2 and 5 fall in buckets 0, 0 and 1, which gives two points.
// Unsorted input splits runs. A zero bucket or width returns the input unchanged.
QList<QPointF> meanLine(const QList<QPointF> &sorted, const Plot &plot, double bucketPixels)
{
    if (bucketPixels <= 0 || plot.size.width() <= 0)
        return sorted;
    QList<QPointF> out;
    double sumX = 0;
    double sumY = 0;
    int count = 0;
    long long bucket = 0;
    for (const QPointF &p : sorted) {
        const auto b = static_cast<long long>(std::floor(plot.xPixel(p.x()) / bucketPixels));
        if (count > 0 && b != bucket) {
            out.append(QPointF(sumX / count, sumY / count));
            sumX = sumY = 0;
            count = 0;
        }
        bucket = b;
        sumX += p.x();
        sumY += p.y();
        ++count;
    }
    if (count > 0)
        out.append(QPointF(sumX / count, sumY / count));
    return out;
}

// Without a cell size or plot area, every point is kept, split by sign.
void distinctDots(const QList<QPointF> &points, const Plot &plot, double cellPixels, QList<QPointF> &gains,
                  QList<QPointF> &losses)
{
    gains.clear();
    losses.clear();
    if (cellPixels <= 0 || plot.size.isEmpty()) {
        for (const QPointF &p : points)
            (p.y() >= 0 ? gains : losses).append(p);
        return;
    }
    // One bit per cell and colour; points outside the plot share its border cells.
    const int columns = int(std::ceil(plot.size.width() / cellPixels)) + 1;
    const int rows = int(std::ceil(plot.size.height() / cellPixels)) + 1;
    // The extra column and row hold points on the right or bottom edge. Each cell keeps bit 1 for
    // gains and bit 2 for losses, so one gain and one loss may share a cell.
    std::vector<unsigned char> taken(size_t(columns) * size_t(rows), 0);
    for (const QPointF &p : points) {
        const int cx = std::clamp(int(plot.xPixel(p.x()) / cellPixels), 0, columns - 1);
        const int cy = std::clamp(int(plot.yPixel(p.y()) / cellPixels), 0, rows - 1);
        const bool gain = p.y() >= 0;
        const unsigned char bit = gain ? 1 : 2;
        unsigned char &cell = taken[size_t(cy) * size_t(columns) + size_t(cx)];
        // Earlier points win, so input order decides which dot of a crowded cell survives.
        if (cell & bit)
            continue;
        cell |= bit;
        (gain ? gains : losses).append(p);
    }
}

} // namespace StatsCharts
