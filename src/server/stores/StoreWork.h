#pragma once

#include <QCoroFuture>
#include <QCoroTask>
#include <QThreadPool>
#include <QtConcurrent>
#include <exception>
#include <optional>
#include <type_traits>

namespace cloud {

// Threads that wait on the store, so that the thread handling requests never does: a
// call handed here resumes the awaiting coroutine on its own thread once the store
// answered. A store that serves one call at a time gets one thread, so its calls keep
// the order they were made in; one with a pool of connections gets as many threads.
// A store that reads sessions and accounts apart from its writes (lookupThreads > 0)
// gets threads of their own for those, so a signed-in request never queues behind a write.
class StoreWork {
public:
    explicit StoreWork(int threads, int lookupThreads = 0)
    {
        m_threads.setMaxThreadCount(std::max(1, threads));
        m_threads.setExpiryTimeout(-1); // threads kept: starting one costs more than a lookup
        if (lookupThreads > 0) {
            m_lookups.emplace();
            m_lookups->setMaxThreadCount(lookupThreads);
            m_lookups->setExpiryTimeout(-1);
        }
    }
    ~StoreWork()
    {
        if (m_lookups)
            m_lookups->waitForDone();
        m_threads.waitForDone();
    }
    StoreWork(const StoreWork &) = delete;
    StoreWork &operator=(const StoreWork &) = delete;

    int threads() const { return m_threads.maxThreadCount(); }
    int lookupThreads() const { return m_lookups ? m_lookups->maxThreadCount() : 0; }
    // Calls running on the store threads now (lookups not counted).
    int activeCalls() const { return m_threads.activeThreadCount(); }

    // Runs call() on a store thread; what it throws is thrown here.
    template<typename Call>
    auto run(Call call) -> QCoro::Task<std::invoke_result_t<Call>>
    {
        return runOn(m_threads, std::move(call));
    }

    // The same for a read of sessions and accounts only: on the lookup threads when the
    // store has them.
    template<typename Call>
    auto lookup(Call call) -> QCoro::Task<std::invoke_result_t<Call>>
    {
        return runOn(m_lookups ? *m_lookups : m_threads, std::move(call));
    }

    // Runs call() on a thread of threads and resumes the caller on its own thread.
    template<typename Call>
    static auto runOn(QThreadPool &threads, Call call) -> QCoro::Task<std::invoke_result_t<Call>>
    {
        using Value = std::invoke_result_t<Call>;
        if constexpr (std::is_void_v<Value>) {
            QFuture<std::exception_ptr> future = QtConcurrent::run(&threads, [call = std::move(call)]() mutable {
                try {
                    call();
                    return std::exception_ptr();
                } catch (...) {
                    return std::current_exception();
                }
            });
            const std::exception_ptr failure = co_await future;
            if (failure)
                std::rethrow_exception(failure);
        } else {
            struct Outcome {
                std::optional<Value> value;
                std::exception_ptr failure;
            };
            QFuture<Outcome> future = QtConcurrent::run(&threads, [call = std::move(call)]() mutable {
                Outcome outcome;
                try {
                    outcome.value.emplace(call());
                } catch (...) {
                    outcome.failure = std::current_exception();
                }
                return outcome;
            });
            Outcome outcome = co_await future;
            if (outcome.failure)
                std::rethrow_exception(outcome.failure);
            co_return std::move(*outcome.value);
        }
    }

private:
    QThreadPool m_threads;
    std::optional<QThreadPool> m_lookups;
};

} // namespace cloud
