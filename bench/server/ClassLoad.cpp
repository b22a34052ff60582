// A class of students on Lernox Cloud, for load runs against instances behind nginx.
// Every student signs up and in, files two questions (question pages drawn from the
// project's question file, so OCR runs on each), searches the bank five times, builds a
// quiz, grades three answers and signs out. The class moves through these steps
// together (one step ends for everyone before the next begins), so each step's
// requests/s, latency and server CPU per request are its own.
//
// Each student speaks from a loopback address of its own (127.1.x.y), as the students of
// a school do from their own machines: limits per address then count one student.
// A request that gets no answer, or a 502/503/504 from the balancer, is counted as an
// error and sent again (at most three times, 200 ms apart), as the app would.
//
//   lernox-class-load --target 127.0.0.1:PORT [--students 1000] [--concurrency 32]
//       [--pid PID]... [--halfway 'COMMAND'] [--written FILE] [--questions FILE]
//   lernox-class-load --target 127.0.0.1:PORT --ping TOKEN [--rate 200] [--seconds 10]
//
// The second form sends "ping" executions at a steady rate (four connections, each on
// its own schedule, so a slow answer does not thin out the ones after it) and prints
// their latency: p50, p99 and the largest.
//
// --pid: a server process whose CPU time is counted (several allowed); --halfway: a shell
// command run once half the planned requests are sent (the load goes on meanwhile);
// --written: where the writes the servers acknowledged are listed, one per line
// ("account EMAIL", "question ID", "attempt ID"), for checking the database afterwards.
// Exits 1 when a request failed that should not have (any 5xx other than while the
// --halfway command ran and just after, any 429, any unexpected status).
#include "server/function/QuestionRenderer.h"

#include <QCommandLineParser>
#include <QFile>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// Filled by Connection::read, which lower-cases header names, so lookups such as
// headers.value("retry-after") must use lower-case keys.
struct Answer {
    int status = 0;                        // 0: no answer (connection failed or closed, or timed out)
    QHash<QByteArray, QByteArray> headers; // lower-case names
    QByteArray body;
};

// One keep-alive connection from a given source address; reconnects when needed.
class Connection {
public:
    // Only stores the addresses. The socket is opened lazily by the first send, and again after
    // any drop.
    Connection(sockaddr_in target, in_addr source) : m_target(target), m_source(source) {}
    // Closes the socket if one is open. Student holds each Connection through a unique_ptr, so one
    // object owns each socket.
    ~Connection() { drop(); }

    // Blocks until the answer is read or lost; status 0 means the connection could not be opened,
    // written or read. It has no lock, so only one thread at a time may use it, and the step loop
    // gives each student to one worker.
    Answer send(const QByteArray &method, const QByteArray &path, const QByteArray &body,
                const QList<QByteArray> &headers)
    {
        // Each entry of headers is one complete header line without its CRLF, e.g.
        // "X-Appwrite-Session: TOKEN".
        QByteArray request = method + ' ' + path + " HTTP/1.1\r\nHost: lernox\r\nX-Appwrite-Project: lernox\r\n";
        for (const QByteArray &header : headers)
            request += header + "\r\n";
        // A null body, as sign out passes, sends no Content-Type or Content-Length; an empty but
        // non-null body would send Content-Length: 0.
        if (!body.isNull())
            request += "Content-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n";
        request += "\r\n" + body;
        // A kept connection the server closed meanwhile fails at once: one fresh try.
        for (int attempt = 0; attempt < 2; ++attempt) {
            // Only a failure on a kept connection earns the second pass. After drop, m_fd is -1,
            // so the second pass can never set reused and cannot loop again.
            const bool reused = m_fd >= 0;
            if (m_fd < 0 && !open())
                return {};
            if (!writeAll(request)) {
                drop();
                if (reused)
                    continue;
                return {};
            }
            Answer answer = read();
            if (answer.status == 0) {
                drop();
                // Resend only if not one byte of the answer arrived. Once bytes came, the server
                // had taken the request, and sending it again could repeat a write such as a
                // sign-up.
                if (reused && m_received == 0)
                    continue;
                return answer;
            }
            // The server will close after this answer, so the next send opens a fresh socket
            // instead of writing to one that is closing.
            if (answer.headers.value("connection").toLower() == "close")
                drop();
            return answer;
        }
        return {};
    }

private:
    // Opens a fresh socket from m_source to m_target. On any failure drop closes it again and
    // leaves m_fd at -1.
    bool open()
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (m_fd < 0)
            return false;
        // With these timeouts, a stalled server makes recv or send fail after 30 s. read and
        // writeAll turn that into status 0 instead of blocking a worker.
        const timeval timeout{30, 0}; // the app's patience
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        ::setsockopt(m_fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
        // Disables Nagle's algorithm so a short request goes out at once instead of being held
        // back, which would add to the measured latency.
        const int one = 1;
        ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr = m_source;
        if (::bind(m_fd, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0 ||
            ::connect(m_fd, reinterpret_cast<const sockaddr *>(&m_target), sizeof m_target) != 0) {
            drop();
            return false;
        }
        // Bytes left from an earlier connection must not be read as the start of this one's
        // answer.
        m_buffer.clear();
        return true;
    }
    // Closes the socket and forgets buffered bytes. A repeated call only sets m_fd to -1 again, so
    // callers drop on any error.
    void drop()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
        m_buffer.clear();
    }
    // send may accept only part of the bytes, so this loops until all are out. MSG_NOSIGNAL turns
    // a write to a closed peer into an error return instead of a SIGPIPE that would end the
    // process.
    bool writeAll(const QByteArray &bytes)
    {
        qsizetype sent = 0;
        while (sent < bytes.size()) {
            const ssize_t n = ::send(m_fd, bytes.constData() + sent, size_t(bytes.size() - sent), MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            sent += n;
        }
        return true;
    }
    // Appends what one recv returns. It returns false on peer close (0), on error, or on the 30 s
    // timeout (-1), and read turns each of these into a status-0 Answer.
    bool fill()
    {
        char chunk[65536];
        const ssize_t n = ::recv(m_fd, chunk, sizeof chunk, 0);
        if (n <= 0)
            return false;
        m_buffer.append(chunk, n);
        // Counts bytes of the current answer only, since read resets it. send uses it to tell
        // whether the server had begun to answer.
        m_received += n;
        return true;
    }
    Answer read()
    {
        m_received = 0;
        Answer answer;
        qsizetype headEnd;
        // Reads until the blank line that ends the head. A head still incomplete after 1 MiB of
        // buffered bytes is given up as no answer.
        while ((headEnd = m_buffer.indexOf("\r\n\r\n")) < 0)
            if (m_buffer.size() > 1 << 20 || !fill())
                return {};
        // Lines split on \n still end in \r, which trimmed() strips from header names and values.
        const QList<QByteArray> lines = m_buffer.left(headEnd).split('\n');
        const QList<QByteArray> statusLine = lines.value(0).split(' ');
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines[i].indexOf(':');
            // Lines without a colon, or starting with one, are skipped. A repeated header name
            // keeps only its last value.
            if (colon > 0)
                answer.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
        }
        // Drop the head and its four-byte \r\n\r\n so the buffer starts at the body.
        m_buffer.remove(0, headEnd + 4);
        if (answer.headers.value("transfer-encoding").toLower().contains("chunked")) {
            for (;;) {
                qsizetype lineEnd;
                while ((lineEnd = m_buffer.indexOf("\r\n")) < 0)
                    if (!fill())
                        return {};
                bool ok = false;
                // Chunk extensions after ';' are ignored, and the size is read in base 16.
                const qsizetype size = m_buffer.left(lineEnd).split(';').first().trimmed().toLongLong(&ok, 16);
                // A size that is not hex or is over 64 MiB ends the read with no answer instead of
                // waiting for that much data.
                if (!ok || size < 0 || size > (64 << 20))
                    return {};
                // Waits for the size line, CRLF, data and CRLF. A "1a" size line gives size 26,
                // and with lineEnd 2 the loop waits for 2 + 2 + 26 + 2 = 32 bytes. A zero-size
                // chunk ends the body.
                while (m_buffer.size() < lineEnd + 2 + size + 2)
                    if (!fill())
                        return {};
                answer.body += m_buffer.mid(lineEnd + 2, size);
                m_buffer.remove(0, lineEnd + 2 + size + 2);
                if (size == 0)
                    break;
            }
        } else {
            // Without Content-Length, as in a 204, the body is empty; a value that does not parse
            // also gives 0.
            const qsizetype length = answer.headers.value("content-length", "0").toLongLong();
            if (length < 0 || length > (64 << 20))
                return {};
            while (m_buffer.size() < length)
                if (!fill())
                    return {};
            // Bytes past the body stay in m_buffer for the next answer on this connection.
            answer.body = m_buffer.left(length);
            m_buffer.remove(0, length);
        }
        // The status is the second space-separated token of the status line. A token that does not
        // parse gives 0, which callers count as no answer.
        answer.status = statusLine.value(1).toInt();
        return answer;
    }

    sockaddr_in m_target;
    in_addr m_source;
    int m_fd = -1;
    QByteArray m_buffer;
    qsizetype m_received = 0;
};

// A student's state carried from step to step. The token from sign in goes on each later request
// and is cleared at sign out, filed feeds the quiz's excludingIDs, and quiz feeds the grading
// step.
struct Student {
    int number = 0;
    QByteArray email;
    QByteArray password;
    QByteArray token;
    QStringList filed; // bank ids of the questions this student filed
    QStringList quiz;  // question ids of the quiz
    // Kept open across steps, so each student is one keep-alive client.
    std::unique_ptr<Connection> connection;
};

// What one step measured.
struct Step {
    QString name;
    // Only answers that were not balancer errors are timed, so the percentiles leave out retried
    // attempts.
    std::vector<double> latenciesMs;
    // Counts every attempt, retries included, so req/s reflects what the servers received.
    int requests = 0;
    int errors = 0;   // no answer or a balancer's 502/503/504, sent again
    int failures = 0; // answers that should not have been given
    // Counts every attempt per status. A std::map, so the summary lists statuses in ascending
    // order.
    std::map<int, int> statuses;
    double seconds = 0;
    double serverCpuSeconds = 0;
    QStringList failureSamples;
};

double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t at = std::min(values.size() - 1, size_t(p * double(values.size() - 1) + 0.5));
    return values[at];
}

// Sums user and system CPU seconds of the given processes, converting clock ticks with
// _SC_CLK_TCK. A process whose stat file cannot be opened adds nothing.
double cpuSecondsOf(const QList<qint64> &pids)
{
    double total = 0;
    for (const qint64 pid : pids) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = stat.readAll();
        // Cuts after the last ')' because the command name in parentheses may itself hold spaces
        // or parentheses; field 0 is then the state.
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        // utime and stime are fields 14 and 15 of the whole line: 12 and 13 after the name.
        total += double(fields.value(11).toLongLong() + fields.value(12).toLongLong()) / double(sysconf(_SC_CLK_TCK));
    }
    return total;
}

// Wraps an action as a synchronous function execution: the action becomes a compact JSON string in
// "body". {"action":"ping"} gives exactly the body the ping mode writes by hand.
QByteArray execution(const QJsonObject &request)
{
    return QJsonDocument(QJsonObject{{"body", QString::fromUtf8(QJsonDocument(request).toJson(QJsonDocument::Compact))},
                                     {"async", false}})
        .toJson(QJsonDocument::Compact);
}

} // namespace

// With --ping it only measures ping latency and returns; otherwise it runs the class plan. Returns
// 2 on a bad target or an unreadable question file, 1 when any failure was counted, else 0.
int main(int argc, char **argv)
{
    // Must be set before QGuiApplication is built, because the platform plugin is chosen then. A
    // value already in the environment is left alone.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen"); // question pages need fonts, not a screen
    QGuiApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addOptions({
        {"target", "Where to send requests (HOST:PORT, IPv4).", "address"},
        {"students", "How many students.", "count", "1000"},
        {"concurrency", "Students at work at once.", "count", "32"},
        {"pid", "A server process whose CPU time counts.", "pid"},
        {"halfway", "Shell command run once half the requests are sent.", "command"},
        {"written", "File listing the acknowledged writes.", "file"},
        {"ping", "Only send pings as this session token; print their latency.", "token"},
        {"rate", "Pings per second.", "count", "200"},
        {"seconds", "How long to ping.", "seconds", "10"},
        {"questions", "Question file (JSON lines with \"question\").", "file",
         QStringLiteral(LERNOX_SOURCE_DIR "/data/questions-dev.jsonl")},
    });
    parser.addHelpOption();
    parser.process(app);
    const QStringList target = parser.value("target").split(u':');
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(quint16(target.value(1).toUInt()));
    // Rejects a missing or invalid IPv4 host, or any count of ':'-parts other than two, before any
    // request is sent.
    if (target.size() != 2 || ::inet_pton(AF_INET, target[0].toLatin1().constData(), &address.sin_addr) != 1) {
        std::fprintf(stderr, "--target HOST:PORT is needed (IPv4)\n");
        return 2;
    }
    if (parser.isSet("ping")) {
        const QByteArray token = parser.value("ping").toLatin1();
        // Clamped so a missing or zero --rate or --seconds still gives a finite schedule.
        const double rate = std::clamp(parser.value("rate").toDouble(), 1.0, 100000.0);
        const double seconds = std::clamp(parser.value("seconds").toDouble(), 0.5, 3600.0);
        constexpr int lanes = 4;
        // Each lane sends every lanes/rate seconds, and lanes start interval/4 apart. At --rate
        // 200 each lane sends every 20 ms, offset by 5 ms, so together they send 200 per second.
        const auto interval = std::chrono::duration<double>(lanes / rate);
        std::vector<double> latencies;
        int failed = 0;
        std::mutex mutex;
        std::vector<std::thread> threads;
        const QByteArray body = R"({"body":"{\"action\":\"ping\"}","async":false})";
        const auto start = Clock::now();
        for (int lane = 0; lane < lanes; ++lane)
            threads.emplace_back([&, lane] {
                in_addr source{};
                source.s_addr = htonl(0x7f000001);
                Connection connection(address, source);
                auto due = start + std::chrono::duration_cast<Clock::duration>(interval * (double(lane) / lanes));
                // New sends stop once the next due time reaches the end of the run; a request
                // already sent is still waited for.
                while (due <
                       start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds))) {
                    std::this_thread::sleep_until(due);
                    // Measured from when it was due: a late send counts as waiting.
                    const Answer answer = connection.send("POST", "/v1/functions/tavil-api/executions", body,
                                                          {"X-Appwrite-Session: " + token});
                    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - due).count();
                    const std::lock_guard lock(mutex);
                    // Only a 201 counts as answered. Anything else, including a status-0 missing
                    // answer, counts as failed and records no latency.
                    if (answer.status == 201)
                        latencies.push_back(ms);
                    else
                        ++failed;
                    // Advances from the previous due time, not from when the answer came. A late
                    // lane therefore sends back to back until it is on schedule again.
                    due += std::chrono::duration_cast<Clock::duration>(interval);
                }
            });
        for (auto &thread : threads)
            thread.join();
        std::printf("ping: %zu answered, %d failed; p50 %.2f ms, p99 %.2f ms, max %.2f ms\n", latencies.size(), failed,
                    percentile(latencies, 0.5), percentile(latencies, 0.99), percentile(latencies, 1.0));
        return failed == 0 ? 0 : 1;
    }
    // The upper bound of 60,000 keeps i + 1 within the low 16 bits of the source address built
    // below.
    const int studentCount = std::clamp(parser.value("students").toInt(), 1, 60000);
    const int concurrency = std::clamp(parser.value("concurrency").toInt(), 1, 1024);
    QList<qint64> pids;
    for (const QString &pid : parser.values("pid"))
        pids << pid.toLongLong();

    // Two question pages per student, each a different question, drawn before the clock starts.
    std::fprintf(stderr, "drawing %d question pages...\n", studentCount * 2);
    QFile questionFile(parser.value("questions"));
    if (!questionFile.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read %s\n", qPrintable(questionFile.fileName()));
        return 2;
    }
    QStringList texts;
    // Reads at most two usable texts per student. Texts that are empty after simplified(), or 400
    // characters or longer, are skipped.
    while (!questionFile.atEnd() && texts.size() < studentCount * 2) {
        const QString text =
            QJsonDocument::fromJson(questionFile.readLine()).object().value("question").toString().simplified();
        if (!text.isEmpty() && text.size() < 400)
            texts << text;
    }
    // Drawing is slow: pages drawn once are kept in LERNOX_CLASS_PAGES (a folder), if set.
    const QString pageFolder = qEnvironmentVariable("LERNOX_CLASS_PAGES");
    // Kept pages are matched only by name page-N.png, so a folder filled from another question
    // file or student count is reused as it stands.
    std::vector<QByteArray> pages(size_t(studentCount) * 2);
    for (size_t i = 0; i < pages.size(); ++i) {
        QFile kept(pageFolder + QStringLiteral("/page-%1.png").arg(i));
        if (!pageFolder.isEmpty() && kept.open(QIODevice::ReadOnly)) {
            pages[i] = kept.readAll().toBase64();
            continue;
        }
        // Page i uses text i modulo the texts read, and max(1, …) avoids a division by zero when
        // none were read. Once texts repeat, " (i)" is appended so each page is a different
        // question.
        const QByteArray png =
            cloud::renderQuestionPng(texts.value(int(i % size_t(std::max<qsizetype>(1, texts.size())))) +
                                     (i >= size_t(texts.size()) ? QStringLiteral(" (%1)").arg(i) : QString()));
        if (!pageFolder.isEmpty() && kept.open(QIODevice::WriteOnly))
            kept.write(png);
        pages[i] = png.toBase64();
    }
    static const QStringList searches = {"solve the quadratic equation", "area of a triangle",
                                         "probability of rolling",       "sum of the digits",
                                         "remainder when divided",       "slope of the line",
                                         "how many positive integers",   "real roots of the polynomial"};

    std::vector<Student> students(static_cast<size_t>(studentCount));
    for (int i = 0; i < studentCount; ++i) {
        Student &s = students[size_t(i)];
        s.number = i;
        s.email = "student" + QByteArray::number(i) + "@class.example";
        s.password = "class password " + QByteArray::number(i);
        in_addr source{};
        source.s_addr = htonl((127u << 24) | (1u << 16) | quint32(i + 1)); // 127.1.x.y
        s.connection = std::make_unique<Connection>(address, source);
    }

    // One request of a student: sent again after a missing answer or a balancer's error.
    std::atomic<long> sent{0};
    // Requests per student in the plan: sign up 1, sign in 1, file 2, search 5, quiz 1, grade up
    // to 3, sign out 1, for 14. Retries also count toward sent.
    const long planned = long(studentCount) * 14;
    std::atomic<bool> halfwayRan{false};
    std::thread halfway;
    std::mutex writtenMutex;
    QStringList written;
    // Sends one request up to four times and records each attempt in step under stepMutex. good
    // judges every answer that is not a balancer error; the last answer is returned.
    const auto request = [&](Student &s, Step &step, std::mutex &stepMutex, const QByteArray &method,
                             const QByteArray &path, const QByteArray &body,
                             const std::function<bool(const Answer &)> &good) {
        QList<QByteArray> headers;
        if (!s.token.isEmpty())
            headers << "X-Appwrite-Session: " + s.token;
        Answer answer;
        for (int attempt = 0; attempt < 4; ++attempt) {
            if (attempt > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
            const auto start = Clock::now();
            answer = s.connection->send(method, path, body, headers);
            const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            // Only the increment that makes sent equal planned / 2 can start the command, and the
            // exchange allows one run. It runs on its own thread, so the load goes on, and main
            // joins it after the last step.
            if (++sent == planned / 2 && parser.isSet("halfway") && !halfwayRan.exchange(true)) {
                const QByteArray command = parser.value("halfway").toLocal8Bit();
                halfway = std::thread([command] {
                    std::fprintf(stderr, "halfway: running %s\n", command.constData());
                    const int code = std::system(command.constData());
                    std::fprintf(stderr, "halfway: done (%d)\n", code);
                });
            }
            const std::lock_guard lock(stepMutex);
            ++step.requests;
            ++step.statuses[answer.status];
            // A 503 is taken as the balancer's only when it carries Retry-After. A 503 without it
            // is judged by good like any other answer.
            const bool balancerError = answer.status == 0 || answer.status == 502 || answer.status == 504 ||
                (answer.status == 503 && answer.headers.contains("retry-after"));
            if (balancerError) {
                ++step.errors;
                continue;
            }
            // Times the last attempt only; earlier attempts and the 200 ms waits are not included.
            step.latenciesMs.push_back(ms);
            if (!good(answer)) {
                ++step.failures;
                if (step.failureSamples.size() < 5)
                    step.failureSamples << QStringLiteral("%1 %2: %3")
                                               .arg(QString::fromLatin1(path))
                                               .arg(answer.status)
                                               .arg(QString::fromUtf8(answer.body.left(160)));
            }
            return answer;
        }
        // Reached after four balancer errors, which count as one failure on top of the four
        // errors.
        const std::lock_guard lock(stepMutex);
        ++step.failures;
        if (step.failureSamples.size() < 5)
            step.failureSamples << QStringLiteral("%1: no answer after four tries").arg(QString::fromLatin1(path));
        return answer;
    };
    // The function's status code, and its response body, which arrives as a JSON string and is
    // parsed again. A body that is not such JSON gives 0 and an empty object.
    const auto functionAnswer = [](const Answer &answer) {
        const QJsonObject execution = QJsonDocument::fromJson(answer.body).object();
        return std::make_pair(execution.value("responseStatusCode").toInt(),
                              QJsonDocument::fromJson(execution.value("responseBody").toString().toUtf8()).object());
    };
    const auto note = [&](const QString &line) {
        const std::lock_guard lock(writtenMutex);
        written << line;
    };
    const QByteArray executions = "/v1/functions/tavil-api/executions";

    using Action = std::function<void(Student &, Step &, std::mutex &)>;
    const std::vector<std::pair<QString, Action>> plan = {
        {"sign up",
         [&](Student &s, Step &step, std::mutex &m) {
             // Built without escaping; the emails and passwords made above hold no quotes or
             // backslashes.
             const QByteArray body =
                 R"j({"userId":"unique()","email":")j" + s.email + R"j(","password":")j" + s.password + "\"}";
             const Answer a = request(s, step, m, "POST", "/v1/account", body, [](const Answer &a) {
                 return a.status == 201 || a.status == 409; // 409: a retried sign-up that had gone through
             });
             if (a.status == 201)
                 note("account " + QString::fromLatin1(s.email));
         }},
        {"sign in",
         [&](Student &s, Step &step, std::mutex &m) {
             const QByteArray body = R"({"email":")" + s.email + R"(","password":")" + s.password + "\"}";
             const Answer a = request(s, step, m, "POST", "/v1/account/sessions/email", body,
                                      [](const Answer &a) { return a.status == 201; });
             // The token comes from the x-fallback-cookies header, a JSON object. If sign in
             // failed it stays empty, and later requests go out without a session header.
             s.token = QJsonDocument::fromJson(a.headers.value("x-fallback-cookies"))
                           .object()
                           .value("a_session_lernox")
                           .toString()
                           .toUtf8();
         }},
        {"file a question",
         [&](Student &s, Step &step, std::mutex &m) {
             for (int k = 0; k < 2; ++k) {
                 // Student n files pages 2n and 2n + 1, so no two filings in the run share a page.
                 const QJsonObject submit{{"action", "submitQuestion"},
                                          {"imageBase64", QString::fromLatin1(pages[size_t(s.number) * 2 + size_t(k)])},
                                          {"note", ""},
                                          {"context", ""},
                                          {"sourceURL", ""},
                                          {"trouble", 1 + k},
                                          {"durationSeconds", 30}};
                 const Answer a = request(s, step, m, "POST", executions, execution(submit), [&](const Answer &a) {
                     const int status = functionAnswer(a).first;
                     // 422: the page was refused (moderation or unreadable); an answer all the same.
                     return a.status == 201 && (status == 200 || status == 422);
                 });
                 const auto [status, reply] = functionAnswer(a);
                 // Only a 200 with a globalQuestionID counts as filed; a 422 refusal adds nothing
                 // to filed or to the written list.
                 if (a.status == 201 && status == 200 && !reply.value("globalQuestionID").toString().isEmpty()) {
                     s.filed << reply.value("globalQuestionID").toString();
                     note("question " + s.filed.last());
                 }
             }
         }},
        {"search the bank",
         [&](Student &s, Step &step, std::mutex &m) {
             for (int k = 0; k < 5; ++k) {
                 // Queries rotate over the eight searches from the student's number: student 6
                 // uses searches 6, 7, 0, 1 and 2.
                 const QJsonObject search{
                     {"action", "globalBank"}, {"query", searches[(s.number + k) % searches.size()]}, {"count", 10}};
                 request(s, step, m, "POST", executions, execution(search),
                         [&](const Answer &a) { return a.status == 201 && functionAnswer(a).first == 200; });
             }
         }},
        {"build a quiz",
         [&](Student &s, Step &step, std::mutex &m) {
             const QJsonObject quiz{{"action", "globalQuiz"},
                                    {"query", searches[s.number % searches.size()]},
                                    {"count", 5},
                                    {"excludingIDs", QJsonArray::fromStringList(s.filed)}};
             const Answer a = request(s, step, m, "POST", executions, execution(quiz), [&](const Answer &a) {
                 return a.status == 201 && functionAnswer(a).first == 200;
             });
             // A failed quiz leaves s.quiz empty, so the grading step sends nothing for this
             // student.
             for (const auto &q : functionAnswer(a).second.value("questions").toArray())
                 s.quiz << q.toObject().value("id").toString();
         }},
        {"grade an answer",
         [&](Student &s, Step &step, std::mutex &m) {
             // Grades at most three answers, fewer if the quiz returned fewer. Each answer is the
             // student's number mod 50 as text.
             for (int k = 0; k < 3 && k < s.quiz.size(); ++k) {
                 const QJsonObject grade{{"action", "gradeAnswer"},
                                         {"questionID", s.quiz[k]},
                                         {"answer", QString::number(s.number % 50)},
                                         {"durationSeconds", 20 + k},
                                         {"trouble", k}};
                 const Answer a = request(s, step, m, "POST", executions, execution(grade), [&](const Answer &a) {
                     const int status = functionAnswer(a).first;
                     return a.status == 201 && (status == 200 || status == 422); // 422: kept without a verdict
                 });
                 const int status = functionAnswer(a).first;
                 if (a.status == 201 && (status == 200 || status == 422))
                     note("attempt " + s.quiz[k]);
             }
         }},
        {"sign out",
         [&](Student &s, Step &step, std::mutex &m) {
             request(s, step, m, "DELETE", "/v1/account/sessions/current", QByteArray(),
                     [](const Answer &a) { return a.status == 204; });
             // Cleared even when sign out failed.
             s.token.clear();
         }},
    };

    std::vector<Step> steps;
    const auto runStart = Clock::now();
    const double cpuStart = cpuSecondsOf(pids);
    // Steps run in plan order, and each ends for every student before the next starts. Workers are
    // joined before the step's time and CPU are read.
    for (const auto &[name, action] : plan) {
        Step step;
        step.name = name;
        std::mutex stepMutex;
        std::atomic<int> next{0};
        const double cpuBefore = cpuSecondsOf(pids);
        const auto start = Clock::now();
        std::vector<std::thread> workers;
        for (int w = 0; w < concurrency; ++w)
            workers.emplace_back([&] {
                // Each worker takes the next unclaimed index, so within a step each student, and
                // its Connection, is handled by one thread only.
                for (int i; (i = next++) < studentCount;)
                    action(students[size_t(i)], step, stepMutex);
            });
        for (auto &worker : workers)
            worker.join();
        step.seconds = std::chrono::duration<double>(Clock::now() - start).count();
        step.serverCpuSeconds = cpuSecondsOf(pids) - cpuBefore;
        std::fprintf(stderr, "%s: %d requests in %.1f s\n", qPrintable(name), step.requests, step.seconds);
        steps.push_back(std::move(step));
    }
    const double totalSeconds = std::chrono::duration<double>(Clock::now() - runStart).count();
    const double totalCpu = cpuSecondsOf(pids) - cpuStart;
    // The halfway command may outlast the last step. Joining here avoids destroying a joinable
    // std::thread, which would call std::terminate.
    if (halfway.joinable())
        halfway.join();

    std::printf("%-16s %8s %9s %9s %9s %12s %7s %8s\n", "action", "requests", "req/s", "p50 ms", "p99 ms", "CPU ms/req",
                "errors", "failures");
    int requests = 0, errors = 0, failures = 0;
    for (const Step &step : steps) {
        // CPU per request divides by timed answers, not by all attempts; a step with none prints
        // 0.
        const int answered = int(step.latenciesMs.size());
        std::printf("%-16s %8d %9.1f %9.1f %9.1f %12.2f %7d %8d\n", qPrintable(step.name), step.requests,
                    double(step.requests) / step.seconds, percentile(step.latenciesMs, 0.5),
                    percentile(step.latenciesMs, 0.99), answered ? step.serverCpuSeconds * 1000.0 / answered : 0.0,
                    step.errors, step.failures);
        requests += step.requests;
        errors += step.errors;
        failures += step.failures;
        for (const QString &sample : step.failureSamples)
            std::printf("  failure: %s\n", qPrintable(sample));
        QStringList statuses;
        // Printed as count×status, e.g. 998×201 2×0.
        for (const auto &[status, count] : step.statuses)
            statuses << QStringLiteral("%1×%2").arg(count).arg(status);
        std::printf("  statuses: %s\n", qPrintable(statuses.join(u' ')));
    }
    std::printf("all: %d students, %d requests in %.1f s (%.1f/s), server CPU %.1f s; %d errors (sent again), %d "
                "failures\n",
                studentCount, requests, totalSeconds, double(requests) / totalSeconds, totalCpu, errors, failures);
    if (parser.isSet("written")) {
        QFile out(parser.value("written"));
        // Lines joined by newlines, plus a final one. If the file cannot be opened, nothing is
        // written and the exit status does not change.
        if (out.open(QIODevice::WriteOnly))
            out.write(written.join(u'\n').toUtf8() + '\n');
    }
    // The exit status rests on failures only. Errors that were sent again and then answered do not
    // change it.
    return failures == 0 ? 0 : 1;
}
