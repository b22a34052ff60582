// Store benchmarks: opening a large store versus reading every image once,
// and saving one captured question. Peak memory is reset before each phase
// (clear_refs) so every figure is that phase's own.
//
//   LERNOX_BENCH_DIR        where the large store is built (kept between runs)
//   LERNOX_BENCH_QUESTIONS  default 10000;  LERNOX_BENCH_ATTEMPTS default 50000
//   LERNOX_BENCH_IMAGE_KB   default 200
//   LERNOX_BENCH_COLD=1     drop the page cache before every iteration (needs root), as after a reboot
#include "store/StudyStore.h"
#include "support/StudyStoreGenerator.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <unistd.h>

namespace {

void resetPeakMemory()
{
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    if (f.open(QIODevice::WriteOnly))
        f.write("5");
}

double peakMemoryMiB()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    return 0;
}

// A cold start: nothing of the store in the page cache.
void dropCachesIfAsked()
{
    if (qEnvironmentVariableIntValue("LERNOX_BENCH_COLD") != 1)
        return;
    ::sync();
    QFile f(QStringLiteral("/proc/sys/vm/drop_caches"));
    if (f.open(QIODevice::WriteOnly))
        f.write("3");
}

QString largeStore()
{
    return sharedBenchStore();
}

void BM_OpenLargeStore(benchmark::State &state)
{
    const QString path = largeStore();
    double peak = 0;
    for (auto _ : state) {
        state.PauseTiming();
        dropCachesIfAsked();
        state.ResumeTiming();
        resetPeakMemory();
        auto store = StudyStore::open(path);
        benchmark::DoNotOptimize(store->questionCount());
        peak = std::max(peak, peakMemoryMiB());
    }
    state.counters["peak_MiB"] = peak;
}
BENCHMARK(BM_OpenLargeStore)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_ReadEveryImageOnce(benchmark::State &state)
{
    const QString path = largeStore();
    auto store = StudyStore::open(path);
    const auto questions = store->questions();
    double peak = 0;
    qint64 bytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        dropCachesIfAsked();
        state.ResumeTiming();
        resetPeakMemory();
        bytes = 0;
        for (QuestionRecord *q : questions)
            bytes += q->imageData().value_or(QByteArray()).size();
        peak = std::max(peak, peakMemoryMiB());
    }
    state.counters["peak_MiB"] = peak;
    state.counters["image_MiB"] = double(bytes) / (1024.0 * 1024.0);
}
BENCHMARK(BM_ReadEveryImageOnce)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_InsertAndSaveCapture1MB(benchmark::State &state)
{
    QTemporaryDir dir;
    auto store = StudyStore::open(dir.path());
    QByteArray image(1024 * 1024, Qt::Uninitialized);
    QRandomGenerator rng(2);
    for (auto _ : state) {
        state.PauseTiming();
        rng.fillRange(reinterpret_cast<quint32 *>(image.data()), image.size() / 4);
        auto *q = new QuestionRecord(image, "note", 1, 42, "", "", "");
        q->setEmbedding(QList<double>(384, 0.25));
        state.ResumeTiming();
        store->insert(q);
        store->save();
    }
}
BENCHMARK(BM_InsertAndSaveCapture1MB)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->Iterations(20)
    ->ReportAggregatesOnly(true);

} // namespace
