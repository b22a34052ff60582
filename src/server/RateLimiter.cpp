/*
 * Counts hits per key within the current hour, where hours start at multiples of 3600 epoch
 * seconds, and drops every count when a new hour begins.
 */
#include "RateLimiter.h"

#include <algorithm>

namespace cloud {

RateLimiter::Verdict RateLimiter::hit(const QString &key, int limit, const QDateTime &now)
{
    const qint64 seconds = now.toSecsSinceEpoch();
    const qint64 window = seconds - seconds % 3600;
    if (window != m_window) {
        m_window = window;
        m_counts.clear();
    }
    int &count = m_counts[key];
    const int prior = count;
    ++count;
    Verdict verdict;
    verdict.limit = limit;
    // With limit 10, the tenth hit leaves 0 remaining and passes; the eleventh is refused.
    verdict.remaining = std::max(0, limit - (prior + 1));
    verdict.reset = window + 3600;
    verdict.allowed = prior < limit;
    return verdict;
}

} // namespace cloud
