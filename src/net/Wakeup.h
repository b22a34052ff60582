#pragma once

#include <QCoreApplication>
#include <QList>
#include <QObject>
#include <QTimer>
#include <chrono>
#include <coroutine>
#include <memory>

namespace net::detail {

// An awaitable that resumes its coroutine on the first of the signals it
// watches, or when its timer runs out. The coroutine is resumed from the event
// loop, never from inside the emitting object's signal, so the coroutine may
// delete that object right away.
class Wakeup {
public:
    enum Event { Pending = -1, Ready, Progress, Closed, Failed, TimedOut };

    Wakeup() : m_state(std::make_shared<State>()) {}
    ~Wakeup() { m_state->handle = {}; }
    Wakeup(const Wakeup &) = delete;
    Wakeup &operator=(const Wakeup &) = delete;

    template<typename Sender, typename Signal>
    void on(Sender *sender, Signal signal, Event event)
    {
        m_connections.append(QObject::connect(sender, signal, &m_context, [this, event] { fire(event); }));
    }
    void setTimeout(std::chrono::milliseconds timeout)
    {
        if (timeout.count() < 0 || m_event != Pending)
            return;
        m_timer.setSingleShot(true);
        QObject::connect(&m_timer, &QTimer::timeout, &m_context, [this] { fire(TimedOut); });
        m_timer.start(timeout);
    }
    // Receiver for extra connections that must not outlive this wait.
    QObject *context() { return &m_context; }

    void fire(Event event)
    {
        if (m_event != Pending)
            return;
        m_event = event;
        m_timer.stop();
        for (const auto &connection : std::as_const(m_connections))
            QObject::disconnect(connection);
        if (m_state->handle) {
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [state = m_state] {
                    if (auto handle = std::exchange(state->handle, {}))
                        handle.resume();
                },
                Qt::QueuedConnection);
        }
    }

    struct Awaiter {
        Wakeup *wake;
        bool await_ready() const noexcept { return wake->m_event != Pending; }
        void await_suspend(std::coroutine_handle<> handle) noexcept { wake->m_state->handle = handle; }
        Event await_resume() const noexcept { return wake->m_event; }
    };
    // co_await wake.wait() gives the event that came first.
    Awaiter wait() { return Awaiter{this}; }

private:
    struct State {
        std::coroutine_handle<> handle;
    };
    std::shared_ptr<State> m_state;
    QObject m_context;
    QTimer m_timer;
    QList<QMetaObject::Connection> m_connections;
    Event m_event = Pending;
};

} // namespace net::detail
