// The hot-key manager's own rules with a fake grab: arming once, hopping to the main
// thread's event loop, bringing the window forward, staying silent on failure.
#include "platform/GlobalHotKeyManager.h"

#include <QGuiApplication>
#include <QSignalSpy>
#include <QWindow>

#include <gtest/gtest.h>

namespace {

// arm() counts its calls and sets the chosen outcome at once, so the manager sees the final state
// before start() returns.
class FakeBackend : public HotKeyBackend {
public:
    explicit FakeBackend(HotKeyState outcome) : m_outcome(outcome) {}
    void arm() override
    {
        ++armCalls;
        setState(m_outcome);
    }
    // Emits activated as a real grab would when its key is pressed.
    void press() { emit activated(QString()); }

    int armCalls = 0;

private:
    HotKeyState m_outcome;
};

// backend points into the object that manager owns, so it is valid only while manager is alive.
struct Managed {
    FakeBackend *backend;
    std::unique_ptr<GlobalHotKeyManager> manager;
};

Managed makeManager(HotKeyState outcome)
{
    auto backend = std::make_unique<FakeBackend>(outcome);
    FakeBackend *raw = backend.get();
    // The raw pointer is taken before ownership moves into the manager, so the test can still
    // reach the backend afterwards.
    return {raw, std::make_unique<GlobalHotKeyManager>(std::move(backend))};
}

TEST(GlobalHotKeyManagerTest, StartArmsOnlyOnce)
{
    auto [backend, manager] = makeManager(HotKeyState::Armed);
    QSignalSpy states(manager.get(), &GlobalHotKeyManager::stateChanged);
    EXPECT_EQ(manager->state(), HotKeyState::Unarmed);
    manager->start();
    // A second start() must neither arm again nor emit a second stateChanged.
    manager->start();
    EXPECT_EQ(backend->armCalls, 1);
    EXPECT_TRUE(manager->isStarted());
    EXPECT_EQ(manager->state(), HotKeyState::Armed);
    EXPECT_EQ(states.count(), 1);
}

TEST(GlobalHotKeyManagerTest, PressPostsCaptureLaterOnTheEventLoopAndRaisesTheMainWindow)
{
    auto [backend, manager] = makeManager(HotKeyState::Armed);
    QWindow other;
    other.resize(100, 80);
    // Another window is shown first, so the main window has to be brought forward over it.
    other.show();
    QWindow main;
    main.resize(200, 120);
    manager->setMainWindow(&main);
    manager->start();

    QSignalSpy captures(manager.get(), &GlobalHotKeyManager::captureQuestion);
    backend->press();
    EXPECT_EQ(captures.count(), 0) << "the press must be handed on, not handled inside the event dispatch";
    // The window is not shown during the press either; showing it and asking happen together
    // later, from the event loop.
    EXPECT_FALSE(main.isVisible());

    ASSERT_TRUE(captures.wait(2000));
    EXPECT_EQ(captures.count(), 1);
    EXPECT_TRUE(main.isVisible());
    // Window activation arrives as an event, so it is processed before checking focus.
    QCoreApplication::processEvents();
    EXPECT_EQ(QGuiApplication::focusWindow(), &main);
}

TEST(GlobalHotKeyManagerTest, MinimizedMainWindowIsRestored)
{
    auto [backend, manager] = makeManager(HotKeyState::Armed);
    QWindow main;
    main.resize(200, 120);
    main.showMinimized();
    manager->setMainWindow(&main);
    manager->start();
    QSignalSpy captures(manager.get(), &GlobalHotKeyManager::captureQuestion);
    backend->press();
    ASSERT_TRUE(captures.wait(2000));
    EXPECT_NE(main.visibility(), QWindow::Minimized);
}

TEST(GlobalHotKeyManagerTest, EachPressPostsOnceAndAGoneWindowIsHarmless)
{
    auto [backend, manager] = makeManager(HotKeyState::Armed);
    {
        // The window is destroyed when this scope ends, and the manager must then report no main
        // window instead of keeping a dangling pointer.
        QWindow shortLived;
        manager->setMainWindow(&shortLived);
    }
    EXPECT_EQ(manager->mainWindow(), nullptr);
    manager->start();
    QSignalSpy captures(manager.get(), &GlobalHotKeyManager::captureQuestion);
    backend->press();
    backend->press();
    // One pass of the event loop delivers both queued presses, one capture each.
    QCoreApplication::processEvents();
    EXPECT_EQ(captures.count(), 2);
}

// Where the clipboard is only readable with the keyboard (Wayland without data control) the
// capture waits until the window has come forward, but never for ever.
TEST(GlobalHotKeyManagerTest, CaptureWaitsForFocusWhereTheClipboardNeedsIt)
{
    auto [backend, manager] = makeManager(HotKeyState::Armed);
    manager->setClipboardNeedsFocus([] { return true; });
    QWindow main;
    main.resize(200, 120);
    manager->setMainWindow(&main);
    manager->start();
    QSignalSpy captures(manager.get(), &GlobalHotKeyManager::captureQuestion);
    QObject focusSeen;
    bool hadFocusAtCapture = false;
    // focusSeen is the receiver, so this connection is dropped when the test's locals go and
    // cannot outlive them.
    QObject::connect(manager.get(), &GlobalHotKeyManager::captureQuestion, &focusSeen,
                     [&] { hadFocusAtCapture = QGuiApplication::focusWindow() == &main; });
    backend->press();
    backend->press(); // a second press while waiting adds no second capture
    ASSERT_TRUE(captures.wait(3000));
    EXPECT_TRUE(hadFocusAtCapture);
    // A further 300 ms wait confirms that no late second capture arrives from the press made while
    // waiting.
    EXPECT_FALSE(captures.wait(300));
    EXPECT_EQ(captures.count(), 1);
}

TEST(GlobalHotKeyManagerTest, CaptureGoesAheadAfterABoundedWaitWithoutFocus)
{
    auto [backend, manager] = makeManager(HotKeyState::Armed);
    manager->setClipboardNeedsFocus([] { return true; });
    // With the wait cut to 100 ms, the capture must still come well within the 3 s spy timeout,
    // even though focus never arrives.
    manager->setFocusWaitMs(100);
    manager->start(); // no window at all: nothing can take the keyboard
    QSignalSpy captures(manager.get(), &GlobalHotKeyManager::captureQuestion);
    backend->press();
    ASSERT_TRUE(captures.wait(3000));
    EXPECT_EQ(captures.count(), 1);
}

// A second `lernox --capture` and the tray go the press's road; "show" only raises.
TEST(GlobalHotKeyManagerTest, OutsideRequestsRaiseTheWindowAndOnlyCaptureCaptures)
{
    // A null backend suffices here, since requestShow and requestCapture do not depend on a grab.
    GlobalHotKeyManager manager(nullptr);
    QWindow main;
    main.resize(200, 120);
    manager.setMainWindow(&main);
    QSignalSpy captures(&manager, &GlobalHotKeyManager::captureQuestion);
    manager.requestShow();
    EXPECT_TRUE(main.isVisible());
    EXPECT_EQ(captures.count(), 0);
    main.hide();
    manager.requestCapture(QStringLiteral("token"));
    EXPECT_TRUE(main.isVisible());
    // Unlike a press, requestCapture emits captureQuestion before returning, so the count is
    // checked without waiting.
    EXPECT_EQ(captures.count(), 1);
}

// On XWayland the portal comes first and the X11 grab only where there is no portal.
TEST(GlobalHotKeyManagerTest, FallbackTakesTheSecondGrabOnlyWhenTheFirstIsUnavailable)
{
    struct Case {
        HotKeyState first, second, expected;
        // secondArms is how many times the second backend must have been armed: 1 only when the
        // first reported Unavailable.
        int secondArms;
    };
    // Taken on the first backend does not fall through: the key exists but is owned elsewhere, so
    // the second grab is never tried.
    const Case cases[] = {
        {HotKeyState::Armed, HotKeyState::Armed, HotKeyState::Armed, 0},
        {HotKeyState::Unavailable, HotKeyState::Armed, HotKeyState::Armed, 1},
        {HotKeyState::Unavailable, HotKeyState::Taken, HotKeyState::Taken, 1},
        {HotKeyState::Taken, HotKeyState::Armed, HotKeyState::Taken, 0},
    };
    for (const Case &c : cases) {
        auto first = std::make_unique<FakeBackend>(c.first);
        auto second = std::make_unique<FakeBackend>(c.second);
        FakeBackend *firstRaw = first.get();
        FakeBackend *secondRaw = second.get();
        GlobalHotKeyManager manager(GlobalHotKeyManager::fallingBack(std::move(first), std::move(second)));
        manager.start();
        EXPECT_EQ(manager.state(), c.expected);
        EXPECT_EQ(secondRaw->armCalls, c.secondArms);
        QSignalSpy captures(&manager, &GlobalHotKeyManager::captureQuestion);
        (c.secondArms ? secondRaw : firstRaw)->press();
        EXPECT_TRUE(captures.wait(2000));
    }
}

class SilentFailureTest : public ::testing::TestWithParam<HotKeyState> {};

TEST_P(SilentFailureTest, FailedGrabLeavesTheManagerQuietlyInactive)
{
    auto [backend, manager] = makeManager(GetParam());
    manager->start();
    manager->start();
    EXPECT_EQ(backend->armCalls, 1);
    EXPECT_EQ(manager->state(), GetParam());
}

// Pending is included: a grab that has not settled is not retried by a second start().
INSTANTIATE_TEST_SUITE_P(Outcomes, SilentFailureTest,
                         ::testing::Values(HotKeyState::Taken, HotKeyState::Unavailable, HotKeyState::Pending));

TEST(GlobalHotKeyManagerTest, NoBackendMeansUnavailable)
{
    GlobalHotKeyManager manager(nullptr);
    QSignalSpy states(&manager, &GlobalHotKeyManager::stateChanged);
    manager.start();
    EXPECT_EQ(manager.state(), HotKeyState::Unavailable);
    // The manager reports Unavailable itself without a backend, and signals it once.
    EXPECT_EQ(states.count(), 1);
}

// The offscreen platform offers the X11 interface with a null connection: never grab there.
TEST(GlobalHotKeyManagerTest, PlatformBackendUnderOffscreenIsSilentlyUnavailable)
{
    // The assertion pins the precondition that these tests run on the offscreen platform, where
    // platformBackend must return null.
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("offscreen"));
    EXPECT_EQ(GlobalHotKeyManager::platformBackend(), nullptr);
    GlobalHotKeyManager manager(GlobalHotKeyManager::platformBackend());
    manager.start();
    manager.start();
    EXPECT_TRUE(manager.isStarted());
    EXPECT_EQ(manager.state(), HotKeyState::Unavailable);
}

} // namespace
