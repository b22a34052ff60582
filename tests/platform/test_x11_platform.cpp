// The real X clipboard and the real key grab, on an Xvfb this test starts itself.
// xclip owns the clipboard, xdotool types; the intake and the hot key run in
// platform_probe, a client on the xcb platform.
#include "support/Async.h"

#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>

#include <gtest/gtest.h>

#include <memory>

namespace {

using namespace std::chrono_literals;

class XServer {
public:
    XServer()
    {
        m_displayFile = m_dir.filePath(QStringLiteral("display"));
        // -displayfd picks a free display number and reports it; exec keeps the PID Xvfb's.
        // -noreset: by default the server resets whenever its last client leaves, and a
        // client connecting during that reset is refused ("Can't open display").
        m_xvfb.start(QStringLiteral("sh"),
                     {QStringLiteral("-c"),
                      QStringLiteral("exec Xvfb -displayfd 3 -screen 0 640x480x24 -nolisten tcp -noreset 3>\"$0\""),
                      m_displayFile});
        m_xvfb.waitForStarted(5000);
        test_support::waitFor([this] {
            QFile file(m_displayFile);
            if (file.open(QIODevice::ReadOnly)) {
                const QByteArray number = file.readAll().trimmed();
                if (!number.isEmpty())
                    m_display = QStringLiteral(":") + QString::fromLatin1(number);
            }
            return !m_display.isEmpty() || m_xvfb.state() == QProcess::NotRunning;
        });
        m_env = QProcessEnvironment::systemEnvironment();
        m_env.insert(QStringLiteral("DISPLAY"), m_display);
        m_env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        m_env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_dir.path());
        m_env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    }

    ~XServer()
    {
        m_xvfb.terminate();
        if (!m_xvfb.waitForFinished(5000)) {
            m_xvfb.kill();
            m_xvfb.waitForFinished(2000);
        }
    }

    bool isRunning() const { return !m_display.isEmpty() && m_xvfb.state() == QProcess::Running; }
    const QProcessEnvironment &env() const { return m_env; }
    QString tempPath(const QString &name) const { return m_dir.filePath(name); }

    // Runs a short X command to completion; its standard output, or none when it fails.
    std::optional<QByteArray> tryRun(const QString &program, const QStringList &args, int timeoutMs = 15000) const
    {
        QProcess process;
        process.setProcessEnvironment(m_env);
        process.start(program, args);
        if (!process.waitForFinished(timeoutMs)) {
            process.kill();
            process.waitForFinished(1000);
            return std::nullopt;
        }
        if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
            return std::nullopt;
        return process.readAllStandardOutput();
    }

    // Runs a short X command that must succeed; its standard output.
    QByteArray run(const QString &program, const QStringList &args, int timeoutMs = 15000) const
    {
        QProcess process;
        process.setProcessEnvironment(m_env);
        process.start(program, args);
        if (!process.waitForFinished(timeoutMs)) {
            process.kill();
            process.waitForFinished(1000);
            ADD_FAILURE() << program.toStdString() << " timed out";
            return {};
        }
        EXPECT_EQ(process.exitCode(), 0) << program.toStdString() << " " << args.join(' ').toStdString() << ": "
                                         << process.readAllStandardError().toStdString();
        return process.readAllStandardOutput();
    }

private:
    QTemporaryDir m_dir;
    QString m_displayFile;
    QString m_display;
    QProcess m_xvfb;
    QProcessEnvironment m_env;
};

// A long-running child that prints one fact per line.
class Child {
public:
    Child(const XServer &x, const QString &program, const QStringList &args)
    {
        m_process.setProcessEnvironment(x.env());
        m_process.start(program, args);
        m_process.waitForStarted(5000);
    }

    ~Child()
    {
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(2000)) {
            m_process.kill();
            m_process.waitForFinished(2000);
        }
    }

    // The rest of the first line starting with prefix, waiting for it if needed.
    std::optional<QString> waitFor(const QString &prefix, int timeoutMs = 15000)
    {
        QElapsedTimer timer;
        timer.start();
        for (;;) {
            collect();
            for (const QString &line : std::as_const(m_lines)) {
                if (line.startsWith(prefix))
                    return line.mid(prefix.size()).trimmed();
            }
            const int left = timeoutMs - int(timer.elapsed());
            if (left <= 0 || m_process.state() == QProcess::NotRunning)
                return std::nullopt;
            m_process.waitForReadyRead(std::min(left, 100));
        }
    }

    // Waits until at least n lines equal text; how many there are then.
    int waitForCount(const QString &text, int n, int timeoutMs = 15000)
    {
        QElapsedTimer timer;
        timer.start();
        for (;;) {
            collect();
            const int seen = int(std::count(m_lines.cbegin(), m_lines.cend(), text));
            const int left = timeoutMs - int(timer.elapsed());
            if (seen >= n || left <= 0 || m_process.state() == QProcess::NotRunning)
                return seen;
            m_process.waitForReadyRead(std::min(left, 100));
        }
    }

    // Lets the probe quit (it does when its input closes) and counts the lines equal to text
    // in everything it printed: what one event printed is all out before it reads the end.
    int finish(const QString &text)
    {
        m_process.closeWriteChannel();
        m_process.waitForFinished(10000);
        collect();
        return int(std::count(m_lines.cbegin(), m_lines.cend(), text));
    }

    void forget() { m_lines.clear(); }
    QByteArray standardError() { return m_process.readAllStandardError(); }
    QProcess &process() { return m_process; }

private:
    void collect()
    {
        m_buffer += m_process.readAllStandardOutput();
        int end;
        while ((end = m_buffer.indexOf('\n')) >= 0) {
            m_lines.append(QString::fromUtf8(m_buffer.left(end)));
            m_buffer.remove(0, end + 1);
        }
    }

    QProcess m_process;
    QByteArray m_buffer;
    QStringList m_lines;
};

const QString probe = QStringLiteral(LERNOX_PLATFORM_PROBE);

QImage picture()
{
    QImage image(48, 32, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, qRgb(x * 5, y * 7, (x + y) * 3));
    }
    return image;
}

QByteArray encode(const QImage &image, const char *format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter(&buffer, format).write(image);
    return bytes;
}

class X11Test : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty() ||
            QStandardPaths::findExecutable(QStringLiteral("xclip")).isEmpty() ||
            QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
            return;
        server = new XServer;
    }
    static void TearDownTestSuite()
    {
        delete server;
        server = nullptr;
    }
    void SetUp() override
    {
        ASSERT_NE(server, nullptr) << "Xvfb, xclip and xdotool are needed (scripts/packages.txt)";
        ASSERT_TRUE(server->isRunning()) << "Xvfb did not start";
    }

    static XServer *server;
};

XServer *X11Test::server = nullptr;

// --- Clipboard -------------------------------------------------------------------------

struct OfferCase {
    const char *name;
    const char *target;
    // What xclip offers; the image expected back (null: none expected).
    std::function<QByteArray(const XServer &)> content;
    std::function<QImage()> expected;
};

void PrintTo(const OfferCase &c, std::ostream *os)
{
    *os << c.name;
}

QString writeFile(const XServer &x, const QString &name, const QByteArray &bytes)
{
    const QString path = x.tempPath(name);
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(bytes);
    return path;
}

const OfferCase offerCases[] = {
    {"Png", "image/png", [](const XServer &) { return encode(picture(), "png"); }, [] { return picture(); }},
    {"Jpeg", "image/jpeg", [](const XServer &) { return encode(picture(), "jpeg"); },
     [] { return QImage::fromData(encode(picture(), "jpeg")); }},
    {"CopiedImageFile", "text/uri-list",
     [](const XServer &x) {
         return QUrl::fromLocalFile(writeFile(x, QStringLiteral("copied image.png"), encode(picture(), "png")))
                    .toEncoded() +
             "\r\n";
     },
     [] { return picture(); }},
    {"GnomeCopiedImageFile", "x-special/gnome-copied-files",
     [](const XServer &x) {
         return "copy\n" +
             QUrl::fromLocalFile(writeFile(x, QStringLiteral("g.png"), encode(picture(), "png"))).toEncoded();
     },
     [] { return picture(); }},
    {"CopiedTextFile", "text/uri-list",
     [](const XServer &x) {
         return QUrl::fromLocalFile(writeFile(x, QStringLiteral("notes.txt"), "plain words\n")).toEncoded() + "\r\n";
     },
     [] { return QImage(); }},
    {"Text", "UTF8_STRING", [](const XServer &) { return QByteArray("What is 3x + 5 = 20?"); },
     [] { return QImage(); }},
};

class ClipboardX11Test : public X11Test, public ::testing::WithParamInterface<OfferCase> {};

TEST_P(ClipboardX11Test, ImageDataReadsTheXClipboard)
{
    const OfferCase &c = GetParam();
    const QString offered = writeFile(*server, QStringLiteral("offer"), c.content(*server));
    // -quiet keeps xclip in the foreground as the owner, so it can be ended by its PID.
    Child xclip(*server, QStringLiteral("xclip"),
                {QStringLiteral("-quiet"), QStringLiteral("-selection"), QStringLiteral("clipboard"),
                 QStringLiteral("-t"), QString::fromLatin1(c.target), QStringLiteral("-i"), offered});
    QElapsedTimer timer;
    timer.start();
    bool owned = false;
    // Generous limits: the suite runs beside other heavy tests on two cores. Each look is
    // short, so one reader that hangs does not use up the whole wait.
    while (!owned && timer.elapsed() < 15000 && xclip.process().state() == QProcess::Running) {
        owned = server
                    ->tryRun(QStringLiteral("xclip"),
                             {QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("clipboard"),
                              QStringLiteral("-t"), QStringLiteral("TARGETS")},
                             2000)
                    .value_or(QByteArray())
                    .contains(c.target);
        if (!owned)
            xclip.process().waitForFinished(50); // notices an xclip that gave up
    }
    ASSERT_TRUE(owned) << "xclip did not take the clipboard: "
                       << (xclip.process().state() == QProcess::Running ? "still running" : "exited") << ", "
                       << xclip.standardError().toStdString() << " (exit code " << xclip.process().exitCode() << ")";

    const QString out = server->tempPath(QStringLiteral("result.png"));
    QFile::remove(out);
    const QByteArray answer = server->run(probe, {QStringLiteral("clipboard"), out}).trimmed();
    xclip.process().kill();

    const QImage expected = c.expected();
    if (expected.isNull()) {
        EXPECT_EQ(answer, "none");
        EXPECT_FALSE(QFile::exists(out));
        return;
    }
    ASSERT_EQ(answer, "png");
    QFile file(out);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray png = file.readAll();
    ASSERT_TRUE(png.startsWith("\x89PNG\r\n\x1a\n"));
    const QImage result = QImage::fromData(png, "png");
    EXPECT_EQ(result.size(), expected.size());
    EXPECT_TRUE(result.convertToFormat(QImage::Format_RGB32) == expected.convertToFormat(QImage::Format_RGB32))
        << "pixels differ";
}

INSTANTIATE_TEST_SUITE_P(Offers, ClipboardX11Test, ::testing::ValuesIn(offerCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(X11Test, EmptyClipboardGivesNone)
{
    EXPECT_EQ(server->run(probe, {QStringLiteral("clipboard"), server->tempPath(QStringLiteral("x.png"))}).trimmed(),
              "none");
}

// --- Hot key ---------------------------------------------------------------------------

QString focusedWindow(const XServer &x)
{
    return QString::fromLatin1(x.run(QStringLiteral("xdotool"), {QStringLiteral("getwindowfocus")}).trimmed());
}

void press(const XServer &x, const char *keys)
{
    x.run(QStringLiteral("xdotool"), {QStringLiteral("key"), QString::fromLatin1(keys)});
}

TEST_F(X11Test, HotKeyFromAnotherWindowRaisesTheMainWindowAndCapturesOnce)
{
    Child app(*server, probe, {QStringLiteral("hotkey")});
    const auto mainWindow = app.waitFor(QStringLiteral("window "));
    ASSERT_TRUE(mainWindow);
    ASSERT_EQ(app.waitFor(QStringLiteral("state ")), QStringLiteral("armed"));

    Child other(*server, probe, {QStringLiteral("window")});
    const auto otherWindow = other.waitFor(QStringLiteral("window "));
    ASSERT_TRUE(otherWindow);
    server->run(QStringLiteral("xdotool"), {QStringLiteral("windowfocus"), QStringLiteral("--sync"), *otherWindow});
    ASSERT_EQ(focusedWindow(*server), *otherWindow);

    press(*server, "ctrl+shift+u");
    ASSERT_TRUE(app.waitFor(QStringLiteral("capture")));
    // The focus request is flushed when the probe's event loop next idles; each look runs
    // xdotool, so look every 50 ms rather than on every turn of the event loop.
    QElapsedTimer timer;
    timer.start();
    QString focused = focusedWindow(*server);
    while (focused != *mainWindow && timer.elapsed() < 5000) {
        QThread::msleep(50);
        focused = focusedWindow(*server);
    }
    EXPECT_EQ(focused, *mainWindow) << "the main window should come to the front";
    EXPECT_EQ(app.finish(QStringLiteral("capture")), 1) << "start() twice must grab and report once";
}

struct KeyCase {
    const char *name;
    const char *lockToggle; // pressed before and after, or null
    const char *keys;
    int captures;
};

void PrintTo(const KeyCase &c, std::ostream *os)
{
    *os << c.name;
}

const KeyCase keyCases[] = {
    {"Plain", nullptr, "ctrl+shift+u", 1},
    {"WithCapsLock", "Caps_Lock", "ctrl+shift+u", 1},
    {"WithNumLock", "Num_Lock", "ctrl+shift+u", 1},
    {"UnrelatedU", nullptr, "u", 0},
    {"CtrlU", nullptr, "ctrl+u", 0},
    {"ShiftU", nullptr, "shift+u", 0},
    {"CtrlShiftI", nullptr, "ctrl+shift+i", 0},
    {"CtrlAltShiftU", nullptr, "ctrl+alt+shift+u", 0},
};

class HotKeyX11Test : public X11Test, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(HotKeyX11Test, OnlyTheCombinationFiresWhateverTheLocks)
{
    const KeyCase &c = GetParam();
    Child app(*server, probe, {QStringLiteral("hotkey")});
    ASSERT_EQ(app.waitFor(QStringLiteral("state ")), QStringLiteral("armed"));
    if (c.lockToggle)
        press(*server, c.lockToggle);
    press(*server, c.keys);
    if (c.lockToggle)
        press(*server, c.lockToggle);
    // A final real press as a marker: X delivers in order, so once its capture is in,
    // everything the keys above caused is in too.
    press(*server, "ctrl+shift+u");
    ASSERT_GE(app.waitForCount(QStringLiteral("capture"), c.captures + 1), c.captures + 1);
    EXPECT_EQ(app.finish(QStringLiteral("capture")), c.captures + 1);
}

INSTANTIATE_TEST_SUITE_P(Keys, HotKeyX11Test, ::testing::ValuesIn(keyCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(X11Test, SecondProcessFindsTheCombinationTakenAndSaysNothing)
{
    Child first(*server, probe, {QStringLiteral("hotkey")});
    ASSERT_EQ(first.waitFor(QStringLiteral("state ")), QStringLiteral("armed"));
    Child second(*server, probe, {QStringLiteral("hotkey")});
    ASSERT_EQ(second.waitFor(QStringLiteral("state ")), QStringLiteral("taken"));

    press(*server, "ctrl+shift+u");
    ASSERT_TRUE(first.waitFor(QStringLiteral("capture")));

    // The loser's clean-up leaves the holder's grabs, lock variants included.
    press(*server, "Num_Lock");
    press(*server, "ctrl+shift+u");
    press(*server, "Num_Lock");
    first.forget();
    ASSERT_TRUE(first.waitFor(QStringLiteral("capture")));
    // Alive until here, so its grabs (had it kept any) stood in the way of both presses.
    EXPECT_EQ(second.finish(QStringLiteral("capture")), 0);
    EXPECT_EQ(second.standardError().toStdString(), "");
}

} // namespace
