/*
 * Measures time on the monotonic clock: m_startedAt marks the start of the stretch not yet
 * counted, and each fold or pause adds now minus that mark to m_elapsed and moves the mark to now.
 */
#include "Stopwatch.h"

#include <algorithm>

Stopwatch::Stopwatch(QObject *parent) : QObject(parent)
{
    m_ticker.setTimerType(Qt::PreciseTimer);
    m_ticker.setInterval(1000);
    connect(&m_ticker, &QTimer::timeout, this, [this] {
        if (m_running)
            fold();
    });
}

void Stopwatch::restart()
{
    const bool wasRunning = m_running;
    m_running = false; // so the stretch before the restart is not folded in
    // Emits elapsedChanged only when elapsed was not already zero.
    setElapsed(0);
    m_running = true;
    m_startedAt = m_clocks.monotonicNow();
    if (!wasRunning)
        emit runningChanged();
    m_ticker.start();
}

void Stopwatch::fold()
{
    if (!m_running)
        return;
    const auto now = m_clocks.monotonicNow();
    const double stretch = std::chrono::duration<double>(now - m_startedAt).count();
    m_startedAt = now;
    // A clock that stood still or went backwards gives a stretch of zero or less, which is dropped
    // so elapsed never shrinks; the mark still moves to now.
    if (stretch > 0) {
        m_elapsed += stretch;
        emit elapsedChanged();
    }
}

void Stopwatch::setRunning(bool running)
{
    if (running == m_running)
        return;
    fold();
    m_running = running;
    if (running)
        m_startedAt = m_clocks.monotonicNow(); // the paused stretch never counts
    emit runningChanged();
}

void Stopwatch::stop()
{
    setRunning(false);
    m_ticker.stop();
}

void Stopwatch::setElapsed(double seconds)
{
    if (seconds == m_elapsed)
        return;
    m_elapsed = seconds;
    emit elapsedChanged();
}
