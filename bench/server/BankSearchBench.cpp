// Bank search over 100,000 questions of 384 dimensions, against a plain dot-product
// loop over the same matrix. Goal: search within 2x of the plain loop.
#include "server/BankIndex.h"

#include <QRandomGenerator>
#include <benchmark/benchmark.h>
#include <cmath>

namespace {

constexpr int rows = 100'000;
constexpr int dimension = 384;

QList<float> randomUnitVector(QRandomGenerator &random)
{
    QList<float> v(dimension);
    double norm = 0;
    for (auto &x : v) {
        x = float(random.generateDouble() * 2 - 1);
        norm += double(x) * x;
    }
    for (auto &x : v)
        x = float(x / std::sqrt(norm));
    return v;
}

struct Bank {
    cloud::BankIndex index{dimension};
    QList<float> query;
    Bank()
    {
        QRandomGenerator random(7);
        for (int r = 0; r < rows; ++r)
            index.add(QString::number(r), QString(), randomUnitVector(random), r + 1);
        query = randomUnitVector(random);
    }
};

Bank &bank()
{
    static Bank instance;
    return instance;
}

void PlainDotProductLoop(benchmark::State &state)
{
    Bank &b = bank();
    std::vector<float> scores(rows);
    const float *query = b.query.constData();
    for (auto _ : state) {
        for (int r = 0; r < rows; ++r) {
            const float *row = b.index.row(r);
            float dot = 0;
            for (int i = 0; i < dimension; ++i)
                dot += query[i] * row[i];
            scores[size_t(r)] = dot;
        }
        benchmark::DoNotOptimize(scores.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * rows);
}
BENCHMARK(PlainDotProductLoop)->Unit(benchmark::kMillisecond);

void BankSearchTop(benchmark::State &state)
{
    Bank &b = bank();
    const QSet<QString> excluded = {QStringLiteral("5"), QStringLiteral("77"), QStringLiteral("90000")};
    for (auto _ : state) {
        auto hits = b.index.nearest(b.query, int(state.range(0)), excluded);
        benchmark::DoNotOptimize(hits.data());
    }
    state.SetItemsProcessed(state.iterations() * rows);
}
BENCHMARK(BankSearchTop)->Arg(40)->Arg(400)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
