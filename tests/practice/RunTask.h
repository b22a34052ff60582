/*
 * runTask blocks the caller until a QCoro task finishes. A driver coroutine awaits the task,
 * stores its value or exception, sets done and quits a local event loop. runTask then returns the
 * value or rethrows the exception.
 */
#pragma once

#include <QCoroTask>
#include <QEventLoop>
#include <exception>
#include <optional>

// Runs a task to completion on a nested event loop and rethrows its failure
// (QCoro 0.8's waitFor never returns when the task throws).
namespace detail {
template<typename T>
QCoro::Task<> drive(QCoro::Task<T> task, std::optional<T> &result, std::exception_ptr &failure, bool &done,
                    QEventLoop &loop)
{
    try {
        result.emplace(co_await std::move(task));
    } catch (...) {
        failure = std::current_exception();
    }
    done = true;
    loop.quit();
}

inline QCoro::Task<> driveVoid(QCoro::Task<> task, std::exception_ptr &failure, bool &done, QEventLoop &loop)
{
    try {
        co_await std::move(task);
    } catch (...) {
        failure = std::current_exception();
    }
    done = true;
    loop.quit();
}
} // namespace detail

template<typename T>
T runTask(QCoro::Task<T> task)
{
    QEventLoop loop;
    std::optional<T> result;
    std::exception_ptr failure;
    bool done = false;
    auto driver = detail::drive(std::move(task), result, failure, done, loop);
    // A task that finished without suspending has already called quit, so exec is skipped.
    // Starting the loop at that point would wait forever.
    if (!done)
        loop.exec();
    if (failure)
        std::rethrow_exception(failure);
    return std::move(*result);
}

inline void runTask(QCoro::Task<> task)
{
    QEventLoop loop;
    std::exception_ptr failure;
    bool done = false;
    auto driver = detail::driveVoid(std::move(task), failure, done, loop);
    if (!done)
        loop.exec();
    if (failure)
        std::rethrow_exception(failure);
}
