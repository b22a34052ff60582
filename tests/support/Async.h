#pragma once

// Running coroutines and waiting for conditions on the test's event loop.
//
// QCoro::waitFor never returns when its task throws, and a plain loop.exec() never
// returns when the task hangs; runTask() ends either way: it hands back the value,
// rethrows the task's exception, or throws TaskTimedOut.

#include <QCoroTask>
#include <QCoreApplication>
#include <QEventLoop>
#include <QPointer>
#include <QTimer>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>

namespace test_support {

inline constexpr int defaultTimeoutMs = 15000;

// Thrown by runTask() when the task has not ended in time.
class TaskTimedOut : public std::runtime_error {
public:
    explicit TaskTimedOut(int timeoutMs) :
        std::runtime_error("task did not finish within " + std::to_string(timeoutMs) + " ms")
    {}
};

// Spins the event loop until done() holds or timeoutMs pass; returns done().
template<typename Predicate>
bool waitFor(Predicate &&done, int timeoutMs = defaultTimeoutMs)
{
    if (done())
        return true;
    QEventLoop loop;
    QTimer poll;
    poll.setInterval(2);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    poll.start();
    deadline.start(timeoutMs);
    loop.exec();
    return done();
}

// Runs what is already queued on the event loop (posted events, due zero-time timers), so a
// test can check that an operation left nothing behind to happen on a later turn.
inline void runQueuedEvents()
{
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

namespace detail {

struct Nothing {};

template<typename T>
struct TaskState {
    std::optional<std::conditional_t<std::is_void_v<T>, Nothing, T>> value;
    std::exception_ptr error;
    bool done = false;
    QPointer<QEventLoop> loop;
};

// Owns the task. The state is shared because a task that timed out may still end
// after runTask() has returned.
template<typename T>
QCoro::Task<> drive(QCoro::Task<T> task, std::shared_ptr<TaskState<T>> state)
{
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            state->value.emplace();
        } else {
            state->value.emplace(co_await std::move(task));
        }
    } catch (...) {
        state->error = std::current_exception();
    }
    state->done = true;
    if (state->loop)
        state->loop->quit();
}

} // namespace detail

// Runs the task to its end on a nested event loop and returns its value or rethrows its
// exception; throws TaskTimedOut after timeoutMs. A timed-out task is left suspended
// (destroying a suspended coroutine that something may still resume is not safe).
template<typename T>
T runTask(QCoro::Task<T> task, int timeoutMs = defaultTimeoutMs)
{
    auto state = std::make_shared<detail::TaskState<T>>();
    QEventLoop loop;
    state->loop = &loop;
    // The driver's own Task is dropped: a dropped QCoro task frees its frame when it ends.
    detail::drive(std::move(task), state);
    if (!state->done) {
        QTimer deadline;
        deadline.setSingleShot(true);
        QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
        deadline.start(timeoutMs);
        loop.exec();
    }
    if (!state->done)
        throw TaskTimedOut(timeoutMs);
    if (state->error)
        std::rethrow_exception(state->error);
    if constexpr (!std::is_void_v<T>)
        return std::move(*state->value);
}

} // namespace test_support
