#pragma once

#include "core/Clocks.h"

#include <QDateTime>
#include <QObject>
#include <QTimer>

// "5 min ago" for the question tiles, and the one timer that keeps every tile's
// text current (each list refreshes its visible rows on `tick`, no timer per tile).
class RelativeTime : public QObject {
    Q_OBJECT
public:
    static constexpr int tickMs = 30000;

    // `clock` empty: the system clock.
    explicit RelativeTime(WallClock clock = {}, QObject *parent = nullptr);

    QDateTime now() const { return m_clocks.now(); }
    QString text(const QDateTime &then) const { return text(then, now()); }
    static QString text(const QDateTime &then, const QDateTime &now);

signals:
    void tick();

private:
    Clocks m_clocks;
    QTimer m_timer;
};
