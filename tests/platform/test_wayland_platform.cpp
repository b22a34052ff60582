// The capture road on a real Wayland compositor: sway, run headless by this test, with the
// hot key through a stand-in GlobalShortcuts portal on a private bus, the clipboard owned by
// wl-copy (another client), keys typed by wtype, and platform_probe as the application on
// Qt's Wayland platform. sway refuses to run as root, so as root it runs as nobody; the
// clients reach its socket by path.
//
// The portal's part of the desktop (noticing the key) is played by a sway binding: it
// appends a line to a file, and the stand-in portal turns each line into Activated.
#include "StandInPortal.h"
#include "support/Async.h"
#include "support/HeadlessSway.h"
#include "support/PrivateBus.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using test_support::HeadlessSway;

// A long-running client that prints one fact per line.
class Client {
public:
    Client(const QProcessEnvironment &env, const QString &program, const QStringList &args)
    {
        m_process.setProcessEnvironment(env);
        m_process.start(program, args);
        m_process.waitForStarted(5000);
    }

    ~Client()
    {
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(3000)) {
            m_process.kill();
            m_process.waitForFinished(2000);
        }
    }

    void send(const QByteArray &line) { m_process.write(line + '\n'); }

    // How many lines so far are exactly `line`.
    int count(const QString &line)
    {
        collect();
        return int(m_lines.count(line));
    }

    bool waitForLine(const QString &line, int times = 1, int timeoutMs = 15000)
    {
        return test_support::waitFor([&] { return count(line) >= times || m_process.state() == QProcess::NotRunning; },
                                     timeoutMs) &&
            count(line) >= times;
    }

    // The first line starting with prefix, waiting for it if needed.
    std::optional<QString> waitForPrefix(const QString &prefix, int timeoutMs = 15000)
    {
        std::optional<QString> found;
        test_support::waitFor(
            [&] {
                collect();
                for (const QString &line : std::as_const(m_lines)) {
                    if (line.startsWith(prefix)) {
                        found = line;
                        return true;
                    }
                }
                return m_process.state() == QProcess::NotRunning;
            },
            timeoutMs);
        return found;
    }

    QString output()
    {
        collect();
        return m_lines.join(QLatin1Char('\n')) + QLatin1Char('\n') +
            QString::fromUtf8(m_process.readAllStandardError());
    }

private:
    void collect()
    {
        m_buffer += m_process.readAllStandardOutput();
        int end;
        while ((end = m_buffer.indexOf('\n')) >= 0) {
            m_lines << QString::fromUtf8(m_buffer.left(end)).trimmed();
            m_buffer.remove(0, end + 1);
        }
    }

    QProcess m_process;
    QByteArray m_buffer;
    QStringList m_lines;
};

class WaylandTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        if (const QString missing = HeadlessSway::missing(); !missing.isEmpty())
            GTEST_SKIP() << missing.toStdString();
        sway = std::make_unique<HeadlessSway>();
        ASSERT_TRUE(sway->running()) << "sway did not start:\n" << sway->log().toStdString();

        bus = std::make_unique<PrivateBus>();
        ASSERT_FALSE(bus->address().isEmpty());
        sway->setBus(bus->address());
        static int serial = 0;
        portalConnection = QStringLiteral("wayland-portal-") + QString::number(++serial);
        QDBusConnection portalBus = QDBusConnection::connectToBus(bus->address(), portalConnection);
        ASSERT_TRUE(portalBus.isConnected());
        portal = std::make_unique<standin::ShortcutsPortal>(portalBus);
        portal->sessionOptionsForm = GetParam();
        portal->triggerDescription = QStringLiteral("Ctrl+Shift+U");
        ASSERT_TRUE(portalBus.registerVirtualObject(standin::portalPath, portal.get(), QDBusConnection::SubPath));
        ASSERT_TRUE(portalBus.registerService(standin::portalService));

        // A question image with content the capture must bring back exactly.
        QImage question(120, 80, QImage::Format_RGB32);
        question.fill(QColor(30, 120, 200));
        for (int x = 10; x < 110; ++x)
            question.setPixelColor(x, 40, Qt::white);
        questionFile = sway->path(QStringLiteral("question.png"));
        ASSERT_TRUE(question.save(questionFile));
        expected = question;
    }

    void TearDown() override
    {
        portal.reset();
        QDBusConnection::disconnectFromBus(portalConnection);
    }

    // The desktop's side of a press: sway saw the keys (its binding wrote a line), and the
    // portal says so to the session that bound the shortcut.
    void pressHotKey()
    {
        const int before = sway->presses();
        ASSERT_TRUE(sway->typeHotKey()) << "wtype failed";
        ASSERT_TRUE(test_support::waitFor([&] { return sway->presses() > before; }, 10000))
            << "sway's binding never ran:\n"
            << sway->log().toStdString();
        portal->activate(portal->session, QStringLiteral("capture-question"));
    }

    void copyImageFromAnotherClient()
    {
        QFile image(questionFile);
        ASSERT_TRUE(image.open(QIODevice::ReadOnly));
        // wl-copy forks to serve the clipboard and returns at once; the server goes with sway.
        ASSERT_TRUE(sway->copyImage(image.readAll()));
    }

    void expectCapturedImage()
    {
        const QImage captured(capturedFile());
        ASSERT_FALSE(captured.isNull());
        EXPECT_EQ(captured.size(), expected.size());
        EXPECT_EQ(captured.convertToFormat(QImage::Format_RGB32), expected);
    }

    QString capturedFile() const { return sway->path(QStringLiteral("captured.png")); }

    std::unique_ptr<HeadlessSway> sway;
    std::unique_ptr<PrivateBus> bus;
    std::unique_ptr<standin::ShortcutsPortal> portal;
    QString portalConnection;
    QString questionFile;
    QImage expected;
};

// Copy in one application while another is in front, press, and the capture has that image
// and the app's window is the active one.
TEST_P(WaylandTest, PressWhileAnotherWindowIsFocusedCapturesThatImageAndComesForward)
{
    Client app(sway->env(), QStringLiteral(LERNOX_PLATFORM_PROBE), {QStringLiteral("capture"), capturedFile()});
    ASSERT_TRUE(app.waitForLine(QStringLiteral("state armed"))) << app.output().toStdString();
    ASSERT_TRUE(test_support::waitFor([&] { return sway->focusedTitle() == QLatin1String("probe capture"); }, 10000));

    Client other(sway->env(), QStringLiteral(LERNOX_PLATFORM_PROBE), {QStringLiteral("window")});
    ASSERT_TRUE(test_support::waitFor([&] { return sway->focusedTitle() == QLatin1String("probe window"); }, 10000))
        << "the other window never took focus";
    copyImageFromAnotherClient();

    pressHotKey();
    const auto capture = app.waitForPrefix(QStringLiteral("capture "));
    ASSERT_TRUE(capture) << app.output().toStdString();
    EXPECT_TRUE(capture->startsWith(QLatin1String("capture png"))) << capture->toStdString();
    expectCapturedImage();
    EXPECT_TRUE(test_support::waitFor([&] { return sway->focusedTitle() == QLatin1String("probe capture"); }, 10000))
        << "the window did not come forward; focused: " << sway->focusedTitle().toStdString();
}

// Closing the window keeps the hot key: a press shows it again and captures.
TEST_P(WaylandTest, PressWithTheWindowClosedShowsItAndCaptures)
{
    Client app(sway->env(), QStringLiteral(LERNOX_PLATFORM_PROBE), {QStringLiteral("capture"), capturedFile()});
    ASSERT_TRUE(app.waitForLine(QStringLiteral("state armed"))) << app.output().toStdString();
    app.send("hide");
    ASSERT_TRUE(app.waitForLine(QStringLiteral("hidden")));
    ASSERT_TRUE(test_support::waitFor([&] { return sway->focusedTitle().isEmpty(); }, 10000));
    copyImageFromAnotherClient();

    pressHotKey();
    const auto capture = app.waitForPrefix(QStringLiteral("capture "));
    ASSERT_TRUE(capture) << app.output().toStdString();
    EXPECT_TRUE(capture->startsWith(QLatin1String("capture png"))) << capture->toStdString();
    expectCapturedImage();
    EXPECT_TRUE(test_support::waitFor([&] { return sway->focusedTitle() == QLatin1String("probe capture"); }, 10000));
}

INSTANTIATE_TEST_SUITE_P(Sway, WaylandTest, ::testing::Values(false, true),
                         [](const auto &info) { return info.param ? "SessionOptionsPortal" : "BindShortcutsPortal"; });

} // namespace
