// The tray as a desktop offers it, with the real lernox: Xvfb, a private session bus with a
// stand-in panel (an org.kde.StatusNotifierWatcher that says a host is there) and a stand-in
// notification server. Closing the window leaves Lernox running behind its entry and says so
// once; the entry's menu brings it back, captures and quits; without a tray, closing the
// window ends Lernox.
#include "support/Async.h"
#include "support/PrivateBus.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDir>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <optional>

namespace {

using test_support::waitFor;

// What a panel puts on the bus: tray entries register here.
class StandInWatcher : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ isHostRegistered)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ registeredItems)
public:
    // Always claims a panel host, so the app believes a tray is available.
    bool isHostRegistered() const { return true; }
    int protocolVersion() const { return 0; }
    QStringList registeredItems() const { return items; }
    // Service names in registration order; the tests use the first one.
    QStringList items;

public slots:
    // Q_SCRIPTABLE makes these slots visible through ExportScriptableSlots.
    Q_SCRIPTABLE void RegisterStatusNotifierItem(const QString &service) { items.append(service); }
    Q_SCRIPTABLE void RegisterStatusNotifierHost(const QString &) {}
};

// The desktop's notifications, as a tray entry's messages arrive.
class StandInNotifications : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    QStringList messages; // "summary|body"

public slots:
    Q_SCRIPTABLE uint Notify(const QString &, uint, const QString &, const QString &summary, const QString &body,
                             const QStringList &, const QVariantMap &, int)
    {
        // Summary and body joined with '|', so one string can be matched against both.
        messages.append(summary + u'|' + body);
        // Returns the message count after the append, so ids start at 1.
        return uint(messages.size());
    }
    Q_SCRIPTABLE QStringList GetCapabilities() { return {QStringLiteral("body")}; }
};

class Background : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        ASSERT_FALSE(bus.address().isEmpty()) << "dbus-daemon did not start";
        // sh passes the file path as $0; Xvfb writes its chosen display number to fd 3, which is
        // redirected into that file.
        const QString displayFile = dir.filePath(QStringLiteral("display"));
        // -displayfd picks a free display; -noreset keeps the server up between clients.
        xvfb.start(QStringLiteral("sh"),
                   {QStringLiteral("-c"),
                    QStringLiteral("exec Xvfb -displayfd 3 -screen 0 1400x900x24 -nolisten tcp -noreset 3>\"$0\""),
                    displayFile});
        // Polls until the number is written or Xvfb has exited, whichever comes first.
        ASSERT_TRUE(waitFor([&] {
            QFile file(displayFile);
            if (file.open(QIODevice::ReadOnly))
                display = QString::fromLatin1(file.readAll().trimmed());
            return !display.isEmpty() || xvfb.state() == QProcess::NotRunning;
        }));
        ASSERT_FALSE(display.isEmpty()) << "Xvfb did not start";
        // A number such as "99" becomes the DISPLAY value ":99".
        display.prepend(u':');
        QDir(dir.path()).mkdir(QStringLiteral("run"));
        // Owner-only access, as the XDG base directory rules require for XDG_RUNTIME_DIR.
        QFile::setPermissions(dir.filePath(QStringLiteral("run")),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        env = QProcessEnvironment::systemEnvironment();
        // The app gets this display, this bus and a fresh home under the temporary directory, so
        // no real settings or session are touched.
        const std::pair<const char *, QString> values[] = {
            {"DISPLAY", display},
            {"QT_QPA_PLATFORM", QStringLiteral("xcb")},
            {"DBUS_SESSION_BUS_ADDRESS", bus.address()},
            {"HOME", dir.filePath(QStringLiteral("home"))},
            {"XDG_CONFIG_HOME", dir.filePath(QStringLiteral("home/.config"))},
            {"XDG_DATA_HOME", dir.filePath(QStringLiteral("home/.local/share"))},
            {"XDG_RUNTIME_DIR", dir.filePath(QStringLiteral("run"))},
        };
        for (const auto &[name, value] : values)
            env.insert(QString::fromLatin1(name), value);
        // Removed so the app neither goes to Wayland, loads a host platform theme, nor picks up an
        // activation token.
        for (const char *name :
             {"WAYLAND_DISPLAY", "QT_QPA_PLATFORMTHEME", "XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID"})
            env.remove(QString::fromLatin1(name));
        // A new connection name for each test, since TearDown disconnects by name.
        static int serial = 0;
        desktopName = QStringLiteral("desktop-%1").arg(++serial);
        desktop = QDBusConnection::connectToBus(bus.address(), desktopName);
        ASSERT_TRUE(desktop.isConnected());
    }

    void TearDown() override
    {
        // A test that ended early may leave the app running; it is killed before the display goes
        // away.
        if (app.state() != QProcess::NotRunning) {
            app.kill();
            app.waitForFinished(5000);
        }
        xvfb.terminate();
        xvfb.waitForFinished(5000);
        QDBusConnection::disconnectFromBus(desktopName);
    }

    // Without this no watcher or notification service owns a name, which the app sees as a desktop
    // with no tray.
    void offerTray()
    {
        ASSERT_TRUE(
            desktop.registerObject(QStringLiteral("/StatusNotifierWatcher"), &watcher,
                                   QDBusConnection::ExportScriptableSlots | QDBusConnection::ExportAllProperties));
        ASSERT_TRUE(desktop.registerService(QStringLiteral("org.kde.StatusNotifierWatcher")));
        ASSERT_TRUE(desktop.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &notifications,
                                           QDBusConnection::ExportScriptableSlots));
        ASSERT_TRUE(desktop.registerService(QStringLiteral("org.freedesktop.Notifications")));
    }

    void launch(const QStringList &args)
    {
        app.setProcessEnvironment(env);
        // LERNOX_APP_BINARY is a compile-time definition giving the path to the app.
        app.start(QStringLiteral(LERNOX_APP_BINARY), args);
        ASSERT_TRUE(app.waitForStarted(10000));
    }
    void startApp()
    {
        launch({});
        // Waits up to 60 s for a window or for the app to exit; the message carries the app's
        // stderr.
        ASSERT_TRUE(waitFor([&] { return mainWindow() || app.state() == QProcess::NotRunning; }, 60000))
            << "no window: " << app.readAllStandardError().toStdString();
    }

    // A short command against this display and bus; its output, none when it failed. The
    // event loop runs meanwhile: the app may be calling the stand-ins of this process.
    std::optional<QByteArray> run(const QString &program, const QStringList &args) const
    {
        // Returns nothing on timeout or a nonzero exit, and kills the process if it is still
        // running.
        QProcess process;
        process.setProcessEnvironment(env);
        process.start(program, args);
        if (!waitFor([&] { return process.state() == QProcess::NotRunning; }) || process.exitCode() != 0) {
            process.kill();
            process.waitForFinished(2000);
            return std::nullopt;
        }
        return process.readAllStandardOutput();
    }

    // Lernox's main window; only a mapped one when `visible`.
    std::optional<uint32_t> mainWindow(bool visible = false) const
    {
        // xdotool searches by the exact title "Lernox"; with several matches the first id is
        // taken.
        QStringList args{QStringLiteral("search")};
        if (visible)
            args << QStringLiteral("--onlyvisible");
        args << QStringLiteral("--name") << QStringLiteral("^Lernox$");
        const auto out = run(QStringLiteral("xdotool"), args);
        if (!out || out->trimmed().isEmpty())
            return std::nullopt;
        return out->trimmed().split('\n').first().toUInt();
    }

    // Closes the window as its title bar's close button does: WM_DELETE_WINDOW.
    void closeWindow(uint32_t window) const
    {
        // A separate X connection of its own, closed once the message is sent.
        xcb_connection_t *x = xcb_connect(display.toLatin1().constData(), nullptr);
        ASSERT_FALSE(xcb_connection_has_error(x));
        // Interns an atom by name; a failed lookup gives XCB_ATOM_NONE, and the reply is freed
        // either way.
        auto atom = [x](const char *name) {
            xcb_intern_atom_reply_t *reply =
                xcb_intern_atom_reply(x, xcb_intern_atom(x, 0, uint16_t(std::strlen(name)), name), nullptr);
            const xcb_atom_t value = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
            std::free(reply);
            return value;
        };
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        // Format 32 with WM_PROTOCOLS as the type and WM_DELETE_WINDOW in the first slot is the
        // ICCCM form of a close request.
        event.format = 32;
        event.window = window;
        event.type = atom("WM_PROTOCOLS");
        event.data.data32[0] = atom("WM_DELETE_WINDOW");
        event.data.data32[1] = XCB_CURRENT_TIME;
        // Checked: the round trip makes sure the server has it before the connection goes.
        xcb_generic_error_t *error = xcb_request_check(
            x, xcb_send_event_checked(x, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char *>(&event)));
        EXPECT_EQ(error, nullptr);
        std::free(error);
        xcb_disconnect(x);
    }

    // The entry's menu as the panel reads it: label → item id.
    QMap<QString, int> trayMenu(const QString &item) const
    {
        // GetLayout from the root (0) at unlimited depth (-1) with no property filter.
        const auto layout = run(QStringLiteral("gdbus"),
                                {"call", "--session", "--dest", item, "--object-path", "/MenuBar", "--method",
                                 "com.canonical.dbusmenu.GetLayout", "--", "0", "-1", "[]"});
        QMap<QString, int> out;
        if (!layout)
            return out;
        // Captures the id and the quoted label of each "(id, {... 'label': <'...'>" entry in
        // gdbus's text output.
        static const QRegularExpression entry(QStringLiteral(R"(\((\d+), \{[^}]*'label': <'([^']*)'>)"));
        for (auto it = entry.globalMatch(QString::fromUtf8(*layout)); it.hasNext();) {
            const auto match = it.next();
            // Keyed by label, so keys() comes out in alphabetical order.
            out.insert(match.captured(2), match.captured(1).toInt());
        }
        return out;
    }
    bool choose(const QString &item, int id) const
    {
        // Sends a "clicked" event to the item id; true only when gdbus succeeded.
        return run(QStringLiteral("gdbus"),
                   {"call", "--session", "--dest", item, "--object-path", "/MenuBar", "--method",
                    "com.canonical.dbusmenu.Event", QString::number(id), "clicked", "<0>", "0"})
            .has_value();
    }
    // A round trip through the app's event loop: what it queued before has run when it answers.
    bool askToShow() const
    {
        QDBusMessage call =
            QDBusMessage::createMethodCall(QStringLiteral("org.lernox.Lernox"), QStringLiteral("/org/lernox/Lernox"),
                                           QStringLiteral("org.lernox.Lernox"), QStringLiteral("Show"));
        // Show takes one string argument; an empty one is sent.
        call << QString();
        return desktop.call(call, QDBus::BlockWithGui, 15000).type() == QDBusMessage::ReplyMessage;
    }
    bool exitsCleanly()
    {
        // Waits up to 20 s and requires a normal exit with code 0.
        return waitFor([&] { return app.state() == QProcess::NotRunning; }, 20000) &&
            app.exitStatus() == QProcess::NormalExit && app.exitCode() == 0;
    }

    QTemporaryDir dir;
    PrivateBus bus;
    QProcess xvfb;
    QString display;
    QProcessEnvironment env;
    QString desktopName;
    // An unconnected placeholder until SetUp replaces it with a real connection.
    QDBusConnection desktop{QStringLiteral("none")};
    StandInWatcher watcher;
    StandInNotifications notifications;
    QProcess app;
};

TEST_F(Background, WithATrayClosingTheWindowKeepsLernoxAndItsEntryBringsItBackOrQuits)
{
    offerTray();
    startApp();
    ASSERT_TRUE(waitFor([&] { return !watcher.items.isEmpty(); }, 30000)) << "no tray entry registered";
    const QString item = watcher.items.first();
    const QMap<QString, int> menu = trayMenu(item);
    // The labels in alphabetical order, as returned by the QMap keys.
    EXPECT_EQ(menu.keys(), (QStringList{"Capture", "Quit", "Show"}));

    const auto window = mainWindow(true);
    ASSERT_TRUE(window);
    closeWindow(*window);
    ASSERT_TRUE(waitFor([&] { return !mainWindow(true); })) << "the window did not close";
    // The count must reach exactly one; a second notice would fail the next check.
    EXPECT_TRUE(waitFor([&] { return notifications.messages.size() == 1; }));
    ASSERT_EQ(notifications.messages.size(), 1);
    EXPECT_TRUE(notifications.messages.first().startsWith("Lernox is still running|Lernox is still running"))
        << notifications.messages.first().toStdString();
    EXPECT_EQ(app.state(), QProcess::Running);

    ASSERT_TRUE(choose(item, menu.value("Show")));
    ASSERT_TRUE(waitFor([&] { return mainWindow(true).has_value(); })) << "Show did not bring the window back";

    closeWindow(*mainWindow(true));
    ASSERT_TRUE(waitFor([&] { return !mainWindow(true); }));
    ASSERT_TRUE(askToShow()); // also brings the window back
    // The first close already sent the notice, so a later close must not send another.
    EXPECT_EQ(notifications.messages.size(), 1) << "the notice comes once";
    ASSERT_TRUE(waitFor([&] { return mainWindow(true).has_value(); }));

    closeWindow(*mainWindow(true));
    ASSERT_TRUE(waitFor([&] { return !mainWindow(true); }));
    // Capture is chosen while the window is hidden.
    ASSERT_TRUE(choose(item, menu.value("Capture")));
    EXPECT_TRUE(waitFor([&] { return mainWindow(true).has_value(); })) << "a capture brings the window forward";

    ASSERT_TRUE(choose(item, menu.value("Quit")));
    EXPECT_TRUE(exitsCleanly()) << app.readAllStandardError().toStdString();
}

TEST_F(Background, WithoutATrayClosingTheWindowEndsLernox)
{
    startApp();
    const auto window = mainWindow(true);
    ASSERT_TRUE(window);
    closeWindow(*window);
    EXPECT_TRUE(exitsCleanly()) << app.readAllStandardError().toStdString();
}

struct BackgroundStartCase {
    const char *name;
    bool tray;
};

// Runs the same background start with and without a tray; the case name becomes the test suffix.
class BackgroundStart : public Background, public ::testing::WithParamInterface<BackgroundStartCase> {};

// `lernox --background`, as the log-in entry starts it.
TEST_P(BackgroundStart, StartsBehindItsTrayEntryWhereThereIsOneAndWithItsWindowElsewhere)
{
    if (GetParam().tray)
        offerTray();
    launch({QStringLiteral("--background")});
    // Without a tray, --background still shows the window.
    if (!GetParam().tray) {
        EXPECT_TRUE(waitFor([&] { return mainWindow(true).has_value(); }, 60000))
            << "without a tray the window shows: " << app.readAllStandardError().toStdString();
        return;
    }
    ASSERT_TRUE(waitFor([&] { return !watcher.items.isEmpty(); }, 60000)) << "no tray entry registered";
    const QString item = watcher.items.first();
    // The menu answers from the app's event loop, which runs once the window is loaded.
    QMap<QString, int> menu;
    // Polled because the menu stays empty until the app's event loop runs.
    ASSERT_TRUE(waitFor([&] { return !(menu = trayMenu(item)).isEmpty(); }));
    EXPECT_FALSE(mainWindow(true)) << "a window showed";
    // A background start sends no notice.
    EXPECT_TRUE(notifications.messages.isEmpty());
    ASSERT_TRUE(choose(item, menu.value("Show")));
    EXPECT_TRUE(waitFor([&] { return mainWindow(true).has_value(); }));
}

INSTANTIATE_TEST_SUITE_P(Desktops, BackgroundStart,
                         ::testing::Values(BackgroundStartCase{"WithTray", true},
                                           BackgroundStartCase{"WithoutTray", false}),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace

#include "test_background.moc"
