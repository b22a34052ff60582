/*
 * Runs a dbus-daemon for as long as the object lives. The daemon is configured to listen in its
 * own temporary directory, and its policy lets any client own any name and send anywhere.
 * address() gives the bus address the daemon printed, or an empty string if it did not start and
 * print within the waits.
 */
#pragma once

// A private D-Bus daemon for one test: no desktop, no service activation.
#include <QFile>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <csignal>
#include <sys/prctl.h>

class PrivateBus {
public:
    PrivateBus()
    {
        const QString config = m_dir.filePath(QStringLiteral("bus.conf"));
        QFile file(config);
        file.open(QIODevice::WriteOnly);
        file.write(QStringLiteral("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
                                  "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                                  "<busconfig><type>session</type><listen>unix:dir=%1</listen><auth>EXTERNAL</auth>"
                                  "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                                  "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n")
                       .arg(m_dir.path())
                       .toUtf8());
        file.close();
        // Gone with the test even when the test is killed.
        m_daemon.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
        m_daemon.start(QStringLiteral("dbus-daemon"),
                       {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                        QStringLiteral("--print-address=1")});
        // --print-address=1 makes the daemon write its address to its standard output, so the
        // first line read is the address; if either five-second wait fails, m_address stays empty.
        if (m_daemon.waitForStarted(5000) && m_daemon.waitForReadyRead(5000))
            m_address = QString::fromUtf8(m_daemon.readLine().trimmed());
    }

    ~PrivateBus()
    {
        m_daemon.terminate();
        m_daemon.waitForFinished(3000);
    }

    QString address() const { return m_address; }

private:
    // Declared before m_daemon, so it is destroyed after the daemon's process object, and the
    // directory the daemon listened in is removed last.
    QTemporaryDir m_dir;
    QProcess m_daemon;
    QString m_address;
};
