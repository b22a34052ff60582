// Bank search over 100,000 questions of 384 dimensions, against a plain dot-product
// loop over the same matrix. Goal: search within 2x of the plain loop.
// Then the word overlap that reorders a shortlist of 256 real bank questions, with the
// shared word tokens against splitting the same texts one UTF-16 unit at a time.
#include "core/WordTokens.h"
#include "server/bank/BankIndex.h"
#include "server/bank/SearchWords.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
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
    std::vector<float> matrix; // the same rows for the plain loop
    QList<float> query;
    Bank()
    {
        QRandomGenerator random(7);
        index.setCrossover(0); // the exact scan at any size: that is what is measured here
        matrix.reserve(size_t(rows) * dimension);
        for (int r = 0; r < rows; ++r) {
            const QList<float> v = randomUnitVector(random);
            index.add(QString::number(r), QString(), v, r + 1);
            matrix.insert(matrix.end(), v.cbegin(), v.cend());
        }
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
            const float *row = b.matrix.data() + size_t(r) * dimension;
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

const QString shortlistQuery =
    QStringLiteral("Area under the curve of \U0001D465\u00b2 between the lines x = 0 and x = 2");

const QList<QString> &shortlist()
{
    static const QList<QString> texts = [] {
        QList<QString> out;
        QFile file(QStringLiteral(LERNOX_SEED_FILE));
        if (!file.open(QIODevice::ReadOnly))
            qFatal("cannot read %s", LERNOX_SEED_FILE);
        while (out.size() < 256 && !file.atEnd())
            out << QJsonDocument::fromJson(file.readLine()).object().value(QStringLiteral("question")).toString();
        return out;
    }();
    return texts;
}

// The straightforward way: one QChar at a time, lower-cased as it is appended.
QStringList perCodeUnitWords(const QString &text)
{
    QStringList words;
    QString current;
    for (const QChar c : text) {
        if (c.isLetterOrNumber()) {
            current += c.toLower();
        } else if (!current.isEmpty()) {
            words << current;
            current.clear();
        }
    }
    if (!current.isEmpty())
        words << current;
    return words;
}

// Word overlap of the query with every shortlisted text, words split by `split`.
template<typename Split>
void shortlistOverlap(benchmark::State &state, Split split)
{
    const QList<QString> &texts = shortlist();
    for (auto _ : state) {
        const QStringList queryList = split(shortlistQuery);
        const QSet<QString> query(queryList.cbegin(), queryList.cend());
        double total = 0;
        for (const QString &text : texts) {
            const QStringList words = split(text);
            const QSet<QString> present(words.cbegin(), words.cend());
            int shared = 0;
            for (const auto &word : query)
                shared += present.contains(word) ? 1 : 0;
            total += double(shared) / double(query.size());
        }
        benchmark::DoNotOptimize(total);
    }
    state.SetItemsProcessed(state.iterations() * texts.size());
}

void PerCodeUnitWordOverlap(benchmark::State &state)
{
    shortlistOverlap(state, perCodeUnitWords);
}
BENCHMARK(PerCodeUnitWordOverlap)->Unit(benchmark::kMicrosecond);

void WordTokensOverlap(benchmark::State &state)
{
    shortlistOverlap(state, wordTokens);
}
BENCHMARK(WordTokensOverlap)->Unit(benchmark::kMicrosecond);

// What the search runs: the same with function words dropped.
void SearchWordOverlap(benchmark::State &state)
{
    const QList<QString> &texts = shortlist();
    for (auto _ : state) {
        const QStringList queryList = cloud::searchWords(shortlistQuery);
        const QSet<QString> query(queryList.cbegin(), queryList.cend());
        double total = 0;
        for (const QString &text : texts)
            total += cloud::wordOverlap(query, text);
        benchmark::DoNotOptimize(total);
    }
    state.SetItemsProcessed(state.iterations() * texts.size());
}
BENCHMARK(SearchWordOverlap)->Unit(benchmark::kMicrosecond);

// The same word shares from words prepared when each question was added to the index
// (with the exact cosine of the 256 rows, which the line above does not even include).
void PreparedWordShare(benchmark::State &state)
{
    const QList<QString> &texts = shortlist();
    cloud::BankIndex index(dimension);
    QRandomGenerator random(11);
    for (qsizetype i = 0; i < texts.size(); ++i)
        index.add(QString::number(i), texts[i], randomUnitVector(random), i + 1);
    const QList<float> vector = randomUnitVector(random);
    for (auto _ : state) {
        const QStringList queryList = cloud::searchWords(shortlistQuery);
        const QSet<QString> query(queryList.cbegin(), queryList.cend());
        const auto hits = index.nearest(vector, int(texts.size()), {}, query);
        benchmark::DoNotOptimize(hits.data());
    }
    state.SetItemsProcessed(state.iterations() * texts.size());
}
BENCHMARK(PreparedWordShare)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
