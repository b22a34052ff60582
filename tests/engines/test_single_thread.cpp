/*
 * Starts a probe program, whose path is a compile-time macro, under a chosen environment and
 * compares its one-line report. The expected reports show the probe restarting once with
 * OMP_THREAD_LIMIT=1 when the variable is unset. They also show it keeping a value already set and
 * passing its arguments through intact.
 */
#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <gtest/gtest.h>

namespace {

// The second argument holds a space, so arguments split or rejoined on a restart would change the
// reported count. A probe that has not finished within 20 seconds fails the test.
QString runProbe(const QProcessEnvironment &env)
{
    QProcess probe;
    probe.setProcessEnvironment(env);
    probe.start(QStringLiteral(LERNOX_OMP_PROBE), {QStringLiteral("--flag"), QStringLiteral("two words")});
    EXPECT_TRUE(probe.waitForFinished(20000));
    EXPECT_EQ(probe.exitCode(), 0);
    return QString::fromUtf8(probe.readAllStandardOutput()).trimmed();
}

TEST(SingleThreadedOcrTest, RestartsOnceWithTheLimitAndKeepsArguments)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Removed so the probe starts without the limit even when the test runner's environment sets
    // it.
    env.remove(QStringLiteral("OMP_THREAD_LIMIT"));
    // The second start sees the variable it was given; the arguments survive.
    EXPECT_EQ(runProbe(env), QStringLiteral("limit=1 started-with=1 args=3"));
}

TEST(SingleThreadedOcrTest, KeepsALimitAlreadySet)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("OMP_THREAD_LIMIT"), QStringLiteral("2"));
    EXPECT_EQ(runProbe(env), QStringLiteral("limit=2 started-with=2 args=3"));
}

} // namespace
