/*
 * Formats a timestamp's age as short English text and runs a 30-second coarse timer whose tick
 * tells lists to refresh.
 */
#include "RelativeTime.h"

RelativeTime::RelativeTime(WallClock clock, QObject *parent) : QObject(parent), m_clocks{std::move(clock), {}}
{
    // A coarse timer is enough here, since the smallest unit shown is a minute.
    m_timer.setInterval(tickMs);
    m_timer.setTimerType(Qt::VeryCoarseTimer);
    connect(&m_timer, &QTimer::timeout, this, &RelativeTime::tick);
    m_timer.start();
}

QString RelativeTime::text(const QDateTime &then, const QDateTime &now)
{
    if (!then.isValid())
        return {};
    // A capture from a clock that ran ahead reads as just now, not as the future.
    const qint64 seconds = std::max<qint64>(0, then.secsTo(now));
    // Each unit is floored from the same second count: 5400 s is 90 minutes and 1 hour, so it
    // reads "1 h ago"; 45 days is below 61, so it reads "1 month ago".
    const qint64 minutes = seconds / 60, hours = seconds / 3600, days = seconds / 86400;
    if (minutes < 1)
        return QStringLiteral("Just now");
    if (hours < 1)
        return QStringLiteral("%1 min ago").arg(minutes);
    if (days < 1)
        return QStringLiteral("%1 h ago").arg(hours);
    if (days == 1)
        return QStringLiteral("Yesterday");
    if (days < 7)
        return QStringLiteral("%1 days ago").arg(days);
    if (days < 31)
        return days < 14 ? QStringLiteral("1 week ago") : QStringLiteral("%1 weeks ago").arg(days / 7);
    if (days < 365)
        return days < 61 ? QStringLiteral("1 month ago") : QStringLiteral("%1 months ago").arg(days / 30);
    return days < 730 ? QStringLiteral("1 year ago") : QStringLiteral("%1 years ago").arg(days / 365);
}
