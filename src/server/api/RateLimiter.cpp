/*
 * Counts hits per key in fixed hour windows kept in the store. Each call records one hit and
 * reports whether it fits the limit.
 */
#include "RateLimiter.h"

#include <algorithm>

namespace cloud {

RateLimiter::Verdict RateLimiter::hit(const QString &key, int limit, const QDateTime &now)
{
    const qint64 seconds = now.toSecsSinceEpoch();
    // For example, 7300 s gives window 7200 and reset 10800. With limit 10, the 10th hit is
    // allowed with 0 remaining and the 11th is refused.
    const qint64 window = seconds - seconds % 3600;
    const int count = m_store.addRateHit(key, window);
    Verdict verdict;
    verdict.limit = limit;
    verdict.remaining = std::max(0, limit - count);
    verdict.reset = window + 3600;
    verdict.allowed = count <= limit;
    return verdict;
}

} // namespace cloud
