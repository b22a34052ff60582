#pragma once

#include "core/Clocks.h"

#include <QObject>
#include <QTimer>
#include <chrono>

// How long the student has spent on a question: runs from start(), pauses and resumes,
// and on a once-a-second tick folds the running stretch into elapsed(). A paused stretch
// never counts, and a clock that goes backwards adds nothing.
class Stopwatch : public QObject {
    Q_OBJECT

public:
    explicit Stopwatch(QObject *parent = nullptr);

    void setClocks(Clocks clocks) { m_clocks = std::move(clocks); }
    double elapsed() const { return m_elapsed; }
    bool running() const { return m_running; }

    // Runs from zero, now, ticking.
    void restart();
    // Folds the running stretch into elapsed.
    void fold();
    void setRunning(bool running);
    void toggle() { setRunning(!m_running); }
    // Stops for good: no more ticks, not running.
    void stop();
    // Replaces elapsed; the running stretch since the last fold still counts.
    void setElapsed(double seconds);

signals:
    void elapsedChanged();
    void runningChanged();

private:
    Clocks m_clocks;
    QTimer m_ticker;
    std::chrono::steady_clock::time_point m_startedAt;
    double m_elapsed = 0;
    bool m_running = false;
};
