// The runner every coroutine test relies on: it must end whatever the task does.
#include "support/Async.h"

#include <QCoroSignal>
#include <QCoroTimer>
#include <gtest/gtest.h>
#include <chrono>
#include <stdexcept>

using namespace std::chrono_literals;
using test_support::runTask;
using test_support::TaskTimedOut;
using test_support::waitFor;

namespace {

// A signal nobody emits: awaiting it never ends.
class Silent : public QObject {
    Q_OBJECT
signals:
    // Emitted only once, in the timeout test's cleanup, after runTask has already given up on the
    // task.
    void never();
};

} // namespace

TEST(RunTask, HandsBackTheValueOfATaskThatSuspends)
{
    EXPECT_EQ(runTask([]() -> QCoro::Task<int> {
                  // A real one-millisecond wait, so the task is still suspended when runTask is
                  // entered, and runTask has to run events to finish it.
                  co_await QCoro::sleepFor(1ms);
                  co_return 42;
              }()),
              42);
    bool ran = false;
    runTask([](bool &flag) -> QCoro::Task<> {
        co_await QCoro::sleepFor(1ms);
        flag = true;
    }(ran));
    EXPECT_TRUE(ran);
}

TEST(RunTask, RethrowsWhatTheTaskThrowsBeforeOrAfterSuspending)
{
    EXPECT_THROW(runTask([]() -> QCoro::Task<int> {
                     // Thrown from the coroutine body before the first suspension point; the
                     // co_return after it only makes the lambda a coroutine.
                     throw std::invalid_argument("at once");
                     co_return 0;
                 }()),
                 std::invalid_argument);
    try {
        runTask([]() -> QCoro::Task<> {
            co_await QCoro::sleepFor(1ms);
            throw std::logic_error("after a wait");
        }());
        FAIL() << "no exception";
    } catch (const std::logic_error &error) {
        EXPECT_STREQ(error.what(), "after a wait");
    }
}

TEST(RunTask, ATaskThatNeverEndsFailsByTimeoutInsteadOfHanging)
{
    Silent silent;
    EXPECT_THROW(runTask(
                     [](Silent *source) -> QCoro::Task<int> {
                         co_await qCoro(source, &Silent::never);
                         co_return 1;
                     }(&silent),
                     100),
                 TaskTimedOut);
    // The abandoned task may still end after runTask() has returned; ending it frees its frames.
    emit silent.never();
    // Drains the queued work so the resumed task runs to its end and releases its frame before
    // silent is destroyed at the end of the test.
    test_support::runQueuedEvents();
}

TEST(WaitFor, ReturnsOnceTheConditionHoldsOrFalseAtTheDeadline)
{
    bool fired = false;
    QTimer::singleShot(5, [&] { fired = true; });
    // The timer fires only if events are processed, so this passes only when waitFor runs the
    // event loop while polling.
    EXPECT_TRUE(waitFor([&] { return fired; }));
    EXPECT_FALSE(waitFor([] { return false; }, 20));
}

#include "test_async.moc"
