/*
 * Turns raw chart data into axis ranges and drawable point lists. niceScale and dateScale pick
 * round value marks and time marks for an axis, and rateMarkLabel prints one mark of a rate scale.
 * Plot maps between data values and pixels of a chart of a given size. meanLine, smoothCurve and
 * distinctDots all work in those pixels: meanLine averages points that share a column band,
 * smoothCurve interpolates between points, and distinctDots drops dots hidden under earlier ones.
 * No state is kept between calls.
 */
#include "StatsCharts.h"

#include "core/Percent.h"

#include <QLocale>

#include <algorithm>
#include <iterator>
#include <cmath>
#include <vector>

namespace StatsCharts {

namespace {
// Tolerance that keeps a bound on its mark despite rounding: 0.6 / 0.2 gives 2.9999999999999996,
// and without it floor would move the lower bound down a whole step to 0.4.
constexpr double kSlack = 1e-9;

// Finds the fewest decimals that print `step` exactly by scaling with powers of ten until the
// result is whole within a relative tolerance. 2.5 gives 1 and 0.25 gives 2; a step that is not
// whole even at 10^9 gets 10.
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

AxisScale niceScale(double low, double high, int maxTicks)
{
    if (low > high)
        std::swap(low, high);
    if (!std::isfinite(low) || !std::isfinite(high)) {
        low = 0;
        high = 1;
    }
    if (high - low <= 0) { // one value: a step around it, or 0…1 for zero
        // With low = high = 50 the pad is 5, giving 45…55; -50 gives -55…-45; with both at 0 the
        // range becomes 0…1.
        const double pad = low == 0 ? 1 : std::abs(low) * 0.1;
        low -= low == 0 ? 0 : pad;
        high += pad;
    }
    // At least two marks, so the divisor below is never zero; the rough step splits the span into
    // maxTicks - 1 gaps, and its power of ten is the first magnitude tried.
    maxTicks = std::max(maxTicks, 2);
    const double rough = (high - low) / (maxTicks - 1);
    double magnitude = std::pow(10.0, std::floor(std::log10(rough)));
    static constexpr double multiples[] = {1, 2, 2.5, 5};
    AxisScale s;
    // Tries 1, 2, 2.5 and 5 times the magnitude, then ten times that, so the first fit is the
    // finest step. Example: 0…0.87 with 6 marks gives rough 0.174 and magnitude 0.1. Step 0.1
    // needs 10 marks. Step 0.2 rounds out to 0…1 in 6 marks and is kept, with 1 decimal.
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
        magnitude *= 10;
    }
}

DateScale dateScale(qint64 firstMs, qint64 lastMs, int maxMarks)
{
    constexpr qint64 hour = 60LL * 60 * 1000;
    constexpr qint64 day = 24 * hour;
    if (firstMs > lastMs)
        std::swap(firstMs, lastMs);
    const qint64 span = lastMs - firstMs;
    // Keeps the edge dots off the plot border: 2% of the span on each side, at least half an hour,
    // or 12 hours for a single instant. A 10-day span gets 4.8 hours.
    const qint64 pad = span == 0 ? 12 * hour : std::max(span / 50, hour / 2);
    DateScale s;
    s.min = double(firstMs - pad);
    s.max = double(lastMs + pad);
    maxMarks = std::max(maxMarks, 1);

    // Candidate mark distances, finest first. Steps of a week or more are whole weeks, so their
    // marks stay on Mondays.
    static constexpr qint64 steps[] = {hour,    2 * hour, 3 * hour, 6 * hour, 12 * hour, day,       2 * day,
                                       7 * day, 14 * day, 28 * day, 56 * day, 91 * day,  182 * day, 364 * day};
    const QDateTime from = QDateTime::fromMSecsSinceEpoch(qint64(s.min));
    const QDateTime to = QDateTime::fromMSecsSinceEpoch(qint64(s.max));
    for (qint64 step : steps) {
        // The first round time at or after the start.
        QDateTime mark;
        if (step < day) {
            const int hours = int(step / hour);
            // Rounds down to a multiple of the step within the day, then moves forward: from 14:20
            // with 3-hour steps it starts at 12:00 and moves on to 15:00.
            mark = from.date().startOfDay().addSecs(qint64(from.time().hour() / hours) * hours * 3600);
            while (mark < from)
                mark = mark.addSecs(hours * 3600);
        } else {
            QDate d = from.date();
            if (step >= 7 * day)
                d = d.addDays(1 - d.dayOfWeek()); // back to Monday
            mark = d.startOfDay();
            while (mark < from)
                mark = mark.addDays(step / day);
        }
        QList<double> marks;
        // Collects at most maxMarks + 1 marks, so a step that is too fine shows up as one extra
        // mark without walking the whole span.
        for (; mark <= to && marks.size() <= maxMarks;
             mark = step < day ? mark.addSecs(step / 1000) : mark.addDays(step / day))
            marks.append(double(mark.toMSecsSinceEpoch()));
        // Too many marks moves on to the next coarser step; the coarsest step is kept regardless.
        if (marks.size() > maxMarks && step != steps[std::size(steps) - 1])
            continue;
        // The time of day appears only for sub-day steps, and the year only when the points span
        // more than 300 days.
        const QString format = step < day ? QStringLiteral("d MMM HH:mm")
            : span > 300 * day            ? QStringLiteral("d MMM yyyy")
                                          : QStringLiteral("d MMM");
        s.marks = marks;
        for (double m : std::as_const(marks))
            s.labels.append(QLocale().toString(QDateTime::fromMSecsSinceEpoch(qint64(m)), format));
        break;
    }
    return s;
}

// A fraction step with d decimals is a percent step with d - 2 decimals, so the mark is rounded to
// that many. On a 0…0.3 scale stepping 0.1, the factor is 1 and 0.1 becomes 10 before
// shownPercentOf. A 0.025 step keeps one decimal, so 0.025 becomes 2.5.
QString rateMarkLabel(double mark, const AxisScale &scale)
{
    const double places = std::pow(10.0, std::max(0, scale.decimals - 2));
    return QString::number(shownPercentOf(std::round(mark * 100 * places) / places)) + QLatin1Char('%');
}

// Linear map from xMin at the left edge to xMax at the right; an empty or reversed range maps
// every value to 0.
double Plot::xPixel(double x) const
{
    return xMax > xMin ? (x - xMin) / (xMax - xMin) * size.width() : 0;
}

// Inverted so that yMax lands at pixel 0 (the top) and yMin at the bottom.
double Plot::yPixel(double y) const
{
    return yMax > yMin ? (yMax - y) / (yMax - yMin) * size.height() : 0;
}

// Inverse of pixel(); on a zero-sized plot it returns xMin and yMin.
QPointF Plot::value(QPointF pixel) const
{
    const double x = size.width() > 0 ? xMin + pixel.x() / size.width() * (xMax - xMin) : xMin;
    const double y = size.height() > 0 ? yMax - pixel.y() / size.height() * (yMax - yMin) : yMin;
    return {x, y};
}

QList<QPointF> smoothCurve(const QList<QPointF> &points, const Plot &plot, double stepPixels)
{
    // Fewer than three points, an empty plot or a non-positive step return the input unchanged.
    if (points.size() < 3 || plot.size.isEmpty() || stepPixels <= 0)
        return points;
    QList<QPointF> px;
    px.reserve(points.size());
    for (const QPointF &p : points)
        px.append(plot.pixel(p));
    // Knot spacing: the square root of the distance (alpha 0.5); coincident points
    // get a tiny one so that no division is by zero.
    const auto knot = [](QPointF a, QPointF b) {
        return std::max(std::sqrt(std::hypot(b.x() - a.x(), b.y() - a.y())), 1e-6);
    };
    // Linear blend that equals a at ta and b at tb. Nested three levels deep below, it gives the
    // curve point at t on the segment from p1 to p2.
    const auto mix = [](QPointF a, QPointF b, double ta, double tb, double t) {
        return a * ((tb - t) / (tb - ta)) + b * ((t - ta) / (tb - ta));
    };
    QList<QPointF> out;
    out.reserve(points.size() * 4);
    const qsizetype n = px.size();
    for (qsizetype i = 0; i + 1 < n; ++i) {
        const QPointF p1 = px[i];
        const QPointF p2 = px[i + 1];
        // Mirrored neighbours at the ends.
        const QPointF p0 = i > 0 ? px[i - 1] : p1 * 2 - p2;
        const QPointF p3 = i + 2 < n ? px[i + 2] : p2 * 2 - p1;
        const double t0 = 0;
        const double t1 = t0 + knot(p0, p1);
        const double t2 = t1 + knot(p1, p2);
        const double t3 = t2 + knot(p2, p3);
        // The data point is appended as given, so the curve passes exactly through it.
        out.append(points[i]);
        const double length = std::hypot(p2.x() - p1.x(), p2.y() - p1.y());
        // One sample per stepPixels of segment length, at most 64. A 10-pixel segment with 3-pixel
        // steps gets 3 samples, which means 2 interior points. A segment shorter than two steps
        // gets no interior points and stays straight.
        const int samples = std::min(64, int(length / stepPixels));
        for (int k = 1; k < samples; ++k) {
            const double t = t1 + (t2 - t1) * k / samples;
            const QPointF a1 = mix(p0, p1, t0, t1, t);
            const QPointF a2 = mix(p1, p2, t1, t2, t);
            const QPointF a3 = mix(p2, p3, t2, t3, t);
            const QPointF b1 = mix(a1, a2, t0, t2, t);
            const QPointF b2 = mix(a2, a3, t1, t3, t);
            // Interior points are converted back from pixels to data values.
            out.append(plot.value(mix(b1, b2, t1, t2, t)));
        }
    }
    out.append(points.last());
    return out;
}

// Runs of consecutive points in the same band floor(xPixel / bucketPixels) become their mean. With
// 6-pixel bands, points at pixels 1, 4 and 7 fall in bands 0, 0 and 1 and become two points.
// Unsorted input averages each separate run on its own. A non-positive band width or a zero-width
// plot returns the input.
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
        // Reaching a new band flushes the mean of the run so far; count > 0 keeps the first point
        // from flushing an empty run.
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

// Each cell holds bit 1 for gains and bit 2 for losses. A gain and a loss may therefore share a
// cell, while a later dot of the same colour there is dropped. Without a usable cell size or plot,
// every point is kept and only split by sign.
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
    std::vector<unsigned char> taken(size_t(columns) * size_t(rows), 0);
    for (const QPointF &p : points) {
        // Clamping puts points outside the plot into the border cells.
        const int cx = std::clamp(int(plot.xPixel(p.x()) / cellPixels), 0, columns - 1);
        const int cy = std::clamp(int(plot.yPixel(p.y()) / cellPixels), 0, rows - 1);
        const bool gain = p.y() >= 0;
        const unsigned char bit = gain ? 1 : 2;
        unsigned char &cell = taken[size_t(cy) * size_t(columns) + size_t(cx)];
        if (cell & bit)
            continue;
        cell |= bit;
        (gain ? gains : losses).append(p);
    }
}

} // namespace StatsCharts
