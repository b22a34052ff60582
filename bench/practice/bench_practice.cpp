// Practice engine benchmarks: ranking 10,000 questions against 100,000 attempts
// with 384-dimension embeddings, grouped (the engine) versus the per-question
// scan (ReferenceRanking.h), the embedding decode cache cold and warm, and the
// statistics over the same data.
//
//   LERNOX_BENCH_QUESTIONS  default 10000;  LERNOX_BENCH_ATTEMPTS default 100000
//   LERNOX_BENCH_DIMENSIONS default 384
#include "practice/PracticeStatistics.h"
#include "practice/QuizEngine.h"
#include "ReferenceRanking.h"
#include "StudyDataGenerator.h"

#include <benchmark/benchmark.h>

#include <QEventLoop>

namespace {

// Reads an integer environment variable. An unset or non-numeric value gives the fallback, while a
// value that is set to 0 is returned as 0.
int envInt(const char *name, int fallback)
{
    bool ok = false;
    const int v = qEnvironmentVariableIntValue(name, &ok);
    return ok ? v : fallback;
}

const QString kRequest = QStringLiteral("Slow algebra questions with quadratic equation");
constexpr int kCount = 20;

StudyData &data()
{
    // Built once, on the first call, with the fixed seed 42, so every benchmark and every run
    // ranks the same data. It is kept for the whole process.
    static StudyData *d = [] {
        auto *made = new StudyData;
        generateStudyData(*made, envInt("LERNOX_BENCH_QUESTIONS", 10000), envInt("LERNOX_BENCH_ATTEMPTS", 100000),
                          envInt("LERNOX_BENCH_DIMENSIONS", 384), 42);
        return made;
    }();
    return *d;
}

// Answers at once: the figures are the engine's own work, not a network's.
class InstantCloud : public PracticeCloud {
public:
    // Returned for every embedding request whatever the text, so each ranking compares all
    // questions against one fixed query vector.
    QList<double> vector;
    QCoro::Task<QList<double>> embedding(QString, QString) override { co_return vector; }
    // The remaining calls return default-constructed values at once.
    QCoro::Task<QList<GlobalBankQuestion>> globalQuiz(QString, int, QStringList) override { co_return {}; }
    QCoro::Task<QByteArray> globalQuestionImage(QString) override { co_return {}; }
    QCoro::Task<AnswerGrade> gradeAnswer(QString, QString, double, int) override { co_return {}; }
};

InstantCloud &cloud()
{
    // Uses seed 7 and the same dimension setting as the questions, so the query vector has the
    // length of the full-size stored embeddings.
    static InstantCloud c = [] {
        InstantCloud made;
        std::mt19937 rng(7);
        made.vector = randomVector(rng, envInt("LERNOX_BENCH_DIMENSIONS", 384));
        return made;
    }();
    return c;
}

QList<QuizCandidate> runCandidates()
{
    QList<QuizCandidate> result;
    bool done = false;
    // The lambda captures result and done by reference. The clock lambda always returns
    // data().now, so the recency term is the same in every iteration.
    auto task = [&]() -> QCoro::Task<> {
        result = co_await QuizEngine::candidates(&cloud(), kRequest, data().questions, data().attempts, kCount,
                                                 [] { return data().now; });
        done = true;
    }();
    // If the coroutine has already finished, no event loop is made; otherwise events are processed
    // until it sets done.
    if (!done) {
        QEventLoop loop;
        while (!done)
            loop.processEvents(QEventLoop::WaitForMoreEvents);
    }
    return result;
}

// Sets each question's embedding bytes to none and then back to the same bytes.
// BM_CandidatesColdDecodeCache runs this with timing paused, before each ranking.
void dropDecodedEmbeddings()
{
    for (QuestionRecord *q : std::as_const(data().questions)) {
        const auto bytes = q->embeddingData();
        q->setEmbeddingData(std::nullopt);
        q->setEmbeddingData(bytes);
    }
}

void setCounters(benchmark::State &state)
{
    // Reports the sizes actually generated, which follow the environment settings rather than the
    // defaults.
    state.counters["questions"] = double(data().questions.size());
    state.counters["attempts"] = double(data().attempts.size());
}

void BM_LocalCandidates(benchmark::State &state)
{
    // Calling data() before the loop keeps the one-off generation out of the measured time.
    data();
    for (auto _ : state)
        benchmark::DoNotOptimize(QuizEngine::localCandidates(kRequest, data().questions, data().attempts, kCount));
    setCounters(state);
}

void BM_LocalCandidatesReferenceScan(benchmark::State &state)
{
    data();
    for (auto _ : state)
        benchmark::DoNotOptimize(
            ReferenceRanking::localCandidates(kRequest, data().questions, data().attempts, kCount));
    setCounters(state);
}

void BM_Candidates(benchmark::State &state)
{
    runCandidates(); // decoded embeddings cached from here on
    for (auto _ : state)
        benchmark::DoNotOptimize(runCandidates());
    setCounters(state);
}

// Every stored embedding decoded again from its JSON text, as without the cache.
void BM_CandidatesColdDecodeCache(benchmark::State &state)
{
    data();
    for (auto _ : state) {
        // Only the ranking is timed; resetting every question's bytes is left out of the figure.
        state.PauseTiming();
        dropDecodedEmbeddings();
        state.ResumeTiming();
        benchmark::DoNotOptimize(runCandidates());
    }
    setCounters(state);
}

void BM_CandidatesReferenceScan(benchmark::State &state)
{
    data();
    for (auto _ : state)
        benchmark::DoNotOptimize(ReferenceRanking::candidates(cloud().vector, data().now, kRequest, data().questions,
                                                              data().attempts, kCount));
    setCounters(state);
}

void BM_TopicStats(benchmark::State &state)
{
    data();
    for (auto _ : state)
        benchmark::DoNotOptimize(PracticeStatistics::topicStats(data().questions, data().attempts));
    setCounters(state);
}

void BM_AttemptPoints(benchmark::State &state)
{
    data();
    for (auto _ : state)
        benchmark::DoNotOptimize(PracticeStatistics::attemptPoints(data().questions, data().attempts));
    setCounters(state);
}

} // namespace

BENCHMARK(BM_LocalCandidates)->Unit(benchmark::kMillisecond);
// The two reference scans run a fixed two iterations instead of letting the library choose the
// count.
BENCHMARK(BM_LocalCandidatesReferenceScan)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_Candidates)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CandidatesColdDecodeCache)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CandidatesReferenceScan)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_TopicStats)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AttemptPoints)->Unit(benchmark::kMillisecond);
