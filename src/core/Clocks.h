#pragma once

#include <QDateTime>
#include <chrono>
#include <functional>

// Wall time stamps what is stored; monotonic time measures how long something took.
using WallClock = std::function<QDateTime()>;
using MonotonicClock = std::function<std::chrono::steady_clock::time_point()>;

// The two clocks in one value, so the system fallback is written once. Tests set either;
// an empty one reads the system's.
struct Clocks {
    WallClock wall;
    MonotonicClock monotonic;

    QDateTime now() const { return wall ? wall() : QDateTime::currentDateTimeUtc(); }
    std::chrono::steady_clock::time_point monotonicNow() const
    {
        return monotonic ? monotonic() : std::chrono::steady_clock::now();
    }
};
