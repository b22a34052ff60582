// Time and memory of one "submitQuestion" analysis of a 1200x400 question image,
// and of its parts. Run with OMP_THREAD_LIMIT=1 (scripts/bench_engines.sh sets it):
//   engines_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
#include "engines/Engines.h"
#include "engines/OcrReader.h"

#include <QBuffer>
#include <QFile>
#include <QFont>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <benchmark/benchmark.h>
#include <sys/resource.h>

namespace {

// The same text is drawn into the image and passed straight to the text benchmarks, so the OCR
// path and the text path analyse one question.
const QString questionText = QStringLiteral(
    "A rectangular garden is 12 m long and 7.5 m wide. A path 1.5 m wide runs around the outside of the garden. "
    "What is the area of the path in square metres? Give your answer to the nearest whole number.");

QByteArray questionPng()
{
    // The image is rendered and PNG-encoded once per process, on first call, and every benchmark
    // reuses those bytes.
    static const QByteArray png = [] {
        QImage image(1200, 400, QImage::Format_RGB32);
        image.fill(Qt::white);
        QPainter painter(&image);
        // 30-pixel text wrapped into a 1120×320 box with 40-pixel margins. If DejaVu Sans is
        // missing, Qt substitutes another font, which changes the OCR input.
        QFont font(QStringLiteral("DejaVu Sans"));
        font.setPixelSize(30);
        painter.setFont(font);
        painter.setPen(Qt::black);
        painter.drawText(QRect(40, 40, 1120, 320), Qt::TextWordWrap, questionText);
        painter.end();
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        return bytes;
    }();
    return png;
}

const engines::EngineSet &engineSet()
{
    // Created on the first call and shared by every later benchmark, so later benchmarks do not
    // pay for building the engines again.
    static const engines::EngineSet set = engines::createDefaultEngines();
    return set;
}

double peakRssMiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // On Linux ru_maxrss is in KiB, so dividing by 1024 gives MiB. It is the process's high-water
    // mark, so it also reflects memory used by benchmarks that ran earlier.
    return double(usage.ru_maxrss) / 1024.0;
}

void BM_FullAnalysis(benchmark::State &state)
{
    const QByteArray png = questionPng();
    engines::AnalysisInput input;
    input.trouble = 2;
    input.durationSeconds = 140;
    for (auto _ : state) {
        // Decoding happens inside the loop, so the full analysis time includes PNG decoding;
        // BM_DecodePng measures that part alone.
        input.image = QImage::fromData(png, "PNG");
        benchmark::DoNotOptimize(engineSet().analyzer->analyze(input));
    }
    state.counters["peak_rss_MiB"] = peakRssMiB();
}
BENCHMARK(BM_FullAnalysis)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DecodePng(benchmark::State &state)
{
    const QByteArray png = questionPng();
    for (auto _ : state)
        benchmark::DoNotOptimize(QImage::fromData(png, "PNG"));
}
BENCHMARK(BM_DecodePng)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OcrOnly(benchmark::State &state)
{
    // Decoded once outside the loop, so only the OCR reader is timed.
    const QImage image = QImage::fromData(questionPng(), "PNG");
    engines::OcrReader reader;
    for (auto _ : state)
        benchmark::DoNotOptimize(reader.read(image));
}
BENCHMARK(BM_OcrOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

// Everything after OCR: cleanup is in the full run; here moderation, classification,
// embedding and the solver on the text.
void BM_AnalyzeText(benchmark::State &state)
{
    engines::AnalysisInput input;
    for (auto _ : state)
        benchmark::DoNotOptimize(engineSet().analyzer->analyzeText(questionText, input));
}
BENCHMARK(BM_AnalyzeText)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_EmbedQuery(benchmark::State &state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(engineSet().embedder->embed(QStringLiteral("slow algebra questions"), "search_query"));
}
BENCHMARK(BM_EmbedQuery)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_GradeAnswer(benchmark::State &state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(
            engineSet().grader->grade(QString(), QStringLiteral("\\frac{\\sqrt{2}}{2}"), QStringLiteral("1/sqrt(2)")));
}
BENCHMARK(BM_GradeAnswer)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The text analysis of every development question (the engines' share of seeding).
void BM_AnalyzeDevelopmentSet(benchmark::State &state)
{
    // LERNOX_SOURCE_DIR must expand to a string literal, because it is joined to the relative path
    // by literal concatenation.
    QFile file(QStringLiteral(LERNOX_SOURCE_DIR "/data/questions-dev.jsonl"));
    if (!file.open(QIODevice::ReadOnly)) {
        state.SkipWithError("data/questions-dev.jsonl missing");
        return;
    }
    QStringList questions;
    while (!file.atEnd())
        questions << QJsonDocument::fromJson(file.readLine()).object().value("question").toString();
    engines::AnalysisInput input;
    for (auto _ : state)
        for (const QString &q : questions)
            benchmark::DoNotOptimize(engineSet().analyzer->analyzeText(q, input));
    state.counters["questions"] = double(questions.size());
}
// One iteration already runs the whole set, so a single timed pass is enough.
BENCHMARK(BM_AnalyzeDevelopmentSet)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

} // namespace

int main(int argc, char **argv)
{
    engines::ensureSingleThreadedOcr(argc, argv);
    // The offscreen platform lets QGuiApplication start without a display; a platform already set
    // in the environment is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // A QGuiApplication must exist before QFont and QPainter render text into the question image.
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
