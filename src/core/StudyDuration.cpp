/*
 * Both formatters round to whole seconds first. The total form uses the short one below 100
 * minutes and drops the seconds above it.
 */
#include "StudyDuration.h"

#include <cmath>

QString studyDuration(double seconds)
{
    // std::llround rounds halves away from zero.
    const long long s = std::llround(seconds);
    if (s <= 59)
        return QString::number(s) + QLatin1Char('s');
    const long long m = s / 60;
    const long long r = s % 60;
    if (r != 0)
        return QStringLiteral("%1m %2s").arg(m).arg(r);
    return QString::number(m) + QLatin1Char('m');
}

QString studyTotalDuration(double seconds)
{
    const long long s = std::llround(seconds);
    if (s < 100 * 60)
        return studyDuration(seconds);
    // Seconds are cut, not rounded: 80399 s is 1339 minutes and reads "22h 19m".
    const long long minutes = s / 60;
    if (minutes % 60 == 0)
        return QStringLiteral("%1h").arg(minutes / 60);
    return QStringLiteral("%1h %2m").arg(minutes / 60).arg(minutes % 60);
}
