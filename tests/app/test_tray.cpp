// What closing the last main window means, the tray entry's menu and the requests from
// outside the windows: the controllers over a stand-in tray, real windows and the real
// hot-key manager (without a key grab).
#include "Fakes.h"
#include "app/shell/AppWindows.h"
#include "app/shell/OutsideRequests.h"
#include "app/shell/TrayController.h"
#include "app/shell/TrayEntry.h"
#include "platform/GlobalHotKeyManager.h"

#include <QQuickWindow>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

class FakeTray : public TrayEntry {
public:
    bool available = true;
    bool visible = false;
    QStringList messages;

    bool isAvailable() const override { return available; }
    bool isVisible() const override { return visible; }
    void setVisible(bool v) override { visible = v; }
    void showMessage(const QString &title, const QString &text) override { messages << title + u'|' + text; }
    // Emits the given TrayEntry signal through a member pointer, as choosing that menu item would.
    void choose(void (TrayEntry::*item)()) { emit(this->*item)(); }
};

class TrayTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // This account is already restored and signed in, so captures here go straight on. The
        // last test builds its own account that is still restoring.
        account.finishRestoring(LernoxUser{"u1", "ann@example.org", "Ann", false});
        window.resize(300, 200);
        // Adopted so that the windows treat it as the last main window, the one that closing acts
        // on.
        windows.adopt(&window);
    }
    QString settingsFile() const { return dir.filePath(QStringLiteral("settings.ini")); }
    // Closes the window as its close button does and lets the windows decide.
    void closeWindow()
    {
        window.show();
        window.close();
        // Lets queued reactions to the close run before the test checks the result.
        test_support::runQueuedEvents();
    }

    QTemporaryDir dir;
    FakeAccount account;
    // Declared before windows and requests, which take its address, so it is built first and
    // destroyed last.
    GlobalHotKeyManager hotKey{nullptr};
    AppWindows windows{&hotKey};
    OutsideRequests requests{&hotKey, &account};
    QQuickWindow window;
    FakeTray tray;
};

struct CloseCase {
    const char *name;
    bool trayAvailable;
    bool quits;
};

// Runs the close test once per CloseCase; name becomes the suffix of the test's name.
class LastWindowClosed : public TrayTest, public ::testing::WithParamInterface<CloseCase> {};

TEST_P(LastWindowClosed, StaysInTheTrayWhereThereIsOneAndQuitsWhereThereIsNone)
{
    tray.available = GetParam().trayAvailable;
    TrayController controller(&tray, &windows, &requests, settingsFile());
    // start() reports whether a tray could be shown, and it shows the tray only in that case.
    EXPECT_EQ(controller.start(), GetParam().trayAvailable);
    EXPECT_EQ(tray.visible, GetParam().trayAvailable);
    QSignalSpy quits(&controller, &TrayController::quitRequested);

    closeWindow();
    EXPECT_FALSE(window.isVisible());
    // Without a tray, closing the last window asks to quit. With a tray, it hides the window and
    // gives the notice instead.
    EXPECT_EQ(quits.count(), GetParam().quits ? 1 : 0);
    EXPECT_EQ(windows.windowCount(), 1) << "the last window is kept for the way back";
    EXPECT_EQ(tray.messages.size(), GetParam().quits ? 0 : 1);
}

INSTANTIATE_TEST_SUITE_P(Desktops, LastWindowClosed,
                         ::testing::Values(CloseCase{"WithTray", true, false}, CloseCase{"WithoutTray", false, true}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(TrayTest, TheStillRunningNoticeComesOnceEverAndNamesTheWayOut)
{
    {
        TrayController controller(&tray, &windows, &requests, settingsFile());
        controller.start();
        closeWindow();
        // A second close does not repeat the notice.
        closeWindow();
        ASSERT_EQ(tray.messages.size(), 1);
        // The notice is stored as title|text, so this checks the title and the start of the text.
        EXPECT_TRUE(tray.messages.first().startsWith("Lernox is still running|Lernox is still running"));
        EXPECT_TRUE(tray.messages.first().contains("Quit"));
    }
    // The next run of Lernox remembers it.
    EXPECT_TRUE(QSettings(settingsFile(), QSettings::IniFormat).value(TrayController::noticeShownKey).toBool());
    FakeTray nextRun;
    TrayController controller(&nextRun, &windows, &requests, settingsFile());
    controller.start();
    closeWindow();
    EXPECT_TRUE(nextRun.messages.isEmpty());
}

TEST_F(TrayTest, APanelThatAppearsLaterStillKeepsLernoxRunning)
{
    tray.available = false;
    TrayController controller(&tray, &windows, &requests, settingsFile());
    // With no tray at start, start() returns false and the tray stays hidden.
    EXPECT_FALSE(controller.start());
    tray.available = true; // the panel of a log-in start came up after Lernox
    QSignalSpy quits(&controller, &TrayController::quitRequested);
    closeWindow();
    // Availability is checked again at close time: the window hides into the tray, which is shown
    // then, together with the notice.
    EXPECT_EQ(quits.count(), 0);
    EXPECT_TRUE(tray.visible);
    EXPECT_EQ(tray.messages.size(), 1);
}

TEST_F(TrayTest, MenuShowsCapturesAndQuits)
{
    TrayController controller(&tray, &windows, &requests, settingsFile());
    controller.start();
    closeWindow();
    QSignalSpy captures(&hotKey, &GlobalHotKeyManager::captureQuestion);
    QSignalSpy quits(&controller, &TrayController::quitRequested);

    // Show brings the hidden window back without asking for a capture.
    tray.choose(&TrayEntry::showRequested);
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(captures.count(), 0);

    // The window is closed again, so the capture below has to bring it back itself.
    window.close();
    test_support::runQueuedEvents();
    tray.choose(&TrayEntry::captureRequested);
    EXPECT_TRUE(window.isVisible()) << "a capture brings the window back";
    EXPECT_EQ(captures.count(), 1);

    EXPECT_EQ(quits.count(), 0);
    tray.choose(&TrayEntry::quitRequested);
    EXPECT_EQ(quits.count(), 1);
}

TEST_F(TrayTest, ACaptureAskedWhileTheAccountIsRestoredWaitsForItThenHappensOnce)
{
    FakeAccount restoring; // restoring until told otherwise
    OutsideRequests early(&hotKey, &restoring);
    QSignalSpy captures(&hotKey, &GlobalHotKeyManager::captureQuestion);

    // Two captures are asked while the account is still restoring. The tokens differ, but only one
    // capture follows.
    early.capture(QStringLiteral("token-1"));
    early.capture(QStringLiteral("token-2"));
    EXPECT_TRUE(window.isVisible()) << "the window comes forward at once";
    EXPECT_EQ(captures.count(), 0) << "no window takes a capture before the account is known";
    EXPECT_TRUE(early.isCapturePending());

    restoring.setSignedIn();
    // Signing in releases the pending capture, exactly once.
    EXPECT_EQ(captures.count(), 1);
    EXPECT_FALSE(early.isCapturePending());
    restoring.setSignedIn();
    EXPECT_EQ(captures.count(), 1) << "a later change of account asks nothing more";

    // A capture with an empty token still goes through.
    early.capture({});
    EXPECT_EQ(captures.count(), 2) << "once the account is known a capture goes straight on";
}

} // namespace
