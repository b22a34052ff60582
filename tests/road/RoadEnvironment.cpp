/*
 * Builds the surroundings a road test runs the app in, then starts, quits and kills the app inside
 * them. setUp must run first and stops at the first failing step, returning its reason: it derives
 * the backend host and port, makes that port usable through isolate, lays out a fresh home, builds
 * m_env, writes the bank, seeds and starts the backend, then Xvfb, the private session bus and the
 * accessibility bus. Every later child inherits m_env, so all of them share one display, one bus
 * pair and one home. Each long-lived child is a GroupProcess, so stopping it signals its whole
 * process group; the destructor stops the app first and Xvfb last, then releases the port lock.
 */
#include "RoadEnvironment.h"

#include "support/Async.h"
#include "support/PrivateBus.h"

#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QTcpServer>
#include <QTextStream>
#include <QUrl>

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

using test_support::waitFor;

bool GroupProcess::start(const QString &program, const QStringList &args, const QProcessEnvironment &env,
                         const QString &logFile)
{
    // The environment must be set before start; the child copies it when it is created.
    m_process.setProcessEnvironment(env);
    // Its own group, and gone with the test even when the test is killed.
    m_process.setChildProcessModifier([] {
        ::setsid();
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    });
    // With a log file, standard error is merged into standard output and appended, so every run
    // that uses the same log adds to one file.
    if (!logFile.isEmpty()) {
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.setStandardOutputFile(logFile, QIODevice::Append);
    }
    m_process.start(program, args);
    // On failure m_pid keeps its old value, which is 0 for a fresh object, so a later stop does
    // nothing.
    if (!m_process.waitForStarted(10000))
        return false;
    // Because the child called setsid, this pid is also its process group id, which stop negates
    // to signal the whole group.
    m_pid = m_process.processId();
    return true;
}

void GroupProcess::stop(int timeoutMs)
{
    // A zero pid means never started or already stopped, so the explicit stop and the one in the
    // destructor do not both signal.
    if (m_pid <= 0)
        return;
    // The group outlives its leader when the leader's children are still running.
    ::kill(-pid_t(m_pid), SIGTERM);
    // waitForFinished only watches the leader; if the leader outlasts timeoutMs, the whole group
    // is killed.
    if (!m_process.waitForFinished(timeoutMs))
        ::kill(-pid_t(m_pid), SIGKILL);
    m_process.waitForFinished(2000);
    ::kill(-pid_t(m_pid), SIGKILL);
    m_pid = 0;
}

RoadEnvironment::RoadEnvironment() = default;

RoadEnvironment::~RoadEnvironment()
{
    if (m_app)
        m_app->stop();
    m_cloud.stop();
    m_a11yBus.stop();
    m_bus.reset();
    m_xvfb.stop();
    if (m_lockFd >= 0)
        ::close(m_lockFd);
}

// Runs the program synchronously with m_env; *error ends up empty only when it finished in time
// with exit code 0, so callers test error.isEmpty() for success.
QByteArray RoadEnvironment::run(const QString &program, const QStringList &args, QString *error, int timeoutMs) const
{
    QProcess process;
    process.setProcessEnvironment(m_env);
    process.start(program, args);
    const bool finished = process.waitForFinished(timeoutMs);
    // A program that did not start also lands here, because waitForFinished returns false for it,
    // and is reported as "did not finish".
    if (!finished) {
        process.kill();
        process.waitForFinished(2000);
    }
    if (error) {
        if (!finished)
            *error = program + QStringLiteral(" did not finish");
        else if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
            *error = program + QLatin1Char(' ') + args.join(QLatin1Char(' ')) + QStringLiteral(": ") +
                QString::fromUtf8(process.readAllStandardError());
        else
            error->clear();
    }
    // Standard output is returned even when *error is set.
    return process.readAllStandardOutput();
}

// The app talks to one fixed loopback port. With a network namespace of our own the
// port is ours alone; without one, take turns with scripts/screenshots.sh, which
// uses the same port, and make sure nobody else holds it.
QString RoadEnvironment::isolate()
{
    // Later children inherit the new namespace. Its only interface is a loopback that starts down,
    // so its flags are read and IFF_UP added before anything can listen.
    if (::unshare(CLONE_NEWNET) == 0) {
        const int s = ::socket(AF_INET, SOCK_DGRAM, 0);
        ifreq request{};
        // The request is zero-initialised, so copying at most IFNAMSIZ - 1 bytes leaves the name
        // terminated.
        std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
        bool up = s >= 0 && ::ioctl(s, SIOCGIFFLAGS, &request) == 0;
        if (up) {
            request.ifr_flags |= IFF_UP | IFF_RUNNING;
            up = ::ioctl(s, SIOCSIFFLAGS, &request) == 0;
        }
        if (s >= 0)
            ::close(s);
        if (!up)
            return QStringLiteral("could not bring up the loopback of the private network: ") +
                QString::fromLocal8Bit(std::strerror(errno));
        m_isolation = QStringLiteral("a network namespace of its own");
        return {};
    }
    // Reached when unshare fails. O_CLOEXEC keeps the descriptor out of children, so only this
    // process holds the lock, and it lasts until the destructor closes m_lockFd.
    m_lockFd = ::open("/tmp/lernox-screenshots.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (m_lockFd < 0)
        return QStringLiteral("cannot open /tmp/lernox-screenshots.lock");
    // LOCK_NB makes each attempt return at once; waitFor retries until the lock is free or ten
    // minutes pass.
    if (!waitFor([this] { return ::flock(m_lockFd, LOCK_EX | LOCK_NB) == 0; }, 10 * 60 * 1000))
        return QStringLiteral("scripts/screenshots.sh held /tmp/lernox-screenshots.lock for ten minutes");
    // m_listen holds only "host:port"; the scheme prefix lets QUrl split it into host and port.
    const QUrl url(QStringLiteral("http://") + m_listen);
    QTcpServer probe;
    if (!probe.listen(QHostAddress(url.host()), quint16(url.port())))
        return QStringLiteral("another program holds %1, the app's built-in backend address").arg(m_listen);
    // The probe only shows the port is free; it is closed so the backend can bind the port itself.
    probe.close();
    m_isolation = QStringLiteral("the shared loopback, port %1 free and locked").arg(m_listen);
    return {};
}

// Seeds the data folder from bank.jsonl (up to three minutes), then serves it on m_listen with
// output appended to cloud.log.
QString RoadEnvironment::startCloud()
{
    QString error;
    run(m_cloudBinary,
        {QStringLiteral("seed"), QStringLiteral("--data"), cloudData(), QStringLiteral("--from"),
         path(QStringLiteral("bank.jsonl"))},
        &error, 180000);
    if (!error.isEmpty())
        return QStringLiteral("seeding the bank failed: ") + error;
    const QString log = path(QStringLiteral("cloud.log"));
    if (!m_cloud.start(
            m_cloudBinary,
            {QStringLiteral("serve"), QStringLiteral("--listen"), m_listen, QStringLiteral("--data"), cloudData()},
            m_env, log))
        return QStringLiteral("lernox-cloud did not start");
    const bool listening = waitFor(
        [&] {
            QFile file(log);
            // The log is reopened on every poll because the server keeps appending to it; the wait
            // also ends early when the server exits.
            return (file.open(QIODevice::ReadOnly) && file.readAll().contains("listening on")) || !m_cloud.running();
        },
        30000);
    QFile file(log);
    file.open(QIODevice::ReadOnly);
    // running() is checked again because the wait also ends when the server dies, and then the
    // whole log is returned as the reason.
    if (!listening || !m_cloud.running())
        return QStringLiteral("lernox-cloud is not listening on %1:\n%2")
            .arg(m_listen, QString::fromUtf8(file.readAll()));
    return {};
}

QString RoadEnvironment::setUp(const QString &appBinary, const QString &cloudBinary, const QString &endpoint,
                               const QString &bankQuestions)
{
    // The temporary folder is created with the object; every path() below depends on it.
    if (!m_dir.isValid())
        return QStringLiteral("no temporary folder");
    m_appBinary = appBinary;
    m_cloudBinary = cloudBinary;
    const QUrl url(endpoint);
    m_listen =
        url.host() + QLatin1Char(':') + QString::number(url.port(url.scheme() == QLatin1String("https") ? 443 : 80));
    // Isolation comes before any child starts so that each child is in the private namespace.
    if (QString why = isolate(); !why.isEmpty())
        return why;

    // A fresh student: own home, settings, store and session.
    for (const char *folder : {"home/.config", "home/.local/share", "home/.cache", "run", "cloud"})
        QDir().mkpath(path(QString::fromLatin1(folder)));
    // Owner-only access, as the XDG base directory rules expect of a runtime folder.
    QFile::setPermissions(path(QStringLiteral("run")),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // The variables removed here point at the host's own session; without removing them the app
    // could reach a compositor, session manager or accessibility bus outside the test.
    m_env = QProcessEnvironment::systemEnvironment();
    m_env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    m_env.remove(QStringLiteral("SESSION_MANAGER"));
    m_env.remove(QStringLiteral("AT_SPI_BUS_ADDRESS"));
    m_env.insert(QStringLiteral("HOME"), path(QStringLiteral("home")));
    m_env.insert(QStringLiteral("XDG_CONFIG_HOME"), path(QStringLiteral("home/.config")));
    m_env.insert(QStringLiteral("XDG_DATA_HOME"), path(QStringLiteral("home/.local/share")));
    m_env.insert(QStringLiteral("XDG_CACHE_HOME"), path(QStringLiteral("home/.cache")));
    m_env.insert(QStringLiteral("XDG_RUNTIME_DIR"), path(QStringLiteral("run")));
    m_env.insert(QStringLiteral("OMP_THREAD_LIMIT"), QStringLiteral("1"));

    // The bank: every eighth development question and every one about dice.
    {
        // The block closes both files before the backend reads bank.jsonl.
        QFile in(bankQuestions);
        QFile out(path(QStringLiteral("bank.jsonl")));
        if (!in.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly))
            return QStringLiteral("cannot read ") + bankQuestions;
        int line = 0;
        while (!in.atEnd()) {
            const QByteArray text = in.readLine();
            ++line;
            if (line % 8 == 0 || text.contains("dice"))
                out.write(text);
        }
    }
    if (QString why = startCloud(); !why.isEmpty())
        return why;

    // -displayfd picks a free display and names it; -noreset keeps the server up
    // between the app's runs.
    const QString displayFile = path(QStringLiteral("display"));
    // Going through sh redirects descriptor 3 to the file named by $0, the argument after the
    // script; exec replaces the shell, so Xvfb itself leads the group.
    if (!m_xvfb.start(QStringLiteral("sh"),
                      {QStringLiteral("-c"),
                       QStringLiteral("exec Xvfb -displayfd 3 -screen 0 1400x900x24 -nolisten tcp -noreset 3>\"$0\""),
                       displayFile},
                      m_env, path(QStringLiteral("xvfb.log"))))
        return QStringLiteral("Xvfb did not start");
    // The result of waitFor is not used; whether m_display got set decides. The number is trimmed
    // because it is written with a trailing newline.
    waitFor(
        [&] {
            QFile file(displayFile);
            if (file.open(QIODevice::ReadOnly)) {
                const QByteArray number = file.readAll().trimmed();
                if (!number.isEmpty())
                    m_display = QStringLiteral(":") + QString::fromLatin1(number);
            }
            return !m_display.isEmpty() || !m_xvfb.running();
        },
        20000);
    if (m_display.isEmpty())
        return QStringLiteral("Xvfb did not name its display");
    // Set in m_env before the buses start, so the bus daemons and the app all use this display.
    m_env.insert(QStringLiteral("DISPLAY"), m_display);

    // The session bus, and the accessibility bus announced on it; the app only
    // registers with a bus that answers when it starts.
    m_bus = std::make_unique<PrivateBus>();
    if (m_bus->address().isEmpty())
        return QStringLiteral("dbus-daemon did not start");
    m_env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_bus->address());
    QString launcher = QStringLiteral("/usr/libexec/at-spi-bus-launcher");
    if (!QFile::exists(launcher))
        launcher = QStringLiteral("/usr/lib/at-spi2-core/at-spi-bus-launcher");
    if (!m_a11yBus.start(launcher, {QStringLiteral("--launch-immediately")}, m_env, path(QStringLiteral("a11y.log"))))
        return QStringLiteral("at-spi-bus-launcher did not start (package at-spi2-core)");
    // Preset to a non-empty text so the check below fails unless some GetAddress call succeeded.
    QString error = QStringLiteral("not asked");
    waitFor(
        [&] {
            run(QStringLiteral("dbus-send"),
                {QStringLiteral("--session"), QStringLiteral("--print-reply"), QStringLiteral("--dest=org.a11y.Bus"),
                 QStringLiteral("/org/a11y/bus"), QStringLiteral("org.a11y.Bus.GetAddress")},
                &error, 5000);
            // An empty error means dbus-send got a reply; the wait also ends if the launcher
            // exits.
            return error.isEmpty() || !m_a11yBus.running();
        },
        20000);
    if (!error.isEmpty())
        return QStringLiteral("the accessibility bus does not answer: ") + error;

    // This process reads the screen as an assistive technology on the same buses.
    qputenv("DISPLAY", m_display.toLocal8Bit());
    qputenv("DBUS_SESSION_BUS_ADDRESS", m_bus->address().toLocal8Bit());
    // With no fixed address, the accessibility bus is looked up through the session bus set above.
    qunsetenv("AT_SPI_BUS_ADDRESS");
    return {};
}

// Any earlier app is stopped first; its output and this run's share app.log.
bool RoadEnvironment::startApp(QString *why)
{
    if (m_app)
        m_app->stop();
    QProcessEnvironment env = m_env;
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("QT_QUICK_BACKEND"), QStringLiteral("software"));
    env.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
    m_app = std::make_unique<GroupProcess>();
    if (!m_app->start(m_appBinary, {}, env, path(QStringLiteral("app.log")))) {
        *why = QStringLiteral("lernox did not start: ") + m_app->process().errorString();
        return false;
    }
    return true;
}

// Uses env exactly as given, without m_env or the Qt variables that startApp adds.
bool RoadEnvironment::startAppWith(const QProcessEnvironment &env, const QStringList &args, QString *why)
{
    if (m_app)
        m_app->stop();
    m_app = std::make_unique<GroupProcess>();
    if (!m_app->start(m_appBinary, args, env, path(QStringLiteral("app.log")))) {
        *why = QStringLiteral("lernox did not start: ") + m_app->process().errorString();
        return false;
    }
    return true;
}

// Ctrl+Q goes to the focused window on the test display; a failing xdotool is ignored and only the
// app's exit counts. When it does not end, m_app is kept so the caller can still kill it.
bool RoadEnvironment::quitApp(int timeoutMs)
{
    if (!m_app)
        return true;
    QString error;
    run(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("ctrl+q")}, &error);
    const bool ended = m_app->process().waitForFinished(timeoutMs);
    if (ended)
        m_app.reset();
    return ended;
}

// Destroying the GroupProcess stops its whole group.
void RoadEnvironment::killApp()
{
    m_app.reset();
}

namespace {
// Empty when the log cannot be opened; otherwise the last 6000 bytes decoded as UTF-8.
QString logTail(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll().right(6000));
}
} // namespace

QString RoadEnvironment::appLog() const
{
    return logTail(m_dir.filePath(QStringLiteral("app.log")));
}

QString RoadEnvironment::cloudLog() const
{
    return logTail(m_dir.filePath(QStringLiteral("cloud.log")));
}
