// Cloud client figures: round trips per second of a small execution (the whole path:
// request JSON, execution envelope, HTTP over one kept-alive loopback connection, strict
// decoding), and the cost of decoding the larger replies on their own.
#include "cloud/AppwriteService.h"
#include "cloud/CloudDecoding.h"
#include "core/Base64.h"
#include "net/HttpClient.h"
#include "net/HttpServer.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

namespace {

// Appwrite's execution answer around a fixed reply of the function.
QCoro::Task<net::HttpResponse> executionAnswer(net::ServerRequest request)
{
    // Built once, since the variable is static. responseBody is a string that holds JSON, so the
    // function's reply sits as text inside the execution envelope and has to be decoded a second
    // time.
    static const QByteArray body =
        QJsonDocument(QJsonObject{{"$id", "e1"},
                                  {"status", "completed"},
                                  {"responseStatusCode", 200},
                                  {"responseBody", R"({"correct":true,"feedback":"Right: x = 2."})"},
                                  {"responseHeaders", QJsonArray()},
                                  {"logs", ""},
                                  {"errors", ""},
                                  {"duration", 0.001}})
            .toJson(QJsonDocument::Compact);
    net::HttpResponse response;
    response.status = 201;
    response.headers = {{"Content-Type", "application/json"}};
    response.body = body;
    co_return response;
}

// Drives a coroutine to completion from ordinary code. The inner runner stores the result and
// quits a local event loop.
template<typename T>
T run(QCoro::Task<T> task)
{
    QEventLoop loop;
    std::optional<T> result;
    auto runner = [](QCoro::Task<T> t, std::optional<T> *out, QEventLoop *l) -> QCoro::Task<> {
        *out = co_await std::move(t);
        l->quit();
    };
    runner(std::move(task), &result, &loop);
    // If the task finished synchronously, the runner's quit has already happened before exec.
    // Entering exec then would block forever, so the loop only runs when no result exists yet.
    if (!result)
        loop.exec();
    // Only the runner holds the loop pointer, so when exec returns the result has been set.
    return std::move(*result);
}

void BM_ExecutionRoundTrip(benchmark::State &state)
{
    net::HttpServer server(executionAnswer);
    // Port 0 lets the system pick a free port, which serverPort() reports for the service URL.
    server.listen(QHostAddress::LocalHost, 0);
    // The temporary directory holds the session file "s" and is removed when the benchmark
    // function returns.
    QTemporaryDir dir;
    // Shared so the connection count can be read from the client after the loop.
    auto client = std::make_shared<net::HttpClient>();
    AppwriteService service(QUrl(QStringLiteral("http://127.0.0.1:%1/v1").arg(server.serverPort())), "lernox",
                            "tavil-api", client, std::make_shared<FileSessionStore>(dir.filePath("s")));
    QCoreApplication::processEvents(); // the (empty) session restore
    for (auto _ : state) {
        const AnswerGrade grade = run(service.gradeAnswer("g1", "x = 2", 12.5, 1));
        benchmark::DoNotOptimize(grade.correct);
    }
    // kIsRate divides the iteration count by elapsed time; with UseRealTime that is wall-clock
    // time, which includes the server's share.
    state.counters["roundTrips/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    // Counts every connection the client opened over all iterations. A value of 1 means a single
    // kept-alive connection carried every round trip.
    state.counters["connections"] = client->connectionsOpened();
}
BENCHMARK(BM_ExecutionRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Produces count question objects that differ only in their id ("q0", "q1", …), wrapped under
// "questions".
QByteArray bankReply(int count)
{
    QJsonArray questions;
    for (int i = 0; i < count; ++i)
        questions.append(QJsonObject{{"id", QStringLiteral("q%1").arg(i)},
                                     {"question", "Solve 3x + 4 = 19 for x, then check."},
                                     {"topic", "Algebra"},
                                     {"subtopic", "Linear equations"},
                                     {"difficulty", 2},
                                     {"tags", QJsonArray{"equations", "linear"}},
                                     {"score", 0.8123},
                                     {"communityDifficulty", 3},
                                     {"totalAttempts", 120},
                                     {"successRate", 0.61},
                                     {"averageSeconds", 48.2}});
    return QJsonDocument(QJsonObject{{"questions", questions}}).toJson(QJsonDocument::Compact);
}

void BM_DecodeBank40(benchmark::State &state)
{
    const QByteArray json = bankReply(40);
    for (auto _ : state)
        benchmark::DoNotOptimize(CloudDecoding::decode<GlobalQuizResponse>(json));
    // Reporting bytes lets the benchmark print decode throughput, so bank sizes other than 40 can
    // be compared.
    state.SetBytesProcessed(state.iterations() * json.size());
}
BENCHMARK(BM_DecodeBank40);

void BM_DecodeSubmission1024(benchmark::State &state)
{
    QJsonArray vector;
    // i % 97 runs 0..96, so each value lies between -0.5 and about 0.49, giving a realistic
    // 1024-number embedding instead of integers.
    for (int i = 0; i < 1024; ++i)
        vector.append(double(i % 97) / 97.0 - 0.5);
    const QByteArray json = QJsonDocument(QJsonObject{{"question", "Q"},
                                                      {"topic", "T"},
                                                      {"subtopic", "S"},
                                                      {"difficulty", 3},
                                                      {"tags", QJsonArray{"a"}},
                                                      {"embedding", vector},
                                                      {"globalQuestionID", "g"},
                                                      {"alreadyInBank", false}})
                                .toJson(QJsonDocument::Compact);
    for (auto _ : state)
        benchmark::DoNotOptimize(CloudDecoding::decode<QuestionSubmission>(json));
    state.SetBytesProcessed(state.iterations() * json.size());
}
BENCHMARK(BM_DecodeSubmission1024);

void BM_StrictBase64Image(benchmark::State &state)
{
    // 512 KiB of varying bytes. Its Base64 text is 4 × ceil(524288 / 3) = 699052 characters, and
    // that text size is what throughput is measured against.
    QByteArray image(512 * 1024, '\0');
    for (qsizetype i = 0; i < image.size(); ++i)
        image[i] = char(i * 131 % 251);
    const QByteArray text = image.toBase64();
    for (auto _ : state)
        benchmark::DoNotOptimize(strictBase64Decode(text));
    state.SetBytesProcessed(state.iterations() * text.size());
}
BENCHMARK(BM_StrictBase64Image);

} // namespace
