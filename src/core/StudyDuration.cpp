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
