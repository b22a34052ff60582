#pragma once

#include "Fakes.h"
#include "cloud/AppwriteService.h"
#include "cloud/SessionStore.h"
#include "net/HttpClient.h"

#include <QProcess>
#include <QRegularExpression>
#include <QStringList>
#include <QUrl>

#include <memory>

// The real lernox-cloud serving a data folder on a loopback port of its own; stopped with the test.
class LocalCloud {
public:
    ~LocalCloud() { stop(); }

    // Starts `serve` and waits until it names its endpoint; false with the server's log otherwise.
    bool start(const QString &program, const QString &dataDir, QString *log)
    {
        m_server.start(program, {"serve", "--listen", "127.0.0.1:0", "--data", dataDir});
        if (!m_server.waitForStarted(10000)) {
            *log = m_server.errorString();
            return false;
        }
        static const QRegularExpression listening(QStringLiteral("listening on (http://127\\.0\\.0\\.1:\\d+/v1)"));
        QByteArray output;
        waitFor(
            [&] {
                output += m_server.readAllStandardError();
                const auto match = listening.match(QString::fromUtf8(output));
                if (match.hasMatch())
                    m_endpoint = QUrl(match.captured(1));
                return m_endpoint.isValid() || m_server.state() == QProcess::NotRunning;
            },
            20000);
        *log = QString::fromUtf8(output);
        return m_endpoint.isValid();
    }
    void stop()
    {
        if (m_server.state() == QProcess::NotRunning)
            return;
        m_server.terminate();
        if (!m_server.waitForFinished(10000))
            m_server.kill();
    }
    QUrl endpoint() const { return m_endpoint; }
    // A cloud client of this server, as the app builds it, keeping its session in `sessionFile`.
    std::unique_ptr<AppwriteService> service(const QString &sessionFile) const
    {
        return std::make_unique<AppwriteService>(m_endpoint, QStringLiteral("lernox"), QStringLiteral("tavil-api"),
                                                 std::make_shared<net::HttpClient>(),
                                                 std::make_shared<FileSessionStore>(sessionFile));
    }

private:
    QProcess m_server;
    QUrl m_endpoint;
};
