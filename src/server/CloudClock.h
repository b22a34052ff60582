#pragma once

#include <QDateTime>
#include <functional>

namespace cloud {

// "Now" is an input so that expiry, rate windows and ordering are exact in tests.
using Clock = std::function<QDateTime()>;

inline Clock systemClock()
{
    return [] { return QDateTime::currentDateTimeUtc(); };
}

} // namespace cloud
