// The capture road on a real Wayland compositor, with the real app and the real backend:
// sway runs headless, a stand-in GlobalShortcuts portal sits on the session bus, wl-copy owns
// the clipboard and wtype types. The student is signed in already (the account was made
// through the cloud's API); what is tested is the desktop's part: an image copied while
// another window is in front, the hot key, and the capture sheet with that image, the window
// in front. The window is read through the accessibility tree, as the X11 road reads it.
#include "RoadEnvironment.h"
#include "ScreenReader.h"
#include "cloud/AppwriteClient.h"
#include "cloud/SessionStore.h"
#include "net/HttpClient.h"
#include "platform/StandInPortal.h"
#include "support/Async.h"
#include "support/HeadlessSway.h"

#include <QBuffer>
#include <QDBusConnection>
#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <functional>
#include <optional>

namespace {

using test_support::HeadlessSway;
using test_support::waitFor;
using Match = std::function<bool(const SeenNode &)>;

Match named(const QString &role, const QString &name)
{
    return [=](const SeenNode &n) { return n.role == role && n.name == name; };
}

QByteArray questionPng()
{
    QImage image(700, 200, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter p(&image);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(36);
    p.setFont(font);
    p.setPen(Qt::black);
    p.drawText(30, 110, QStringLiteral("Factor x^2 - 5x + 6"));
    p.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

class WaylandRoadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const QString missing = HeadlessSway::missing(); !missing.isEmpty())
            GTEST_SKIP() << missing.toStdString();
        const QString why = env.setUp(QStringLiteral(LERNOX_APP_BINARY), QStringLiteral(LERNOX_CLOUD_BINARY),
                                      QStringLiteral(LERNOX_APP_ENDPOINT), QStringLiteral(LERNOX_DEV_QUESTIONS));
        ASSERT_TRUE(why.isEmpty()) << why.toStdString();
        sway = std::make_unique<HeadlessSway>(
            // The portal's part of the desktop notices the key; the second binding is the one a
            // student adds where the desktop has no shortcut portal.
            QStringLiteral("bindsym Ctrl+Shift+u exec sh -c 'echo press >> %presses'\n"
                           "bindsym Ctrl+Shift+i exec sh -c 'echo capture-command >> %presses'"));
        ASSERT_TRUE(sway->running()) << "sway did not start:\n" << sway->log().toStdString();

        portalConnection = QStringLiteral("road-portal");
        QDBusConnection bus = QDBusConnection::connectToBus(env.env().value(QStringLiteral("DBUS_SESSION_BUS_ADDRESS")),
                                                            portalConnection);
        ASSERT_TRUE(bus.isConnected());
        portal = std::make_unique<standin::ShortcutsPortal>(bus);
        portal->triggerDescription = QStringLiteral("Ctrl+Shift+U");
        ASSERT_TRUE(bus.registerVirtualObject(standin::portalPath, portal.get(), QDBusConnection::SubPath));
        ASSERT_TRUE(bus.registerService(standin::portalService));

        signIn();
        reader = std::make_unique<ScreenReader>();
    }

    void TearDown() override
    {
        if (HasFailure() && sway) {
            std::printf("--- app log ---\n%s\n--- sway log ---\n%s\n", qPrintable(env.appLog()),
                        qPrintable(sway->log()));
            if (reader)
                std::printf("--- the app showed ---\n%s\n", qPrintable(last.dump()));
        }
        env.killApp();
        portal.reset();
        QDBusConnection::disconnectFromBus(portalConnection);
    }

    // An account made through the cloud's API, its session where the app keeps it when the
    // desktop has no keyring.
    void signIn()
    {
        AppwriteClient client(QUrl(QStringLiteral(LERNOX_APP_ENDPOINT)), QStringLiteral(LERNOX_APP_PROJECT),
                              std::make_shared<net::HttpClient>());
        const QString email = QStringLiteral("wayland@example.org");
        const QString password = QStringLiteral("correct horse battery");
        test_support::runTask(
            client.createAccount(QStringLiteral("unique()"), email, password, QStringLiteral("Wayland Student")),
            30000);
        const SessionCredential credential =
            test_support::runTask(client.createEmailPasswordSession(email, password), 30000);
        const QString file =
            env.env().value(QStringLiteral("XDG_DATA_HOME")) + QStringLiteral("/Lernox/Lernox/cloud-session");
        ASSERT_TRUE(FileSessionStore(file).saveNow(credential));
    }

    bool startApp(const QStringList &args = {})
    {
        QProcessEnvironment appEnv = sway->clientEnv(env.env());
        appEnv.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
        appEnv.insert(QStringLiteral("QT_QUICK_BACKEND"), QStringLiteral("software"));
        QString why;
        const bool started = env.startAppWith(appEnv, args, &why);
        EXPECT_TRUE(started) << why.toStdString();
        return started;
    }

    SeenApp read() const { return reader->read(env.appPid()); }

    const SeenNode *findInApp(const SeenApp &app, const Match &match) const
    {
        for (const SeenNode &window : app.windows) {
            if (const SeenNode *n = window.find(match))
                return n;
        }
        return nullptr;
    }

    bool waitShown(const QString &what, const Match &match, int timeoutMs = 30000)
    {
        const bool shown = waitFor(
            [&] {
                last = read();
                const SeenNode *n = findInApp(last, match);
                return n && n->showing;
            },
            timeoutMs);
        if (!shown)
            ADD_FAILURE() << "Waited for " << what.toStdString() << ". The app showed:\n" << last.dump().toStdString();
        return shown;
    }

    // The desktop's side of a press: sway saw the keys, the portal says so.
    void pressHotKey()
    {
        const int before = sway->presses();
        ASSERT_TRUE(sway->typeHotKey());
        ASSERT_TRUE(waitFor([&] { return sway->presses() > before; }, 10000)) << sway->log().toStdString();
        portal->activate(portal->session, QStringLiteral("capture-question"));
    }

    RoadEnvironment env;
    std::unique_ptr<HeadlessSway> sway;
    std::unique_ptr<standin::ShortcutsPortal> portal;
    std::unique_ptr<ScreenReader> reader;
    QString portalConnection;
    SeenApp last;
};

const Match captureSheet = named(QStringLiteral("dialog"), QStringLiteral("Save question"));
const Match capturedImage = named(QStringLiteral("image"), QStringLiteral("Captured question image"));

TEST_F(WaylandRoadTest, CaptureFromBehindAnotherWindowByHotKeyAndByCommand)
{
    ASSERT_TRUE(startApp());
    ASSERT_TRUE(waitShown(QStringLiteral("the destinations"),
                          named(QStringLiteral("list"), QStringLiteral("Destinations")), 60000));
    ASSERT_TRUE(waitFor([&] { return portal->session.size() > 0 && portal->registered.size() == 1; }, 20000))
        << "the app never bound its shortcut with the portal";

    // Another application in front: the student is reading the worksheet there.
    QProcess other;
    other.setProcessEnvironment(sway->clientEnv(env.env()));
    other.start(QStringLiteral(LERNOX_PLATFORM_PROBE), {QStringLiteral("window")});
    ASSERT_TRUE(waitFor([&] { return sway->focusedTitle() == QLatin1String("probe window"); }, 15000));
    ASSERT_TRUE(sway->copyImage(questionPng()));

    pressHotKey();
    ASSERT_TRUE(waitShown(QStringLiteral("the capture sheet"), captureSheet));
    ASSERT_TRUE(waitShown(QStringLiteral("the captured image"), capturedImage));
    EXPECT_TRUE(waitFor([&] { return sway->focusedTitle() == QLatin1String("Lernox"); }, 15000))
        << "Lernox did not come forward; sway focuses \"" << sway->focusedTitle().toStdString() << "\"";
    // The keyboard is Lernox's: the sheet's note has the keys, and what the student types lands there.
    const Match note = [](const SeenNode &n) { return n.name == QLatin1String("What is it about? (optional)"); };
    ASSERT_TRUE(waitShown(QStringLiteral("the note field with the keys"),
                          [&](const SeenNode &n) { return note(n) && n.focused; }));
    ASSERT_TRUE(sway->typeText(QStringLiteral("factoring")));
    EXPECT_TRUE(waitShown(QStringLiteral("the typed note in the sheet"),
                          [&](const SeenNode &n) { return note(n) && n.text.contains(QLatin1String("factoring")); }));
    if (const QString shots = qEnvironmentVariable("LERNOX_SCREENSHOT_DIR"); !shots.isEmpty()) {
        // sway 1.7 redraws the title bars for a focus change only with its next transaction:
        // ask for a harmless one so the picture shows what the seat already has.
        sway->command(QStringLiteral("[con_id=__focused__] title_format %title"));
        const QString file = shots + QStringLiteral("/wayland-capture-sheet.png");
        EXPECT_TRUE(waitFor(
            [&] { return sway->screenshot(file) && QImage(file).pixelColor(5, 5) == QColor(0x28, 0x55, 0x77); }, 5000));
    }

    // Where the desktop has no shortcut portal the student binds `lernox --capture` in the
    // compositor (sway: bindsym ... exec). The binding's line stands for sway's exec (which runs
    // as sway's user); the command is the one the binding runs, handing the capture over to the
    // running Lernox. (One road per process: the accessibility library keeps its first bus.)
    ASSERT_TRUE(sway->typeKeys({QStringLiteral("-k"), QStringLiteral("Escape")}));
    ASSERT_TRUE(waitFor(
        [&] {
            last = read();
            const SeenNode *sheet = findInApp(last, captureSheet);
            return !sheet || !sheet->showing;
        },
        15000))
        << "the sheet did not close on Escape";
    ASSERT_TRUE(sway->command(QStringLiteral("[title=\"probe window\"] focus")));
    ASSERT_TRUE(waitFor([&] { return sway->focusedTitle() == QLatin1String("probe window"); }, 15000));
    ASSERT_TRUE(sway->copyImage(questionPng()));
    const int before = sway->presses();
    ASSERT_TRUE(sway->typeKeys({QStringLiteral("-M"), QStringLiteral("ctrl"), QStringLiteral("-M"),
                                QStringLiteral("shift"), QStringLiteral("i"), QStringLiteral("-m"),
                                QStringLiteral("shift"), QStringLiteral("-m"), QStringLiteral("ctrl")}));
    ASSERT_TRUE(waitFor([&] { return sway->presses() > before; }, 10000)) << sway->log().toStdString();
    QProcess command;
    command.setProcessEnvironment(sway->clientEnv(env.env()));
    command.start(QStringLiteral(LERNOX_APP_BINARY), {QStringLiteral("--capture")});
    ASSERT_TRUE(command.waitForFinished(20000));
    EXPECT_EQ(command.exitCode(), 0) << command.readAllStandardError().toStdString();
    ASSERT_TRUE(waitShown(QStringLiteral("the capture sheet from lernox --capture"), captureSheet));
    ASSERT_TRUE(waitShown(QStringLiteral("the captured image"), capturedImage));
    EXPECT_TRUE(waitFor([&] { return sway->focusedTitle() == QLatin1String("Lernox"); }, 15000))
        << "Lernox did not come forward for lernox --capture; sway focuses \"" << sway->focusedTitle().toStdString()
        << "\"";

    other.closeWriteChannel();
    other.kill();
    other.waitForFinished(3000);
}

} // namespace
