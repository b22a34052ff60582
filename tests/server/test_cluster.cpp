// Two lernox-cloud instances on one PostgreSQL database behind nginx, as a school would
// run them: any instance answers any request, and losing one loses no answered write.
#include "server/function/QuestionRenderer.h"
#include "RawHttp.h"
#include "ServerTestSupport.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTcpServer>
#include <atomic>
#include <mutex>
#include <thread>

using namespace servertest;

namespace {

// Path of the server executable, fixed at build time; the instances, the migrate and user commands
// and the seeding run all start this one binary.
const QString program = QStringLiteral(LERNOX_CLOUD_BINARY);

// One running server process; start may be called again on the same object after its process has
// died, which is how the killed instance is brought back.
struct Instance {
    QProcess process;
    // 0 until the port is read from the server's own output; start succeeds only once it is
    // non-zero.
    quint16 port = 0;
    // Everything the process wrote to standard error while starting, kept so a failed assertion
    // can print it.
    QByteArray log;

    // On a given port (0: any), as a restarted instance must be found where it was.
    bool start(const QString &databaseUrl, quint16 onPort = 0)
    {
        // Reset both so a second start neither reports the previous port nor matches the previous
        // run's listening line still in the log.
        port = 0;
        log.clear();
        // Standard error is the read channel, so waitForReadyRead wakes up when the listening line
        // arrives there.
        process.setReadChannel(QProcess::StandardError);
        process.start(program,
                      {"serve", "--listen", "127.0.0.1:" + QString::number(onPort), "--database", databaseUrl,
                       "--trusted-proxy", "127.0.0.1"});
        if (!process.waitForStarted(10000))
            return false;
        // With port 0 only the server knows which port it got, so the port is taken from capture
        // group 1 of its announcement.
        static const QRegularExpression listening(QStringLiteral("listening on http://127\\.0\\.0\\.1:(\\d+)/v1"));
        // At most 600 waits of 100 ms, about a minute. The loop ends early once the port is known,
        // or once the process has exited, in which case start returns false.
        for (int i = 0; i < 600 && port == 0 && process.state() != QProcess::NotRunning; ++i) {
            process.waitForReadyRead(100);
            // The whole accumulated log is matched each time, so a line split across two reads
            // still matches once it is complete.
            log += process.readAllStandardError();
            if (const auto match = listening.match(QString::fromUtf8(log)); match.hasMatch())
                port = quint16(match.captured(1).toUInt());
        }
        return port != 0;
    }
    // terminate lets the server shut down on its own; kill follows only after 10 seconds. A
    // process the test has already killed is skipped.
    ~Instance()
    {
        if (process.state() != QProcess::NotRunning) {
            process.terminate();
            if (!process.waitForFinished(10000))
                process.kill();
        }
    }
};

// nginx in front of the instances, on a free loopback port, stopped by its pid.
struct Balancer {
    // Holds the configuration, pid file, error log and every temp path, so nginx writes nothing
    // outside it; it is removed with the object.
    QTemporaryDir dir;
    QProcess process;
    quint16 port = 0;

    // Returns an empty string on success and sets port, otherwise returns a reason. There are five
    // attempts because the probed port can be taken by another process before nginx binds it.
    QString start(const QList<quint16> &upstreams)
    {
        const QString nginx = QStandardPaths::findExecutable(QStringLiteral("nginx"), {"/usr/sbin", "/usr/bin"});
        if (nginx.isEmpty())
            return QStringLiteral("nginx is not installed (package nginx-light)");
        for (int attempt = 0; attempt < 5 && port == 0; ++attempt) {
            quint16 candidate = 0;
            {
                // A throwaway listener on port 0 reveals a free port. It closes at the end of this
                // block so that nginx can bind the same port.
                QTcpServer probe;
                probe.listen(QHostAddress::LocalHost, 0);
                candidate = probe.serverPort();
            }
            QByteArray servers;
            // One upstream line per instance. With max_fails=1 and fail_timeout=30s, a single
            // failed attempt takes that instance out of rotation for 30 seconds, so the killed
            // instance is dropped at once.
            for (const quint16 upstream : upstreams)
                servers +=
                    "        server 127.0.0.1:" + QByteArray::number(upstream) + " max_fails=1 fail_timeout=30s;\n";
            const QByteArray path = dir.path().toUtf8();
            QFile config(dir.filePath("nginx.conf"));
            if (!config.open(QIODevice::WriteOnly))
                return QStringLiteral("cannot write the nginx configuration");
            // As root, "user root" keeps the workers able to write the temp paths in dir. HTTP/1.1
            // with an empty Connection header is what lets the upstream keepalive pool reuse
            // connections.
            config.write((::geteuid() == 0 ? QByteArray("user root;\n") : QByteArray()) + "worker_processes 1;\npid " +
                         path + "/nginx.pid;\nerror_log " + path +
                         "/error.log;\nevents { worker_connections 256; }\nhttp {\n    access_log off;\n"
                         "    client_body_temp_path " +
                         path + "; proxy_temp_path " + path +
                         ";\n"
                         "    fastcgi_temp_path " +
                         path + "; uwsgi_temp_path " + path + "; scgi_temp_path " + path +
                         ";\n    client_max_body_size 25m;\n    upstream lernox {\n" + servers +
                         "        keepalive 16;\n    }\n    server {\n        listen 127.0.0.1:" +
                         QByteArray::number(candidate) +
                         ";\n        location / {\n            proxy_pass http://lernox;\n"
                         "            proxy_http_version 1.1;\n            proxy_set_header Connection \"\";\n"
                         "            proxy_set_header Host $host;\n"
                         "            proxy_set_header X-Forwarded-For $proxy_add_x_forwarded_for;\n"
                         "        }\n    }\n}\n");
            config.close();
            // -p makes dir the prefix. "daemon off;" keeps nginx in the foreground as this child
            // process, so the destructor's terminate reaches it.
            process.start(nginx, {"-p", dir.path(), "-c", dir.filePath("nginx.conf"), "-g", "daemon off;"});
            if (!process.waitForStarted(5000))
                continue;
            // A started process is not yet listening, so poll for up to 5 s until a connection
            // succeeds. The state check comes first, so once nginx has exited no connection is
            // tried.
            const bool up = waitFor(
                [&] {
                    QTcpSocket socket;
                    socket.connectToHost(QHostAddress::LocalHost, candidate);
                    return process.state() == QProcess::Running && socket.waitForConnected(200);
                },
                5000);
            if (up)
                port = candidate;
            else
                process.kill(), process.waitForFinished(5000);
        }
        // On failure, the reason carries whatever the last nginx process left on its read channel.
        return port ? QString() : QStringLiteral("nginx did not start: ") + QString::fromUtf8(process.readAll());
    }
    ~Balancer()
    {
        if (process.state() != QProcess::NotRunning) {
            process.terminate();
            if (!process.waitForFinished(10000))
                process.kill();
        }
    }
};

// A PostgreSQL server of the test's own, so that it can be restarted without disturbing
// other tests; stopped by its pid.
struct OwnPostgres {
    QTemporaryDir dir;
    // State file shared by every script call; start reads the database URL and the PG_ABSENT
    // reason back from it.
    QString state = dir.filePath(QStringLiteral("state"));
    QString url;
    QString absent;

    // Runs scripts/test-postgres.sh from the source tree with the given command and state path,
    // and returns std::system's raw status, where 0 means success.
    static int script(const QString &command, const QString &state)
    {
        return std::system(QStringLiteral("bash '%1/scripts/test-postgres.sh' %2 '%3'")
                               .arg(QStringLiteral(LERNOX_SOURCE_DIR), command, state)
                               .toLocal8Bit()
                               .constData());
    }
    bool start()
    {
        if (script(QStringLiteral("start"), state) != 0)
            return false;
        const QHash<QString, QString> values = detail::readState(state);
        absent = values.value(QStringLiteral("PG_ABSENT"));
        url = values.value(QStringLiteral("LERNOX_TEST_DATABASE"));
        // Either a URL or a reason for absence counts as success; the test skips when there is
        // only a reason.
        return !url.isEmpty() || !absent.isEmpty();
    }
    bool restart() { return script(QStringLiteral("restart"), state) == 0; }
    // Stop runs even when start failed, and its result is ignored.
    ~OwnPostgres() { script(QStringLiteral("stop"), state); }
};

RawAnswer send(quint16 port, const QByteArray &method, const QByteArray &path, const QByteArray &body,
               const QList<QByteArray> &headers = {}, int timeoutMs = 20000)
{
    // Each call builds a complete raw HTTP request; the timeout defaults to 20 s.
    return rawExchange(port, httpRequest(method, path, body, headers), timeoutMs);
}

RawAnswer signIn(quint16 port, const QByteArray &email, const QByteArray &password)
{
    // Email and password are spliced into the JSON unescaped, so neither may contain a quote or a
    // backslash.
    return send(port, "POST", "/v1/account/sessions/email",
                R"({"email":")" + email + R"(","password":")" + password + "\"}");
}

QByteArray tokenOf(const RawAnswer &answer)
{
    // The session token comes from the JSON carried in the X-Fallback-Cookies header; it is empty
    // when that entry is absent.
    return parse(answer.header("X-Fallback-Cookies")).value("a_session_lernox").toString().toUtf8();
}

// The function's status and answer, or {HTTP status negated, {}} when the execution failed.
std::pair<int, QJsonObject> action(quint16 port, const QByteArray &token, const QJsonObject &request,
                                   int timeoutMs = 20000)
{
    // The function's request travels as a JSON string inside the "body" field, so it is serialised
    // twice.
    const QByteArray body = toJson({{"body", QString::fromUtf8(toJson(request))}});
    const RawAnswer answer =
        send(port, "POST", "/v1/functions/tavil-api/executions", body, {"X-Appwrite-Session: " + token}, timeoutMs);
    // Only 201 means the execution ran. Other statuses come back negated, so they never equal a
    // function status; a 502 from nginx becomes -502.
    if (answer.status != 201)
        return {-answer.status, {}};
    const QJsonObject execution = parse(answer.body);
    // The function's status, and its answer parsed from the string in responseBody.
    return {execution.value("responseStatusCode").toInt(), parse(execution.value("responseBody").toString().toUtf8())};
}

bool bankHas(quint16 port, const QByteArray &token, const QString &query, const QString &id, int *attempts = nullptr)
{
    // The action's status is ignored; a failed search yields an empty body, and so false.
    const auto [status, body] = action(port, token, {{"action", "globalBank"}, {"query", query}, {"count", 10}});
    for (const auto &q : body.value("questions").toArray()) {
        if (q.toObject().value("id").toString() == id) {
            if (attempts)
                *attempts = q.toObject().value("totalAttempts").toInt();
            return true;
        }
    }
    return false;
}

} // namespace

TEST(Cluster, TwoInstancesBehindNginxShareEverythingAndSurviveLosingOne)
{
    LERNOX_REQUIRE_POSTGRES();
    // A fresh schema, so that both instances start from the same empty data.
    const QString url = freshSchemaUrl();
    Instance a;
    ASSERT_TRUE(a.start(url)) << a.log.constData();
    Instance b;
    ASSERT_TRUE(b.start(url)) << b.log.constData();
    Balancer nginx;
    // nginx gets both ports, so any request through it may reach either instance.
    const QString problem = nginx.start({a.port, b.port});
    ASSERT_TRUE(problem.isEmpty()) << problem.toStdString();

    // An account made through one instance signs in through the other.
    const QByteArray password = "correct horse battery";
    ASSERT_EQ(send(a.port, "POST", "/v1/account",
                   R"J({"userId":"unique()","email":"ada@example.com","password":")J" + password + "\"}")
                  .status,
              201);
    // The account was made on a but signs in on b, which works only if accounts live in the shared
    // database.
    const RawAnswer session = signIn(b.port, "ada@example.com", password);
    ASSERT_EQ(session.status, 201) << session.body.constData();
    const QByteArray token = tokenOf(session);
    // The session issued by b must be valid through nginx and directly on a as well.
    EXPECT_EQ(send(nginx.port, "GET", "/v1/account", {}, {"X-Appwrite-Session: " + token}).status, 200);
    EXPECT_EQ(send(a.port, "GET", "/v1/account", {}, {"X-Appwrite-Session: " + token}).status, 200);

    // Ten failed sign-ins, five on each instance, use up the hour's limit on both.
    send(a.port, "POST", "/v1/account",
         R"J({"userId":"unique()","email":"bob@example.com","password":"bob's own words"})J");
    // Odd i goes to b and even i to a, so neither instance alone sees more than five failures; the
    // 429s below hold only if the count is shared.
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(signIn(i % 2 ? b.port : a.port, "bob@example.com", "not the password").status, 401);
    EXPECT_EQ(signIn(a.port, "bob@example.com", "bob's own words").status, 429);
    EXPECT_EQ(signIn(b.port, "bob@example.com", "bob's own words").status, 429);
    EXPECT_EQ(signIn(nginx.port, "bob@example.com", "bob's own words").status, 429);

    // A question submitted through one instance is found by a search on the other within a second.
    const QByteArray image = cloud::renderQuestionPng(QStringLiteral("Solve for x: 3x + 5 = 20"));
    // The rendered question goes as base64, and this action gets 120 s instead of the default 20
    // s.
    const auto [submitted, submission] = action(a.port, token,
                                                {{"action", "submitQuestion"},
                                                 {"imageBase64", QString::fromLatin1(image.toBase64())},
                                                 {"note", ""},
                                                 {"context", ""},
                                                 {"sourceURL", ""},
                                                 {"trouble", 2},
                                                 {"durationSeconds", 40}},
                                                120000);
    ASSERT_EQ(submitted, 200) << toJson(submission).constData();
    const QString id = submission.value("globalQuestionID").toString();
    ASSERT_FALSE(id.isEmpty());
    QElapsedTimer found;
    found.start();
    // Searches b again with no pause, for at most 5 s. If the question is never found, the elapsed
    // time is at least 5000 ms and the expectation below reports it.
    while (!bankHas(b.port, token, QStringLiteral("solve for x"), id) && found.elapsed() < 5000) {}
    const qint64 foundAfter = found.elapsed();
    EXPECT_LT(foundAfter, 1000) << "the other instance found the question only after " << foundAfter << " ms";

    // Writes through nginx while one instance dies: every answered one is kept, and the
    // other instance goes on serving.
    std::atomic<int> answered{0};
    std::atomic<int> failed{0};
    std::atomic<int> afterKill{0};
    std::atomic<bool> killed{false};
    std::atomic<bool> stop{false};
    const QJsonObject grade{
        {"action", "gradeAnswer"}, {"questionID", id}, {"answer", "5"}, {"durationSeconds", 12.5}, {"trouble", 1}};
    constexpr int writerCount = 6;
    std::vector<std::thread> writers;
    for (int w = 0; w < writerCount; ++w)
        writers.emplace_back([&, port = nginx.port] {
            while (!stop) {
                const int status = action(port, token, grade, 10000).first;
                // Graded, or kept without a verdict: either way the attempt was recorded.
                if (status == 200 || status == 422) {
                    ++answered;
                    if (killed)
                        ++afterKill;
                } else {
                    // Any other result, negated HTTP statuses included, counts as failed.
                    ++failed;
                }
            }
        });
    // Kill only after 20 answered writes, so writes are in flight when the instance dies.
    ASSERT_TRUE(waitFor([&] { return answered >= 20; }, 20000));
    // SIGKILL gives the instance no chance to finish the requests it holds.
    a.process.kill(); // SIGKILL
    a.process.waitForFinished(10000);
    // Set only after the process has finished, so afterKill counts writes answered once a is gone.
    killed = true;
    // 30 answered writes after the kill show that b goes on serving alone.
    const bool kept = waitFor([&] { return afterKill >= 30; }, 20000);
    stop = true;
    for (auto &writer : writers)
        writer.join();
    EXPECT_TRUE(kept) << afterKill << " answered after the kill";
    // Only requests in flight on the killed instance can fail (nginx does not resend a POST).
    EXPECT_LE(failed.load(), writerCount);

    int attempts = -1;
    ASSERT_TRUE(bankHas(b.port, token, QStringLiteral("solve for x"), id, &attempts));
    // Each answered write must be stored; a failed one may or may not have been, hence the upper
    // bound of answered plus failed.
    EXPECT_GE(attempts, answered.load());
    EXPECT_LE(attempts, answered.load() + failed.load());
    std::printf(
        "cluster: %d answered (%d after the kill), %d failed, %d stored; found on the other instance after %lld ms\n",
        answered.load(), afterKill.load(), failed.load(), attempts, qint64(foundAfter));

    // Started again where it was, the killed instance serves the same sessions and bank.
    const quint16 killedPort = a.port;
    ASSERT_TRUE(a.start(url, killedPort)) << a.log.constData();
    EXPECT_EQ(send(a.port, "GET", "/v1/account", {}, {"X-Appwrite-Session: " + token}).status, 200);
    int attemptsSeenByA = -1;
    EXPECT_TRUE(bankHas(a.port, token, QStringLiteral("solve for x"), id, &attemptsSeenByA));
    // All writers were joined before the restart, so a must see exactly the count b reported.
    EXPECT_EQ(attemptsSeenByA, attempts);
}

TEST(Cluster, MigrateCopiesASqliteFolderOnceAndTheCommandsWorkOnTheDatabase)
{
    LERNOX_REQUIRE_POSTGRES();
    // A fresh schema, so the first migrate finds nothing there yet.
    const QString url = freshSchemaUrl();
    QTemporaryDir dir;
    // The input is written to stdin and then closed, so a command reading a password meets end of
    // input after it. The result pairs the exit code with stdout followed by stderr.
    const auto run = [](const QStringList &args, const QByteArray &input = {}) {
        QProcess process;
        process.start(program, args);
        process.write(input);
        process.closeWriteChannel();
        process.waitForFinished(120000);
        return std::make_pair(process.exitCode(), process.readAllStandardOutput() + process.readAllStandardError());
    };
    QFile seed(dir.filePath("seed.jsonl"));
    ASSERT_TRUE(seed.open(QIODevice::WriteOnly));
    // Two bank questions, one JSON object per line.
    seed.write(R"({"source":"MATH","id":"1","question":"What is $3 + 4$?","answer":"7","topic":"Prealgebra","level":1})"
               "\n"
               R"({"source":"MATH","id":"2","question":"What is $5 + 4$?","answer":"9","topic":"Prealgebra","level":1})"
               "\n");
    seed.close();
    const QString data = dir.filePath("data");
    ASSERT_EQ(run({"seed", "--data", data, "--from", seed.fileName()}).first, 0);
    // The password is given on stdin, terminated by a newline.
    ASSERT_EQ(run({"user", "add", "ada@example.com", "--data", data}, "correct horse\n").first, 0);

    const auto first = run({"migrate", "--from-sqlite", data, "--database", url});
    ASSERT_EQ(first.first, 0) << first.second.constData();
    EXPECT_TRUE(first.second.contains("accounts: 1 new")) << first.second.constData();
    EXPECT_TRUE(first.second.contains("bank questions: 2 new")) << first.second.constData();
    // A second run over the same folder must count everything as already there, so nothing is
    // copied twice.
    const auto second = run({"migrate", "--from-sqlite", data, "--database", url});
    ASSERT_EQ(second.first, 0) << second.second.constData();
    EXPECT_TRUE(second.second.contains("accounts: 0 new, 1 already there")) << second.second.constData();
    EXPECT_TRUE(second.second.contains("bank questions: 0 new with 0 attempts, 2 already there"))
        << second.second.constData();

    const auto list = run({"user", "list", "--database", url});
    EXPECT_TRUE(list.second.contains("ada@example.com")) << list.second.constData();
    // The count appears in the listing.
    EXPECT_TRUE(list.second.contains("1 account")) << list.second.constData();
    // Naming both a data folder and a database is expected to exit with 2, and a missing source
    // folder with 1.
    EXPECT_EQ(run({"user", "list", "--data", data, "--database", url}).first, 2);
    EXPECT_EQ(run({"migrate", "--from-sqlite", dir.filePath("nothing-here"), "--database", url}).first, 1);
}

// PostgreSQL restarted while students grade answers: the instance answers 503 with
// Retry-After while the database is away (never 500, never past the client's patience),
// serves again by itself within seconds, and every answered write is in the database.
TEST(Cluster, AnInstanceRidesOutADatabaseRestart)
{
    // A server of the test's own, since restarting the shared one would disturb other tests.
    OwnPostgres postgres;
    ASSERT_TRUE(postgres.start()) << "scripts/test-postgres.sh could not start PostgreSQL";
    if (postgres.url.isEmpty())
        GTEST_SKIP() << postgres.absent.toStdString();
    QTemporaryDir dir;
    QFile seed(dir.filePath("seed.jsonl"));
    ASSERT_TRUE(seed.open(QIODevice::WriteOnly));
    seed.write(
        R"({"source":"MATH","id":"1","question":"What is $6 \\times 7$?","answer":"42","topic":"Prealgebra","level":1})"
        "\n");
    seed.close();
    QProcess seeding;
    // The single question goes straight into the database, before any instance runs.
    seeding.start(program, {"seed", "--database", postgres.url, "--from", seed.fileName()});
    ASSERT_TRUE(seeding.waitForFinished(120000));
    ASSERT_EQ(seeding.exitCode(), 0) << seeding.readAllStandardError().constData();

    Instance a;
    ASSERT_TRUE(a.start(postgres.url)) << a.log.constData();
    ASSERT_EQ(send(a.port, "POST", "/v1/account",
                   R"J({"userId":"unique()","email":"ada@example.com","password":"correct horse battery"})J")
                  .status,
              201);
    const QByteArray token = tokenOf(signIn(a.port, "ada@example.com", "correct horse battery"));
    ASSERT_FALSE(token.isEmpty());
    // An empty query with count 1 fetches the id of the only seeded question.
    const auto [searched, found] = action(a.port, token, {{"action", "globalBank"}, {"query", ""}, {"count", 1}});
    ASSERT_EQ(searched, 200);
    const QString id = found.value("questions").toArray().first().toObject().value("id").toString();
    ASSERT_FALSE(id.isEmpty());

    // A client waits at most 10 s; anything slower comes back as neither an answer nor a 503, and
    // so lands in problems.
    constexpr int clientTimeoutMs = 10000;
    // answered counts successful writes, unavailable counts 503s with Retry-After, and
    // afterRestart counts answered writes once restarted is set.
    std::atomic<int> answered{0}, unavailable{0}, afterRestart{0};
    std::atomic<bool> restarted{false}, stop{false};
    std::atomic<qint64> firstAfterMs{-1};
    QElapsedTimer back;
    std::mutex problemsMutex;
    QStringList problems; // anything but an answer or a 503 with Retry-After
    const QJsonObject grade{
        {"action", "gradeAnswer"}, {"questionID", id}, {"answer", "42"}, {"durationSeconds", 9}, {"trouble", 1}};
    const QByteArray body = toJson({{"body", QString::fromUtf8(toJson(grade))}});
    // Client 3 sends only pings, while clients 0 to 2 write.
    const QByteArray ping = toJson({{"body", R"({"action":"ping"})"}});
    std::vector<std::thread> clients;
    for (int c = 0; c < 4; ++c)
        clients.emplace_back([&, c] {
            while (!stop) {
                const bool write = c < 3;
                const RawAnswer answer = send(a.port, "POST", "/v1/functions/tavil-api/executions", write ? body : ping,
                                              {"X-Appwrite-Session: " + token}, clientTimeoutMs);
                const int inner = parse(answer.body).value("responseStatusCode").toInt();
                if (answer.status == 201 && inner == 200) {
                    if (write) {
                        ++answered;
                        // The post-increment is 0 only for the first answered write after the
                        // restart, so firstAfterMs records just that one.
                        if (restarted && afterRestart++ == 0)
                            firstAfterMs = back.elapsed();
                    }
                } else if (answer.status == 503 && !answer.header("Retry-After").isEmpty()) {
                    ++unavailable;
                } else {
                    // The four threads share problems, so appends are serialised; each entry keeps
                    // only the first 200 bytes of the body.
                    const std::lock_guard lock(problemsMutex);
                    problems << QStringLiteral("%1/%2: %3")
                                    .arg(answer.status)
                                    .arg(inner)
                                    .arg(QString::fromUtf8(answer.body.left(200)));
                }
            }
        });
    // Restart only under load. Without load restart is skipped, and recovered becomes false
    // without waiting.
    const bool loaded = waitFor([&] { return answered >= 20; }, 30000);
    const bool restartedOk = loaded && postgres.restart();
    // back starts after the restart script has returned, so the recovery time is measured from
    // when the database is back.
    back.start();
    restarted = true;
    const bool recovered = restartedOk && waitFor([&] { return afterRestart >= 20; }, 20000);
    // Still -1 if no write was answered after the restart.
    const qint64 recoveredMs = firstAfterMs;
    stop = true;
    for (auto &client : clients)
        client.join();
    // Assertions come only after the join, because returning with joinable threads would call
    // std::terminate.
    ASSERT_TRUE(loaded) << a.log.constData();
    ASSERT_TRUE(restartedOk);
    EXPECT_TRUE(recovered) << "only " << afterRestart << " answered writes after the restart\n" << a.log.constData();
    EXPECT_GE(recoveredMs, 0);
    EXPECT_LT(recoveredMs, 5000) << "the first answered write came this long after the database was back";
    EXPECT_TRUE(problems.isEmpty()) << problems.mid(0, 5).join(u'\n').toStdString();

    // Every answered write is stored; at most the ones that were told 503 may be too.
    const QStringList stored = rowsAsText(postgres.url, "SELECT attempt_count::text FROM bank_questions");
    // One row, the single seeded question.
    ASSERT_EQ(stored.size(), 1);
    EXPECT_GE(stored.first().toInt(), answered.load());
    // A write answered 503 may still have been stored, so the bound allows those too.
    EXPECT_LE(stored.first().toInt(), answered.load() + unavailable.load());
    std::printf("database restart: %d writes answered (%d after the restart), %d answered 503, %d stored; "
                "first answered write %lld ms after the restart finished\n",
                answered.load(), afterRestart.load(), unavailable.load(), stored.first().toInt(), qint64(recoveredMs));
}
