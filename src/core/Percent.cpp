/*
 * Turns a percentage into an int by clamping, then truncating; shownPercent only scales by 100
 * before that cut.
 */
#include "Percent.h"

#include <cmath>
#include <limits>

int shownPercentOf(double percent)
{
    if (std::isnan(percent))
        return 0;
    constexpr double highest = std::numeric_limits<int>::max();
    constexpr double lowest = -highest;
    if (percent >= highest)
        return std::numeric_limits<int>::max();
    // The edges are symmetric: the lowest result is minus int's max, not int's min.
    if (percent <= lowest)
        return -std::numeric_limits<int>::max();
    return int(std::trunc(percent));
}

int shownPercent(double fraction)
{
    return shownPercentOf(fraction * 100);
}
