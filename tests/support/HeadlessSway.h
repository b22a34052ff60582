#pragma once

// A headless sway for one test: started as nobody when the test runs as root (sway refuses
// root), with a keyboard typed by wtype, the clipboard by wl-copy, and its own bindings.
// Stopped with the object.
#include "support/Async.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace test_support {

inline bool hasProgram(const char *program)
{
    return !QStandardPaths::findExecutable(QString::fromLatin1(program)).isEmpty();
}

// A short command to completion; its output, or none when it fails.
inline std::optional<QByteArray> runCommand(const QProcessEnvironment &env, const QString &program,
                                            const QStringList &args, const QByteArray &input = {},
                                            int timeoutMs = 15000)
{
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(program, args);
    if (!process.waitForStarted(5000))
        return std::nullopt;
    if (!input.isEmpty())
        process.write(input);
    process.closeWriteChannel();
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished(1000);
        return std::nullopt;
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return std::nullopt;
    return process.readAllStandardOutput();
}

class HeadlessSway {
public:
    // bindings: lines of sway configuration added to the test's own (bindsym ...); %presses
    // in them names a file in a folder sway may write, counted by presses().
    explicit HeadlessSway(
        const QString &bindings = QStringLiteral("bindsym Ctrl+Shift+u exec sh -c 'echo press >> %presses'"))
    {
        m_dir.setAutoRemove(true);
        const bool root = ::geteuid() == 0;
        // sway's own runtime folder belongs to the user it runs as; the presses folder is
        // written by its bindings.
        ::chmod(QFile::encodeName(m_dir.path()).constData(), 0755);
        const QString runtime = m_dir.filePath(QStringLiteral("sway-runtime"));
        const QString presses = m_dir.filePath(QStringLiteral("presses"));
        QDir().mkpath(runtime);
        QDir().mkpath(presses);
        ::chmod(QFile::encodeName(runtime).constData(), 0700);
        ::chmod(QFile::encodeName(presses).constData(), 0777);
        if (root) {
            const QByteArray nobody = "nobody:nogroup";
            for (const QString &path : {runtime, presses})
                runCommand(QProcessEnvironment::systemEnvironment(), QStringLiteral("chown"),
                           {QString::fromLatin1(nobody), path});
        }
        m_pressFile = presses + QStringLiteral("/presses");

        const QString config = m_dir.filePath(QStringLiteral("config"));
        QFile file(config);
        file.open(QIODevice::WriteOnly);
        file.write(QByteArray("output HEADLESS-1 resolution 1280x800\n"
                              // The test's desktop lets a window that asks come forward.
                              "focus_on_window_activation focus\n"
                              // Every window the size of the output, as students keep their apps.
                              "workspace_layout tabbed\n") +
                   QString(bindings).replace(QStringLiteral("%presses"), m_pressFile).toUtf8() + "\n");
        file.close();
        ::chmod(QFile::encodeName(config).constData(), 0644);

        QProcessEnvironment env;
        env.insert(QStringLiteral("PATH"), qEnvironmentVariable("PATH"));
        env.insert(QStringLiteral("HOME"), m_dir.path());
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        env.insert(QStringLiteral("WLR_BACKENDS"), QStringLiteral("headless"));
        env.insert(QStringLiteral("WLR_HEADLESS_OUTPUTS"), QStringLiteral("1"));
        env.insert(QStringLiteral("WLR_LIBINPUT_NO_DEVICES"), QStringLiteral("1"));
        env.insert(QStringLiteral("WLR_RENDERER"), QStringLiteral("pixman"));
        m_sway.setProcessEnvironment(env);
        m_sway.setStandardOutputFile(m_dir.filePath(QStringLiteral("sway.log")));
        m_sway.setStandardErrorFile(m_dir.filePath(QStringLiteral("sway.log")), QIODevice::Append);
        if (root)
            m_sway.start(QStringLiteral("setpriv"),
                         {QStringLiteral("--reuid=nobody"), QStringLiteral("--regid=nogroup"),
                          QStringLiteral("--clear-groups"), QStringLiteral("sway"), QStringLiteral("-c"), config});
        else
            m_sway.start(QStringLiteral("sway"), {QStringLiteral("-c"), config});
        m_sway.waitForStarted(5000);

        // The socket names appear once sway listens.
        test_support::waitFor(
            [&] {
                const QStringList entries = QDir(runtime).entryList(QDir::System | QDir::Files);
                for (const QString &entry : entries) {
                    if (entry.startsWith(QLatin1String("wayland-")) && !entry.endsWith(QLatin1String(".lock")))
                        m_socket = runtime + QLatin1Char('/') + entry;
                    if (entry.startsWith(QLatin1String("sway-ipc.")))
                        m_ipc = runtime + QLatin1Char('/') + entry;
                }
                return (!m_socket.isEmpty() && !m_ipc.isEmpty()) || m_sway.state() == QProcess::NotRunning;
            },
            15000);

        const QString clientRuntime = m_dir.filePath(QStringLiteral("client-runtime"));
        QDir().mkpath(clientRuntime);
        ::chmod(QFile::encodeName(clientRuntime).constData(), 0700);
        m_clientRuntime = clientRuntime;
        m_env = clientEnv(QProcessEnvironment::systemEnvironment());

        // A keyboard kept on the seat: each wtype brings a keyboard of its own, and with none
        // there before it the seat gains the capability anew and a client can miss the first key.
        if (!m_socket.isEmpty()) {
            m_keyboard.setProcessEnvironment(m_env);
            m_keyboard.start(QStringLiteral("wtype"), {QStringLiteral("-s"), QStringLiteral("86400000")});
            m_keyboard.waitForStarted(5000);
            test_support::waitFor([&] { return seatHasKeyboard(); }, 10000);
        }
    }

    // Whether the seat has a keyboard now.
    bool seatHasKeyboard() const
    {
        const auto seats = runCommand(m_env, QStringLiteral("swaymsg"),
                                      {QStringLiteral("-r"), QStringLiteral("-t"), QStringLiteral("get_seats")});
        if (!seats)
            return false;
        const QJsonArray list = QJsonDocument::fromJson(*seats).array();
        // WL_SEAT_CAPABILITY_KEYBOARD
        return !list.isEmpty() && (list.at(0).toObject().value(QStringLiteral("capabilities")).toInt() & 2);
    }

    // A client's environment on this compositor, from a base one: the socket by path (the
    // clients need not be the user sway runs as), Qt's Wayland platform.
    QProcessEnvironment clientEnv(QProcessEnvironment base) const
    {
        base.insert(QStringLiteral("WAYLAND_DISPLAY"), m_socket);
        base.insert(QStringLiteral("SWAYSOCK"), m_ipc);
        if (!base.contains(QStringLiteral("XDG_RUNTIME_DIR")))
            base.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_clientRuntime);
        base.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland"));
        base.insert(QStringLiteral("QT_WAYLAND_DISABLE_WINDOWDECORATION"), QStringLiteral("1"));
        base.remove(QStringLiteral("DISPLAY"));
        return base;
    }

    ~HeadlessSway()
    {
        m_keyboard.kill();
        m_keyboard.waitForFinished(2000);
        m_sway.terminate();
        if (!m_sway.waitForFinished(5000)) {
            m_sway.kill();
            m_sway.waitForFinished(2000);
        }
    }

    bool running() const { return !m_socket.isEmpty() && m_sway.state() == QProcess::Running; }
    QString log() const
    {
        QFile file(m_dir.filePath(QStringLiteral("sway.log")));
        file.open(QIODevice::ReadOnly);
        return QString::fromUtf8(file.readAll().right(3000));
    }
    QProcessEnvironment env() const { return m_env; }
    void setBus(const QString &address) { m_env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address); }
    QString path(const QString &name) const { return m_dir.filePath(name); }
    QString socket() const { return m_socket; }

    // What is missing on this machine for a headless sway; empty when nothing is.
    static QString missing()
    {
        for (const char *program : {"sway", "swaymsg", "wl-copy", "wl-paste", "wtype"}) {
            if (!hasProgram(program))
                return QString::fromLatin1(program) + QStringLiteral(" is not installed");
        }
        if (::geteuid() == 0 && !hasProgram("setpriv"))
            return QStringLiteral("setpriv is needed to run sway as another user");
        return {};
    }

    // An image on the clipboard, owned by wl-copy (another client), once it is on offer.
    bool copyImage(const QByteArray &png) const
    {
        if (!runCommand(m_env, QStringLiteral("wl-copy"), {QStringLiteral("-t"), QStringLiteral("image/png")}, png))
            return false;
        return test_support::waitFor(
            [&] {
                const auto types = runCommand(m_env, QStringLiteral("wl-paste"), {QStringLiteral("-l")});
                return types && types->contains("image/png");
            },
            10000);
    }

    // A screenshot of the whole output.
    bool screenshot(const QString &file) const { return runCommand(m_env, QStringLiteral("grim"), {file}).has_value(); }

    // Presses the sway binding has seen so far.
    int presses() const
    {
        QFile file(m_pressFile);
        if (!file.open(QIODevice::ReadOnly))
            return 0;
        return int(file.readAll().count('\n'));
    }

    // The title of the window sway has focused; empty when none.
    QString focusedTitle() const
    {
        const auto tree = runCommand(m_env, QStringLiteral("swaymsg"),
                                     {QStringLiteral("-r"), QStringLiteral("-t"), QStringLiteral("get_tree")});
        if (!tree)
            return {};
        return focusedIn(QJsonDocument::fromJson(*tree).object());
    }

    // wtype's own arguments (-M ctrl ... -m ctrl).
    bool typeKeys(const QStringList &args) const
    {
        return runCommand(m_env, QStringLiteral("wtype"), args).has_value();
    }

    // Text as a keyboard types it into the focused window.
    bool typeText(const QString &text) const { return runCommand(m_env, QStringLiteral("wtype"), {text}).has_value(); }

    // A sway command through its IPC socket.
    bool command(const QString &command) const
    {
        return runCommand(m_env, QStringLiteral("swaymsg"), {command}).has_value();
    }

    // Ctrl+Shift+U as a keyboard types it.
    bool typeHotKey() const
    {
        return runCommand(m_env, QStringLiteral("wtype"),
                          {QStringLiteral("-M"), QStringLiteral("ctrl"), QStringLiteral("-M"), QStringLiteral("shift"),
                           QStringLiteral("u"), QStringLiteral("-m"), QStringLiteral("shift"), QStringLiteral("-m"),
                           QStringLiteral("ctrl")})
            .has_value();
    }

private:
    static QString focusedIn(const QJsonObject &node)
    {
        if (node.value(QStringLiteral("focused")).toBool() &&
            node.value(QStringLiteral("type")) == QLatin1String("con"))
            return node.value(QStringLiteral("name")).toString();
        for (const char *children : {"nodes", "floating_nodes"}) {
            const QJsonArray list = node.value(QLatin1String(children)).toArray();
            for (const QJsonValue &child : list) {
                const QString found = focusedIn(child.toObject());
                if (!found.isEmpty())
                    return found;
            }
        }
        return {};
    }

    QTemporaryDir m_dir;
    QProcess m_sway;
    QProcess m_keyboard;
    QString m_socket;
    QString m_ipc;
    QString m_pressFile;
    QString m_clientRuntime;
    QProcessEnvironment m_env;
};

} // namespace test_support
