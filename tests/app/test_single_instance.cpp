// One Lernox per user, with the real `lernox` on a private session bus: a later start
// hands its request to the running one and ends with 0 before it touches the store;
// with none running a start becomes the one.
#include "platform/SingleInstance.h"
#include "support/Async.h"
#include "support/PrivateBus.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>

namespace {

using test_support::waitFor;

// Each test gets its own private dbus-daemon and a fresh temporary home, so neither the desktop's
// session bus nor the user's real data is reached; the helpers below build on those two members.
class SingleInstanceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // An empty address means the private daemon failed to start, and every test here needs
        // that bus, so the test stops at once instead of failing later in confusing ways.
        ASSERT_FALSE(bus.address().isEmpty()) << "dbus-daemon did not start";
        ASSERT_TRUE(home.isValid());
    }

    // A connection of its own to this test's bus (Qt keeps connections by name for the process).
    QDBusConnection connect(const QString &name)
    {
        // Qt returns an existing connection when asked for a name it already knows, so a serial
        // keeps each name fresh: two calls with "owner" give "owner-1" and "owner-2", each a new
        // connection to this test's bus.
        static int serial = 0;
        const QString unique = QStringLiteral("%1-%2").arg(name).arg(++serial);
        // The name is recorded so TearDown can close the connection; without that it would stay
        // open in the process after this test's bus is gone.
        names.append(unique);
        return QDBusConnection::connectToBus(bus.address(), unique);
    }
    void TearDown() override
    {
        for (const QString &name : std::as_const(names))
            QDBusConnection::disconnectFromBus(name);
    }

    // The app's environment: this bus, a fresh home, nothing from the desktop.
    QProcessEnvironment appEnvironment(const QStringList &extra = {}) const
    {
        // Starting from the system environment keeps variables such as PATH that the child needs;
        // the entries below then override or remove what matters.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.address());
        env.insert(QStringLiteral("HOME"), home.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        // Activation tokens and display variables are removed so the only token the app sees is
        // one a case adds through extra, and the app cannot reach a real display.
        for (const char *name : {"XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID", "DISPLAY", "WAYLAND_DISPLAY"})
            env.remove(QString::fromLatin1(name));
        // Each entry is split at its first '=': "XDG_ACTIVATION_TOKEN=wayland-token" sets key
        // XDG_ACTIVATION_TOKEN to "wayland-token", and a value that itself contains '=' is kept
        // whole.
        for (const QString &pair : extra)
            env.insert(pair.section(u'=', 0, 0), pair.section(u'=', 1));
        return env;
    }

    // Starts lernox; the test's own event loop keeps running meanwhile (it may be the owner
    // the app calls).
    std::unique_ptr<QProcess> start(const QStringList &args, const QStringList &env = {})
    {
        // The process is started without blocking, because the SingleInstance owner lives in this
        // test process and has to answer the app's calls while the app runs.
        auto app = std::make_unique<QProcess>();
        app->setProcessEnvironment(appEnvironment(env));
        app->start(QStringLiteral(LERNOX_APP_BINARY), args);
        return app;
    }
    static bool finished(QProcess &app, int timeoutMs = 20000)
    {
        // Returns false if the process is still running after timeoutMs, which is 20 s unless the
        // caller passes another value.
        return waitFor([&] { return app.state() == QProcess::NotRunning; }, timeoutMs);
    }
    // The data directory lives under the fresh home, so its existence is taken as the sign that
    // the app opened its store.
    bool storeTouched() const { return QDir(home.filePath(QStringLiteral("data"))).exists(); }

    PrivateBus bus;
    QTemporaryDir home;
    QStringList names;
};

// A case gives the arguments and extra environment for the later start, the signal the owner
// should emit, and the token expected as that signal's first argument.
struct HandOverCase {
    const char *name;
    QStringList args;
    QStringList env;
    std::optional<SingleInstance::Request> request; // none: nothing is asked
    QString token;
};

class HandOver : public SingleInstanceTest, public ::testing::WithParamInterface<HandOverCase> {};

TEST_P(HandOver, ALaterStartHandsItsRequestToTheRunningOneAndEnds)
{
    const HandOverCase &c = GetParam();
    SingleInstance owner(connect(QStringLiteral("owner")));
    // The in-process owner must hold the name before the app starts; otherwise the app would
    // become the owner itself instead of handing over.
    ASSERT_EQ(owner.claimOrHandOver(std::nullopt, {}), SingleInstance::Outcome::Owner);
    QSignalSpy captures(&owner, &SingleInstance::captureRequested);
    QSignalSpy shows(&owner, &SingleInstance::showRequested);

    auto app = start(c.args, c.env);
    ASSERT_TRUE(finished(*app)) << "the later start did not end";
    EXPECT_EQ(app->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app->exitCode(), 0) << app->readAllStandardError().toStdString();
    EXPECT_FALSE(storeTouched()) << "the later start opened the store";

    // With no request, the comparison is false and asked refers to shows, so both spies are
    // expected to stay at zero: the background start asks nothing.
    QSignalSpy &asked = c.request == SingleInstance::Request::Capture ? captures : shows;
    QSignalSpy &other = c.request == SingleInstance::Request::Capture ? shows : captures;
    EXPECT_EQ(asked.count(), c.request ? 1 : 0);
    EXPECT_EQ(other.count(), 0);
    // Checking the count as well keeps first() from running on an empty spy when the count
    // expectation above has already failed.
    if (c.request && asked.count() == 1) {
        EXPECT_EQ(asked.first().first().toString(), c.token);
    }
    // Serving a hand-over does not cost the owner its name.
    EXPECT_TRUE(owner.isOwner());
}

INSTANTIATE_TEST_SUITE_P(
    Requests, HandOver,
    ::testing::Values(
        HandOverCase{"Capture",
                     {"--capture"},
                     {"XDG_ACTIVATION_TOKEN=wayland-token"},
                     SingleInstance::Request::Capture,
                     "wayland-token"},
        HandOverCase{"CaptureWithStartupId",
                     {"--capture"},
                     {"DESKTOP_STARTUP_ID=x11-startup"},
                     SingleInstance::Request::Capture,
                     "x11-startup"},
        HandOverCase{"Show", {"--show"}, {}, SingleInstance::Request::Show, ""},
        HandOverCase{"PlainStartShows", {}, {"XDG_ACTIVATION_TOKEN=t"}, SingleInstance::Request::Show, "t"},
        HandOverCase{"WithQtOptions", {"-style", "Fusion", "--capture"}, {}, SingleInstance::Request::Capture, ""},
        HandOverCase{"BackgroundAsksNothing", {"--background"}, {}, std::nullopt, ""}),
    [](const auto &info) { return std::string(info.param.name); });

struct RefusalCase {
    const char *name;
    QStringList args;
    const char *message;
};

class Refusal : public SingleInstanceTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(Refusal, BadArgumentsAreRefusedBeforeAnythingHappens)
{
    SingleInstance owner(connect(QStringLiteral("owner")));
    ASSERT_EQ(owner.claimOrHandOver(std::nullopt, {}), SingleInstance::Outcome::Owner);
    QSignalSpy captures(&owner, &SingleInstance::captureRequested);
    QSignalSpy shows(&owner, &SingleInstance::showRequested);
    auto app = start(GetParam().args);
    ASSERT_TRUE(finished(*app));
    // A refusal ends with code 2, which keeps it apart from the 0 of a successful hand-over.
    EXPECT_EQ(app->exitCode(), 2);
    const QString error = QString::fromUtf8(app->readAllStandardError());
    EXPECT_TRUE(error.contains(QString::fromUtf8(GetParam().message))) << error.toStdString();
    EXPECT_TRUE(error.contains(QStringLiteral("--capture"))) << "the usage follows";
    // Refused arguments stop the start before it contacts the owner, so neither signal fires.
    EXPECT_EQ(captures.count() + shows.count(), 0);
}

INSTANTIATE_TEST_SUITE_P(Arguments, Refusal,
                         ::testing::Values(RefusalCase{"TwoRequests",
                                                       {"--capture", "--show"},
                                                       "\"--capture\" and \"--show\" cannot be used"},
                                           RefusalCase{"Unknown", {"--captur"}, "cannot use the argument \"--captur\""},
                                           RefusalCase{"Stray", {"capture"}, "cannot use the argument \"capture\""}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(SingleInstanceTest, WithNoneRunningAStartBecomesTheOneAndTakesLaterRequests)
{
    // A separate connection watches the bus names without taking part in the claim.
    QDBusConnection watcher = connect(QStringLiteral("watcher"));
    auto first = start({QStringLiteral("--capture")});
    const QString name = SingleInstance::serviceName();
    ASSERT_TRUE(waitFor(
        [&] {
            // The wait also ends if the child exits, so a crash is reported with its stderr at the
            // next check instead of after the full 30 s.
            return watcher.interface()->isServiceRegistered(name).value() || first->state() == QProcess::NotRunning;
        },
        30000))
        << "the first start did not claim " << name.toStdString();
    ASSERT_EQ(first->state(), QProcess::Running) << first->readAllStandardError().toStdString();
    // Comparing the bus's record of the owner's pid with the child's pid shows the name is held by
    // that process and not by another client.
    const uint firstPid = watcher.interface()->servicePid(name).value();
    EXPECT_EQ(qint64(firstPid), first->processId());

    // In-process, a later claim finds it taken and hands over.
    SingleInstance later(connect(QStringLiteral("later")));
    EXPECT_EQ(later.claimOrHandOver(std::nullopt, {}), SingleInstance::Outcome::HandedOver);
    EXPECT_FALSE(later.isOwner());

    // The second start hands its request to the first process and exits with 0, while the first
    // keeps running.
    auto second = start({QStringLiteral("--show")});
    ASSERT_TRUE(finished(*second));
    EXPECT_EQ(second->exitCode(), 0) << second->readAllStandardError().toStdString();
    EXPECT_EQ(first->state(), QProcess::Running);

    // Once the first process ends, its bus connection drops and the daemon releases the name; the
    // wait below allows for that to take a moment.
    first->terminate();
    ASSERT_TRUE(finished(*first));
    // Gone with its process: the next start would be the one again.
    EXPECT_TRUE(waitFor([&] { return !watcher.interface()->isServiceRegistered(name).value(); }));
    SingleInstance next(connect(QStringLiteral("next")));
    // A claim that carries a Capture request still becomes the owner when nobody holds the name.
    EXPECT_EQ(next.claimOrHandOver(SingleInstance::Request::Capture, {}), SingleInstance::Outcome::Owner);
}

TEST(SingleInstanceWithoutBus, RunsOnItsOwnAndSaysWhy)
{
    // The socket path does not exist, so the connection fails; the claim then reports NoBus,
    // writes a non-empty reason into why, and does not become the owner.
    SingleInstance alone(QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"), "none"));
    QString why;
    EXPECT_EQ(alone.claimOrHandOver(SingleInstance::Request::Capture, {}, &why), SingleInstance::Outcome::NoBus);
    EXPECT_FALSE(why.isEmpty());
    EXPECT_FALSE(alone.isOwner());
}

} // namespace
