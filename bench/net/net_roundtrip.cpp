// Round trips per second of a small POST over one kept-alive connection to a
// local HttpServer, with our HttpClient and with curl against the same server
// in the same run.  Usage: net_roundtrip [requests=5000]
#include "net/HttpClient.h"
#include "net/HttpServer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryFile>
#include <QTextStream>
#include <cstdio>

namespace {

// Both clients send this same body, so only the client side differs between the figures.
const QByteArray kBody = R"({"action":"ping","input":{"questionId":"q-1234","answer":"x = 2"}})";

QCoro::Task<net::HttpResponse> answer(net::ServerRequest request)
{
    net::HttpResponse response;
    response.status = 200;
    response.headers = {{"Content-Type", "application/json"}};
    // The reply only reports the request size, which keeps the response small and the same for
    // every request.
    response.body = R"({"ok":true,"echoBytes":)" + QByteArray::number(request.body.size()) + "}";
    co_return response;
}

// A void task cannot return values, so results go out through pointers that the caller reads after
// the task completes.
QCoro::Task<void> ourClient(quint16 port, int requests, double *seconds, int *connections)
{
    net::HttpClient client;
    net::HttpRequest request;
    request.method = "POST";
    request.url = QUrl(QStringLiteral("http://127.0.0.1:%1/v1/functions/bench/executions").arg(port));
    request.headers = {{"Content-Type", "application/json"}};
    request.body = kBody;
    // The warm-up request opens the connection before the timer starts, so connection setup is not
    // part of the measured figure.
    co_await client.send(request); // warm-up: opens the connection
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < requests; ++i) {
        const net::HttpResponse response = co_await client.send(request);
        // Any status other than 200 aborts the whole run through qFatal rather than producing a
        // figure.
        if (response.status != 200)
            qFatal("unexpected status %d", response.status);
    }
    *seconds = double(timer.nsecsElapsed()) / 1e9;
    *connections = client.connectionsOpened();
}

// Runs curl to completion while this process's event loop keeps serving.
double runCurl(const QStringList &arguments)
{
    QProcess curl;
    curl.setStandardOutputFile(QProcess::nullDevice());
    QEventLoop loop;
    // The nested loop runs on this thread, so the HttpServer keeps answering curl's requests while
    // this waits for the process to finish.
    QObject::connect(&curl, &QProcess::finished, &loop, &QEventLoop::quit);
    QElapsedTimer timer;
    timer.start();
    curl.start(QStringLiteral("curl"), arguments);
    // -1 means failure; callers check it with < 0 or > 0.
    if (!curl.waitForStarted())
        return -1;
    loop.exec();
    // The measured time includes starting and exiting the curl process, not only its requests.
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    if (curl.exitCode() != 0) {
        fprintf(stderr, "curl failed: %s\n", curl.readAllStandardError().constData());
        return -1;
    }
    return seconds;
}

void report(const char *what, int requests, double seconds)
{
    // For example, 0.5 s for 5000 requests prints 10000 req/s and 100.0 us/request.
    printf("%-44s %7d requests  %8.3f s  %9.0f req/s  %8.1f us/request\n", what, requests, seconds, requests / seconds,
           seconds * 1e6 / requests);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // atoi turns a non-numeric argument into 0.
    const int requests = argc > 1 ? atoi(argv[1]) : 5000;
    net::HttpServer server(&answer);
    if (!server.listen())
        qFatal("cannot listen");
    const QString url = QStringLiteral("http://127.0.0.1:%1/v1/functions/bench/executions").arg(server.serverPort());

    double ours = 0;
    int connections = 0;
    {
        QEventLoop loop;
        bool done = false;
        // The lambda coroutine starts running as soon as it is called. If it completes before
        // exec, its quit would be lost and exec would block, so the done flag skips the loop in
        // that case.
        auto task = [&]() -> QCoro::Task<void> {
            co_await ourClient(server.serverPort(), requests, &ours, &connections);
            done = true;
            loop.quit();
        }();
        if (!done)
            loop.exec();
    }
    report("HttpClient, one kept-alive connection", requests, ours);
    printf("  connections opened by HttpClient: %d\n", connections);

    if (QStandardPaths::findExecutable(QStringLiteral("curl")).isEmpty()) {
        printf("curl not found: no comparison\n");
        return 0;
    }
    // One curl process, every URL over its one kept-alive connection.
    QTemporaryFile config;
    config.open();
    {
        QTextStream out(&config);
        // The loop runs requests + 1 times: one extra URL stands in for the warm-up. curl's timer
        // cannot exclude it, so it is reported as requests + 1.
        for (int i = 0; i <= requests; ++i) // the first one warms up like ours
            out << "url = \"" << url << "\"\n";
    }
    config.close();
    const QStringList common = {QStringLiteral("-s"),
                                QStringLiteral("-f"),
                                QStringLiteral("-H"),
                                QStringLiteral("Content-Type: application/json"),
                                QStringLiteral("--data-binary"),
                                QString::fromUtf8(kBody)};
    // With --config, one curl invocation fetches every listed URL and can reuse its connection
    // between them; the shared -d body applies to each.
    const double curlKeepAlive = runCurl(common + QStringList{QStringLiteral("--config"), config.fileName()});
    if (curlKeepAlive > 0)
        report("curl, one process, one kept-alive connection", requests + 1, curlKeepAlive);

    // curl started once per request, as a shell script would.
    const int spawned = std::min(requests, 200);
    QElapsedTimer timer;
    timer.start();
    // Stops with exit code 1 at the first curl that fails or cannot start.
    for (int i = 0; i < spawned; ++i)
        if (runCurl(common + QStringList{url}) < 0)
            return 1;
    const double curlSpawned = double(timer.nsecsElapsed()) / 1e9;
    report("curl, one process per request", spawned, curlSpawned);

    if (curlKeepAlive > 0)
        printf("HttpClient per-request time minus curl's (kept alive): %+.1f us\n",
               ours * 1e6 / requests - curlKeepAlive * 1e6 / (requests + 1));
    return 0;
}
