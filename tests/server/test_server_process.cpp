// The lernox-cloud program itself: serving, stopping, managing users beside a running
// server, losing no answered write to kill -9, and keeping secrets out of its log.
#include "RawHttp.h"
#include "ServerTestSupport.h"

#include <QProcess>
#include <QRegularExpression>
#include <atomic>
#include <thread>

using namespace servertest;

namespace {

// Path of the program under test, fixed at build time through the LERNOX_CLOUD_BINARY macro; every
// helper and test launches this same binary.
const QString program = QStringLiteral(LERNOX_CLOUD_BINARY);

// Runs the program once to completion and returns its exit code, or -1 if it does not start within
// 10 s or finish within 120 s. When output is given, it receives standard output followed by
// standard error in one buffer, so callers can search either stream for a message.
int runCommand(const QStringList &args, const QByteArray &input = {}, QByteArray *output = nullptr)
{
    QProcess process;
    process.start(program, args);
    if (!process.waitForStarted(10000))
        return -1;
    // Closing the write channel right after the input is what lets a command that reads a password
    // from standard input see end of input; without it that command would wait until the 120 s
    // limit.
    process.write(input);
    process.closeWriteChannel();
    if (!process.waitForFinished(120000))
        return -1;
    if (output)
        *output = process.readAllStandardOutput() + process.readAllStandardError();
    return process.exitCode();
}

// A server run as a child process with "serve", together with the port it reported and the
// standard error gathered so far. Tests send raw HTTP to that port and inspect the log, usually
// after stopping the process.
struct CloudProcess {
    QProcess process;
    // Stays zero until start() finds the listening line; start() treats zero as failure.
    quint16 port = 0;
    // Everything read from standard error, appended by start() and collectLog(); tests search it
    // for startup, request and stop lines.
    QByteArray log;

    bool start(const QString &dataDir, const QStringList &extra = {})
    {
        process.setReadChannel(QProcess::StandardError);
        process.start(program, QStringList{"serve", "--listen", "127.0.0.1:0", "--data", dataDir} + extra);
        if (!process.waitForStarted(10000))
            return false;
        static const QRegularExpression listening(QStringLiteral("listening on http://127\\.0\\.0\\.1:(\\d+)/v1"));
        for (int i = 0; i < 300 && port == 0; ++i) {
            process.waitForReadyRead(100);
            log += process.readAllStandardError();
            // The whole accumulated log is matched on each pass, not just the newest chunk, so a
            // line split across two reads is still found.
            const auto match = listening.match(QString::fromUtf8(log));
            if (match.hasMatch())
                port = quint16(match.captured(1).toUInt());
            if (process.state() == QProcess::NotRunning)
                break;
        }
        return port != 0;
    }

    RawAnswer send(const QByteArray &bytes) const { return rawExchange(port, bytes, 10000); }

    // Creates the account, then signs in and returns the session token from the a_session_lernox
    // entry of the JSON in the X-Fallback-Cookies header. The sign-up answer is ignored, so
    // calling this for an existing account still signs in; an empty result means sign-in failed.
    QByteArray signUpAndIn(const QByteArray &email, const QByteArray &password)
    {
        send(httpRequest("POST", "/v1/account",
                         R"J({"userId":"unique()","email":")J" + email + R"(","password":")" + password + "\"}"));
        const RawAnswer answer = send(httpRequest("POST", "/v1/account/sessions/email",
                                                  R"({"email":")" + email + R"(","password":")" + password + "\"}"));
        return parse(answer.header("X-Fallback-Cookies")).value("a_session_lernox").toString().toUtf8();
    }

    // Runs one call of the tavil-api function as the token's user: the request object is
    // serialised and sent as a string inside a {"body": ...} envelope. On a 201 execution it
    // returns the function's own status and parsed body; otherwise 0 when no answer came, or the
    // negated HTTP status, so a gateway 401 becomes -401 and is never mistaken for a function's
    // 401.
    std::pair<int, QJsonObject> action(const QByteArray &token, const QJsonObject &request) const
    {
        const QByteArray body = toJson({{"body", QString::fromUtf8(toJson(request))}});
        const RawAnswer answer =
            send(httpRequest("POST", "/v1/functions/tavil-api/executions", body, {"X-Appwrite-Session: " + token}));
        if (answer.status != 201)
            return {answer.status == 0 ? 0 : -answer.status, {}};
        const QJsonObject execution = parse(answer.body);
        return {execution.value("responseStatusCode").toInt(),
                parse(execution.value("responseBody").toString().toUtf8())};
    }

    // Picks up standard error written since the last read, typically after the process stopped, so
    // lines such as "stopped" reach the log.
    void collectLog() { log += process.readAllStandardError(); }
};

// Writes three JSON lines, one bank question each: question i asks "What is $i + 4$?" with answer
// i + 4, so id "1" has answer "5". Tests rely on this count of three in messages like "3 new"; a
// failed ASSERT here returns from this helper only.
void writeSeedFile(const QString &path)
{
    QFile out(path);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    for (int i = 1; i <= 3; ++i)
        out.write(
            QStringLiteral(
                R"({"source":"MATH","id":"%1","question":"What is $%1 + 4$?","answer":"%2","topic":"Prealgebra","level":1})")
                .arg(i)
                .arg(i + 4)
                .toUtf8() +
            '\n');
}

} // namespace

// No command, or one it does not know: the usage text and status 2, never a crash.
TEST(CloudProgram, MissingOrUnknownCommandPrintsTheUsage)
{
    // Runs once with no arguments and once with an unknown command.
    for (const QStringList &args : {QStringList{}, QStringList{"frobnicate"}}) {
        SCOPED_TRACE(args.join(' ').toStdString());
        QProcess process;
        process.start(program, args);
        ASSERT_TRUE(process.waitForFinished(30000));
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process.exitCode(), 2);
        EXPECT_TRUE(process.readAllStandardError().contains("Usage:"));
    }
}

// Asked for, help and the version go to standard output with status 0; a mistake's usage
// text goes to standard error with status 2 (above).
TEST(CloudProgram, HelpAndVersionGoToStandardOutput)
{
    struct Case {
        QStringList args;
        const char *expected;
    };
    const Case cases[] = {
        {{"--help"}, "Usage:"},           {{"-h"}, "Usage:"}, {{"help"}, "Usage:"}, {{"serve", "--help"}, "Usage:"},
        {{"--version"}, "lernox-cloud "},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        QProcess process;
        process.start(program, c.args);
        ASSERT_TRUE(process.waitForFinished(30000));
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process.exitCode(), 0);
        const QByteArray out = process.readAllStandardOutput();
        EXPECT_TRUE(out.startsWith(c.expected)) << out.constData();
        EXPECT_TRUE(process.readAllStandardError().isEmpty());
    }
    // A separate run checks the whole version output: the name, a space, three dot-separated
    // numbers and one newline, nothing more.
    QProcess version;
    version.start(program, {"--version"});
    ASSERT_TRUE(version.waitForFinished(30000));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^lernox-cloud \\d+\\.\\d+\\.\\d+\n$"))
                    .match(QString::fromUtf8(version.readAllStandardOutput()))
                    .hasMatch());
}

// A service seeds on every start with --if-empty: only the first start fills the bank.
TEST(CloudProgram, SeedsAnEmptyBankOnly)
{
    QTemporaryDir dir;
    writeSeedFile(dir.filePath("seed.jsonl"));
    // The same command runs twice on one data directory: the first run must report three new
    // questions, the second must find the bank filled and seed nothing.
    const QStringList seedOnce{"seed", "--if-empty", "--data", dir.path(), "--from", dir.filePath("seed.jsonl")};
    QByteArray output;
    ASSERT_EQ(runCommand(seedOnce, {}, &output), 0) << output.constData();
    EXPECT_TRUE(output.contains("3 new")) << output.constData();
    ASSERT_EQ(runCommand(seedOnce, {}, &output), 0) << output.constData();
    EXPECT_TRUE(output.contains("nothing seeded")) << output.constData();
    EXPECT_FALSE(output.contains("new,")) << output.constData();
}

// A school's build of the app names its own project id; its server answers that project only.
TEST(CloudProgram, ServesTheProjectItIsGiven)
{
    QTemporaryDir dir;
    CloudProcess cloud;
    ASSERT_TRUE(cloud.start(dir.path(), {"--project", "school-1"})) << cloud.log.constData();
    EXPECT_TRUE(cloud.log.contains("(project school-1)")) << cloud.log.constData();
    // Sends a raw GET /v1/account with only the project header and no session, closing the
    // connection after the answer.
    const auto askAs = [&](const QByteArray &project) {
        return cloud.send("GET /v1/account HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Appwrite-Project: " + project +
                          "\r\nConnection: close\r\n\r\n");
    };
    EXPECT_EQ(askAs("school-1").status, 401); // the project, not signed in
    EXPECT_EQ(askAs("lernox").status, 404);   // any other project is not found

    QByteArray output;
    // A project id that starts with a dash and contains a slash is rejected before serving, with
    // status 2 and a message naming the project id.
    EXPECT_EQ(
        runCommand({"serve", "--listen", "127.0.0.1:0", "--data", dir.path(), "--project", "-bad/id"}, {}, &output), 2);
    EXPECT_TRUE(output.contains("project id")) << output.constData();
}

// Listening on all interfaces over plain HTTP is refused with status 2 and a hint at the
// --insecure-listen flag.
TEST(CloudProgram, RefusesPlainHttpBeyondLoopback)
{
    QTemporaryDir dir;
    QByteArray output;
    EXPECT_EQ(runCommand({"serve", "--listen", "0.0.0.0:0", "--data", dir.path()}, {}, &output), 2);
    EXPECT_TRUE(output.contains("--insecure-listen")) << output.constData();
}

TEST(CloudProgram, ServesUsersBesideItAndStopsCleanlyOnSigterm)
{
    QTemporaryDir dir;
    writeSeedFile(dir.filePath("seed.jsonl"));
    QByteArray output;
    // Seeds without --if-empty before the server starts, so its startup log can report three bank
    // questions.
    ASSERT_EQ(runCommand({"seed", "--data", dir.path(), "--from", dir.filePath("seed.jsonl")}, {}, &output), 0)
        << output.constData();
    EXPECT_TRUE(output.contains("3 new")) << output.constData();

    CloudProcess cloud;
    ASSERT_TRUE(cloud.start(dir.path())) << cloud.log.constData();
    EXPECT_TRUE(cloud.log.contains("3 bank questions"));
    const QByteArray password = "a-distinctive-pass-phrase";
    const QByteArray token = cloud.signUpAndIn("ada@example.com", password);
    ASSERT_FALSE(token.isEmpty());
    // A fresh account has no admin label, so the admin overview answers 403.
    EXPECT_EQ(cloud.action(token, {{"action", "adminOverview"}}).first, 403);

    // Labelling the user through a separate command while the server runs takes effect on the next
    // request with the same token, with no restart or new sign-in.
    ASSERT_EQ(runCommand({"user", "label", "ada@example.com", "admin", "--data", dir.path()}), 0);
    EXPECT_EQ(cloud.action(token, {{"action", "adminOverview"}}).first, 200);
    // The new user's password is read from standard input and ends with a newline; afterwards the
    // overview counts both users.
    ASSERT_EQ(runCommand({"user", "add", "bob@example.com", "--data", dir.path()}, "bob's password\n"), 0);
    const auto [status, overview] = cloud.action(token, {{"action", "adminOverview"}});
    EXPECT_EQ(overview.value("userCount").toInt(), 2);

    // terminate() sends SIGTERM on Unix; the server must exit normally with status 0 and log that
    // it stopped.
    cloud.process.terminate();
    ASSERT_TRUE(cloud.process.waitForFinished(10000));
    EXPECT_EQ(cloud.process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(cloud.process.exitCode(), 0);
    cloud.collectLog();
    EXPECT_TRUE(cloud.log.contains("stopped"));

    // Requests were logged, but no password, token or secret.
    EXPECT_TRUE(cloud.log.contains("POST /v1/account/sessions/email 201"));
    // The token is base64 of a JSON object carrying a secret field, so the log is checked for the
    // bare secret as well as for the whole token.
    const QByteArray secret = parse(QByteArray::fromBase64(token)).value("secret").toString().toUtf8();
    EXPECT_FALSE(cloud.log.contains(password));
    EXPECT_FALSE(cloud.log.contains(token));
    EXPECT_FALSE(cloud.log.contains(secret));
    EXPECT_FALSE(cloud.log.contains("bob's password"));
}

// Each fresh connection goes to the next I/O thread: a session ended through one is
// refused on the very next request, read by the other.
TEST(CloudProgram, SessionEndedOnOneConnectionIsRefusedOnTheNext)
{
    QTemporaryDir dir;
    CloudProcess cloud;
    // Two I/O threads, so consecutive connections alternate between them; the worker nice level of
    // 5 must also be accepted.
    ASSERT_TRUE(cloud.start(dir.path(), {"--io-threads", "2", "--worker-nice", "5"})) << cloud.log.constData();
    cloud.send(httpRequest("POST", "/v1/account",
                           R"J({"userId":"unique()","email":"ada@example.com","password":"ada's password"})J"));
    // Three rounds, each with a new sign-in, so sign-in, read, sign-out and the reads after it
    // fall on the two threads in shifting orders.
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const RawAnswer signedIn = cloud.send(httpRequest(
            "POST", "/v1/account/sessions/email", R"({"email":"ada@example.com","password":"ada's password"})"));
        const QByteArray token =
            parse(signedIn.header("X-Fallback-Cookies")).value("a_session_lernox").toString().toUtf8();
        ASSERT_FALSE(token.isEmpty());
        const QByteArray session = "X-Appwrite-Session: " + token;
        EXPECT_EQ(cloud.send(httpRequest("GET", "/v1/account", {}, {session})).status, 200);
        EXPECT_EQ(cloud.send(httpRequest("DELETE", "/v1/account/sessions/current", {}, {session})).status, 204);
        // Two reads after sign-out: each send is a fresh connection, so with two alternating
        // threads both of them must refuse the ended session.
        EXPECT_EQ(cloud.send(httpRequest("GET", "/v1/account", {}, {session})).status, 401);
        EXPECT_EQ(cloud.send(httpRequest("GET", "/v1/account", {}, {session})).status, 401);
    }
    // A thread count that is not a number, and nice levels of 20, -1 or a word, each end the
    // program with status 2.
    for (const QStringList &bad : {QStringList{"--io-threads", "many"}, QStringList{"--worker-nice", "20"},
                                   QStringList{"--worker-nice", "-1"}, QStringList{"--worker-nice", "low"}}) {
        SCOPED_TRACE(bad.join(' ').toStdString());
        EXPECT_EQ(runCommand(QStringList{"serve"} + bad + QStringList{"--data", dir.path()}), 2);
    }
}

TEST(CloudProgram, KillNineDuringABurstLosesNoAnsweredWrite)
{
    QTemporaryDir dir;
    writeSeedFile(dir.filePath("seed.jsonl"));
    ASSERT_EQ(runCommand({"seed", "--data", dir.path(), "--from", dir.filePath("seed.jsonl")}), 0);
    CloudProcess cloud;
    ASSERT_TRUE(cloud.start(dir.path())) << cloud.log.constData();
    const QByteArray token = cloud.signUpAndIn("ada@example.com", "correct horse");
    // An empty query with count 3 lists bank questions; the first one's id is the target of every
    // write below.
    const auto [bankStatus, bank] = cloud.action(token, {{"action", "globalBank"}, {"query", ""}, {"count", 3}});
    ASSERT_EQ(bankStatus, 200);
    const QString questionId = bank.value("questions").toArray().first().toObject().value("id").toString();

    // answered counts only writes the server confirmed, and after the kill it serves as the lower
    // bound of attempts that must survive.
    std::atomic<int> answered{0};
    std::atomic<bool> stop{false};
    const quint16 port = cloud.port;
    std::vector<std::thread> writers;
    // Six threads post the same grade over fresh connections until stop is set or an exchange gets
    // no answer at all, which happens once the server is gone.
    for (int w = 0; w < 6; ++w)
        writers.emplace_back([&, port] {
            const QJsonObject request{{"action", "gradeAnswer"},
                                      {"questionID", questionId},
                                      {"answer", "5"},
                                      {"durationSeconds", 12.5},
                                      {"trouble", 1}};
            const QByteArray body = toJson({{"body", QString::fromUtf8(toJson(request))}});
            while (!stop) {
                const RawAnswer answer = rawExchange(
                    port,
                    httpRequest("POST", "/v1/functions/tavil-api/executions", body, {"X-Appwrite-Session: " + token}),
                    3000);
                if (answer.status == 0)
                    break;
                // Only a 201 execution whose function status is 200 counts as answered; other
                // answers are retried without counting.
                if (answer.status == 201 && parse(answer.body).value("responseStatusCode").toInt() == 200)
                    ++answered;
            }
        });
    // Kill it in the middle of the burst: once writes are being answered.
    const bool busy = waitFor([&] { return answered >= 20; }, 30000);
    // kill() sends SIGKILL, so the server gets no chance to flush or close its store.
    cloud.process.kill();
    cloud.process.waitForFinished(10000);
    // stop is set only after the process is gone; writers still inside an exchange end through the
    // 3 s timeout or a status-0 answer.
    stop = true;
    for (auto &writer : writers)
        writer.join();
    // Checked after joining, so a failure leaves no threads running.
    ASSERT_TRUE(busy) << answered << " answered";

    // Opens the store directly on the server's data directory. Every answered write must be in the
    // attempt count, which may also hold writes committed whose answers were lost; with 20
    // answered, at least 20 attempts.
    cloud::SqliteCloudStore store(dir.path());
    const auto row = store.bankQuestion(questionId);
    ASSERT_TRUE(row);
    EXPECT_GE(row->attempts.attemptCount, answered.load());
}

// Answers that crashed or stalled the server and paths that wrote lines of the caller's
// choosing into its log: each is answered, the server stays up and its log keeps one
// line per request.
TEST(CloudProgram, HostileAnswersAndPathsNeitherStopItNorForgeItsLog)
{
    QTemporaryDir dir;
    writeSeedFile(dir.filePath("seed.jsonl"));
    ASSERT_EQ(runCommand({"seed", "--data", dir.path(), "--from", dir.filePath("seed.jsonl")}), 0);
    CloudProcess cloud;
    ASSERT_TRUE(cloud.start(dir.path())) << cloud.log.constData();
    const QByteArray token = cloud.signUpAndIn("ada@example.com", "correct horse");
    const auto [bankStatus, bank] = cloud.action(token, {{"action", "globalBank"}, {"query", ""}, {"count", 3}});
    ASSERT_EQ(bankStatus, 200);
    const QJsonObject question = bank.value("questions").toArray().first().toObject();
    const QString questionId = question.value("id").toString();

    // Each case pairs an answer with the expected function status: nesting 9000 or 200000 deep is
    // refused with 400, while 400-deep nesting, long sign runs, huge powers and overflowing
    // numbers are graded with 200 and judged wrong, since the answer is 5.
    const struct {
        const char *name;
        QString answer;
        int status;
    } answers[] = {
        {"9000 nested brackets", QString(9000, '(') + "1" + QString(9000, ')'), 400},
        {"200000 nested braces", QString(200000, '{') + "1" + QString(200000, '}'), 400},
        {"deep brackets within the length", QString(400, '(') + "1" + QString(400, ')'), 200},
        {"signs", QString(900, '+') + "1", 200},
        {"power tower", QStringLiteral("9^(9^9)"), 200},
        {"huge expansion", QStringLiteral("(a+b+c+d+e+f+g+h)^40"), 200},
        {"overflow", QStringLiteral("10^400"), 200},
        {"negative overflow", QStringLiteral("-10^400"), 200},
        {"overflow by doubling", QStringLiteral("2^2000"), 200},
    };
    for (const auto &a : answers) {
        const auto [status, verdict] = cloud.action(token,
                                                    {{"action", "gradeAnswer"},
                                                     {"questionID", questionId},
                                                     {"answer", a.answer},
                                                     {"durationSeconds", 5},
                                                     {"trouble", 1}});
        EXPECT_EQ(status, a.status) << a.name;
        if (status == 200) {
            EXPECT_FALSE(verdict.value("correct").toBool()) << a.name;
        }
        // ASSERT stops the loop at the first answer that brought the server down and names that
        // answer.
        ASSERT_EQ(cloud.process.state(), QProcess::Running) << a.name;
    }

    // The path percent-encodes a newline, spaces and an escape character so that, if written raw,
    // it would start a second log line that looks like a request entry and carry a terminal escape
    // sequence.
    const RawAnswer forged =
        cloud.send("GET /v1/x%0A2026-01-01T00:00:00.000%20127.0.0.1%20POST%20/v1/account%20201%1B[2J HTTP/1.1\r\n"
                   "Host: 127.0.0.1\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(forged.status, 404);
    EXPECT_EQ(cloud.action(token, {{"action", "ping"}}).first, 200);

    cloud.process.terminate();
    ASSERT_TRUE(cloud.process.waitForFinished(10000));
    cloud.collectLog();
    // After stopping, the log must hold no raw escape byte; the path is logged on one line, with
    // the newline shown as \n and the escape as \x1b, followed by its 404 status.
    EXPECT_FALSE(cloud.log.contains('\x1b'));
    EXPECT_TRUE(cloud.log.contains("/v1/x\\n2026-01-01T00:00:00.000 127.0.0.1 POST /v1/account 201\\x1b[2J 404"))
        << cloud.log.constData();
    // No line may begin with the forged timestamp, which would mean the encoded newline reached
    // the log raw.
    for (const QByteArray &line : cloud.log.split('\n'))
        EXPECT_FALSE(line.startsWith("2026-01-01T00:00:00.000")) << line.constData();
}
