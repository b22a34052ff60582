#pragma once

// What the road test runs the app in: a loopback of its own for the app's fixed
// backend port, Xvfb, a private session bus with the accessibility bus on it, the real
// lernox-cloud seeded with a bank, and a fresh home for the student.
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>

#include <memory>

// A child started in a process group of its own and stopped with the whole group
// (the accessibility bus launcher starts its own bus daemon and registry).
class GroupProcess {
public:
    GroupProcess() = default;
    ~GroupProcess() { stop(); }
    GroupProcess(const GroupProcess &) = delete;
    GroupProcess &operator=(const GroupProcess &) = delete;

    bool start(const QString &program, const QStringList &args, const QProcessEnvironment &env,
               const QString &logFile = {});
    // SIGTERM to the group, then SIGKILL to what is left of it after timeoutMs.
    void stop(int timeoutMs = 5000);
    bool running() const { return m_process.state() != QProcess::NotRunning; }
    qint64 pid() const { return m_pid; }
    QProcess &process() { return m_process; }

private:
    QProcess m_process;
    qint64 m_pid = 0;
};

class RoadEnvironment {
public:
    RoadEnvironment();
    ~RoadEnvironment();

    // Empty when everything is up; otherwise why not.
    QString setUp(const QString &appBinary, const QString &cloudBinary, const QString &endpoint,
                  const QString &bankQuestions);

    const QProcessEnvironment &env() const { return m_env; }
    QString path(const QString &name) const { return m_dir.filePath(name); }
    QString cloudBinary() const { return m_cloudBinary; }
    QString cloudData() const { return m_dir.filePath(QStringLiteral("cloud")); }
    QString display() const { return m_display; }
    // How the fixed port was made safe to use, for the log.
    QString isolation() const { return m_isolation; }

    // Runs a short command to completion; its standard output, or an error text in *error.
    QByteArray run(const QString &program, const QStringList &args, QString *error = nullptr,
                   int timeoutMs = 20000) const;

    // The app, started fresh each time, with its output appended to app.log.
    bool startApp(QString *why);
    // The same with an environment of the caller's (another display server) and arguments.
    bool startAppWith(const QProcessEnvironment &env, const QStringList &args, QString *why);
    // Asks the app to quit as a user does (the quit shortcut), waiting for it to end.
    bool quitApp(int timeoutMs = 20000);
    void killApp();
    qint64 appPid() const { return m_app ? m_app->pid() : 0; }
    bool appRunning() const { return m_app && m_app->running(); }
    QString appLog() const;
    QString cloudLog() const;

private:
    QString isolate();
    QString startCloud();

    QTemporaryDir m_dir;
    QProcessEnvironment m_env;
    QString m_display;
    QString m_appBinary;
    QString m_cloudBinary;
    QString m_listen;
    QString m_isolation;
    int m_lockFd = -1;
    GroupProcess m_xvfb;
    std::unique_ptr<class PrivateBus> m_bus;
    GroupProcess m_a11yBus;
    GroupProcess m_cloud;
    std::unique_ptr<GroupProcess> m_app;
};
