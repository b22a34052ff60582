// The hot key through the desktop portal, against a stand-in portal on a private
// D-Bus daemon that this test starts (no desktop, no service activation).
#include "platform/GlobalHotKeyManager.h"
#include "platform/PortalHotKeyBackend.h"
#include "support/Async.h"
#include "PortalBusTest.h"
#include "StandInPortal.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVirtualObject>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using standin::portalPath;
using standin::portalService;
using FakePortal = standin::ShortcutsPortal;

// Fixture for every test in this file. SetUp builds a fresh FakePortal on the portal side of the
// private bus but does not offer it, so each test can set the portal's fields before anything on
// the bus can reach it.
class PortalTest : public PortalBusTest {
protected:
    void SetUp() override
    {
        PortalBusTest::SetUp();
        // When the base fixture skipped or failed fatally, stop before building the portal;
        // `portal` then stays null.
        if (IsSkipped() || HasFatalFailure())
            return;
        portal = std::make_unique<FakePortal>(portalBus());
    }

    void TearDown() override
    {
        // The portal is destroyed before the base fixture's teardown runs, mirroring the order
        // SetUp built them in.
        portal.reset();
        PortalBusTest::TearDown();
    }

    // Puts the stand-in portal on the bus; without this call the bus has no portal at all.
    void offerPortal()
    {
        // This is the portal's own named connection from the base fixture. The backend talks from
        // a separate connection, so every call crosses the bus.
        QDBusConnection portalBus(portalName);
        // Sub-paths too: the sessions live below the portal's path.
        ASSERT_TRUE(portalBus.registerVirtualObject(portalPath, portal.get(), QDBusConnection::SubPath));
        // The service name is claimed only after the object is registered. A client that sees the
        // name therefore already finds the object behind it.
        ASSERT_TRUE(portalBus.registerService(portalService));
    }

    std::unique_ptr<PortalHotKeyBackend> makeBackend()
    {
        // The backend uses the application's connection (`appName`), never the portal's.
        return std::make_unique<PortalHotKeyBackend>(QDBusConnection(appName));
    }

    // Waits while the state is still Pending, at most 3 s per step, and returns the state reached.
    // A backend that is not Pending returns at once. If no change arrives within 3 s, the result
    // is still Pending.
    static HotKeyState settle(HotKeyBackend &backend)
    {
        QSignalSpy changes(&backend, &HotKeyBackend::stateChanged);
        while (backend.state() == HotKeyState::Pending && changes.wait(3000)) {}
        return backend.state();
    }

    std::unique_ptr<FakePortal> portal;
};

class PortalBindTest : public PortalTest, public ::testing::WithParamInterface<bool> {};

// Parameter: the portal sends the session handle as an object path instead of a string.
TEST_P(PortalBindTest, BindsCtrlShiftUAndReportsOnlyItsOwnActivations)
{
    // This must be set before `offerPortal`, so the very first reply already uses the chosen form
    // of the session handle.
    portal->sessionAsObjectPath = GetParam();
    offerPortal();
    auto backend = makeBackend();
    backend->arm();
    // `arm()` only starts the asynchronous exchange, so the state is Pending right after the call.
    EXPECT_EQ(backend->state(), HotKeyState::Pending);
    ASSERT_EQ(settle(*backend), HotKeyState::Armed);

    ASSERT_EQ(portal->requested.size(), 1);
    EXPECT_EQ(portal->requested[0].id, QStringLiteral("capture-question"));
    EXPECT_EQ(portal->requested[0].properties.value(QStringLiteral("preferred_trigger")).toString(),
              QStringLiteral("CTRL+SHIFT+u"));
    EXPECT_EQ(portal->requested[0].properties.value(QStringLiteral("description")).toString(),
              QStringLiteral("Capture Question from Clipboard"));

    QSignalSpy activations(backend.get(), &HotKeyBackend::activated);
    // The first activation has the wrong shortcut id and the second the wrong session. Only the
    // third matches both, so exactly one `activated` is expected.
    portal->activate(portal->session, QStringLiteral("something-else"));
    portal->activate(portalPath + QStringLiteral("/session/other/x"), QStringLiteral("capture-question"));
    portal->activate(portal->session, QStringLiteral("capture-question"));
    ASSERT_TRUE(activations.wait(3000));
    // A further 200 ms with no signal confirms that the first two calls did not arrive late.
    EXPECT_FALSE(activations.wait(200));
    EXPECT_EQ(activations.count(), 1);
}

INSTANTIATE_TEST_SUITE_P(Portal, PortalBindTest, ::testing::Values(false, true),
                         [](const auto &info) { return info.param ? "SessionAsObjectPath" : "SessionAsString"; });

// `triggerDescription` is what the portal reports. `shown` is the expected `backend->trigger()`;
// for example, "CTRL+SHIFT+u" from the portal becomes "Ctrl+Shift+U". An empty description still
// arms, with an empty trigger.
struct FormCase {
    const char *name;
    bool sessionOptionsForm;
    const char *triggerDescription;
    const char *shown;
};

// Lets gtest print a case by its name.
void PrintTo(const FormCase &c, std::ostream *os)
{
    *os << c.name;
}

// Both forms of the interface bind, and the trigger shown is the desktop's, in words a
// student reads (the portal's own notation becomes the usual key names).
const FormCase forms[] = {
    {"BoundInBindShortcuts", false, "Ctrl+Shift+U", "Ctrl+Shift+U"},
    {"BoundWithTheSession", true, "Ctrl+Shift+U", "Ctrl+Shift+U"},
    {"DesktopChoseAnotherKey", true, "Meta+Q", "Meta+Q"},
    {"PortalNotation", false, "CTRL+SHIFT+u", "Ctrl+Shift+U"},
    {"NoDescription", false, "", ""},
};

class PortalFormTest : public PortalTest, public ::testing::WithParamInterface<FormCase> {};

TEST_P(PortalFormTest, ArmsAndReportsTheAssignedTrigger)
{
    portal->sessionOptionsForm = GetParam().sessionOptionsForm;
    portal->triggerDescription = QString::fromUtf8(GetParam().triggerDescription);
    offerPortal();
    auto backend = makeBackend();
    QSignalSpy triggers(backend.get(), &HotKeyBackend::triggerChanged);
    backend->arm();
    ASSERT_EQ(settle(*backend), HotKeyState::Armed);
    EXPECT_EQ(backend->trigger(), QString::fromUtf8(GetParam().shown));
    // Only the session-options form makes the backend list the shortcuts, once. The BindShortcuts
    // form needs no list call.
    EXPECT_EQ(portal->listCalls, GetParam().sessionOptionsForm ? 1 : 0);

    QSignalSpy activations(backend.get(), &HotKeyBackend::activated);
    portal->activate(portal->session, QStringLiteral("capture-question"));
    ASSERT_TRUE(activations.wait(3000));
}

INSTANTIATE_TEST_SUITE_P(Portal, PortalFormTest, ::testing::ValuesIn(forms),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(PortalTest, PassesTheActivationTokenAndClosesItsSessionWhenDone)
{
    offerPortal();
    auto backend = makeBackend();
    backend->arm();
    ASSERT_EQ(settle(*backend), HotKeyState::Armed);
    QSignalSpy activations(backend.get(), &HotKeyBackend::activated);
    portal->activate(portal->session, QStringLiteral("capture-question"),
                     {{QStringLiteral("activation_token"), QStringLiteral("token-42")}});
    portal->activate(portal->session, QStringLiteral("capture-question"),
                     {{QStringLiteral("activation_token"), QString(300, QLatin1Char('x'))}});
    ASSERT_TRUE(test_support::waitFor([&] { return activations.count() == 2; }, 3000));
    EXPECT_EQ(activations.at(0).at(0).toString(), QStringLiteral("token-42"));
    EXPECT_EQ(activations.at(1).at(0).toString(), QString()) << "an oversized token is not passed on";

    // The handle is copied first. Destroying the backend must close its session, and the portal
    // records closed handles.
    const QString session = portal->session;
    backend.reset();
    EXPECT_TRUE(test_support::waitFor([&] { return portal->closedSessions.contains(session); }, 3000));
}

// `configure` adjusts the portal before it is offered. With `portalOnBus` false, `offerPortal` is
// never called and the bus has no portal.
struct RefusalCase {
    const char *name;
    std::function<void(FakePortal &)> configure;
    bool portalOnBus;
};

void PrintTo(const RefusalCase &c, std::ostream *os)
{
    *os << c.name;
}

const RefusalCase refusals[] = {
    {"NoPortalOnTheBus", [](FakePortal &) {}, false},
    {"PortalWithoutGlobalShortcuts", [](FakePortal &p) { p.offersShortcuts = false; }, true},
    {"SessionRefused", [](FakePortal &p) { p.createResponse = 2; }, true},
    {"UserDeclinedTheShortcut", [](FakePortal &p) { p.bindResponse = 1; }, true},
    {"ShortcutMissingFromTheBoundList", [](FakePortal &p) { p.echoShortcuts = false; }, true},
};

class PortalRefusalTest : public PortalTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(PortalRefusalTest, EndsSilentlyUnavailable)
{
    GetParam().configure(*portal);
    if (GetParam().portalOnBus)
        offerPortal();
    auto backend = makeBackend();
    QSignalSpy activations(backend.get(), &HotKeyBackend::activated);
    backend->arm();
    EXPECT_EQ(settle(*backend), HotKeyState::Unavailable);
    // When a session was created before the refusal, an activation on it must still produce no
    // `activated`.
    if (!portal->session.isEmpty()) {
        portal->activate(portal->session, QStringLiteral("capture-question"));
        EXPECT_FALSE(activations.wait(200));
    }
}

INSTANTIATE_TEST_SUITE_P(Portal, PortalRefusalTest, ::testing::ValuesIn(refusals),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(PortalTest, ManagerStartsTheSessionOnceAndPostsCaptureOnActivation)
{
    offerPortal();
    GlobalHotKeyManager manager(makeBackend());
    QSignalSpy states(&manager, &GlobalHotKeyManager::stateChanged);
    // The second `start()` must not open another session; `createCalls` checks this below.
    manager.start();
    manager.start();
    // This is the same wait as `settle`, but driven by the manager's own `stateChanged`.
    while (manager.state() == HotKeyState::Pending && states.wait(3000)) {}
    ASSERT_EQ(manager.state(), HotKeyState::Armed);
    EXPECT_EQ(portal->createCalls, 1);

    QSignalSpy captures(&manager, &GlobalHotKeyManager::captureQuestion);
    portal->activate(portal->session, QStringLiteral("capture-question"));
    // The portal's Activated reaches the manager as `captureQuestion`.
    ASSERT_TRUE(captures.wait(3000));
    EXPECT_EQ(captures.count(), 1);
}

} // namespace
