// The shared bank at scale: the index (inverted lists of product-quantised codes, a long
// shortlist re-ranked exactly) beside the exact fp32 scan over the same bank, in one run. Prints every figure:
// search p50/p99 of both and their ratio, recall@40 against the exact result, memory,
// filing time, start-up from the saved file, the crossover and a sweep of probes and
// shortlist lengths.
//
// The benchmark bank: every real question text in data/ (dev and training questions)
// embedded with the shipped embedder, then synthetic rows up to --rows, each a real
// question's vector plus a share of another real vector of the same topic plus a little
// noise (drawn from a pool of normal values, which keeps a million rows to seconds),
// normalised (so rows cluster the way real questions do, by topic and by shared
// words). Synthetic rows carry the words of the question they were drawn from.
// Queries: the dev questions' own texts and training texts embedded as queries, and
// questions written for this benchmark that no data file holds.
//
// With --library-build the inverted file is also built by the library's own code alone, as
// the index did before it trained and encoded with its own nearest-centre search, and the two
// are compared: build time, then searches and filings turn about. --phases times the
// library's build step by step.
//
// Usage: bench_server_bank [--rows N] [--queries N] [--scan-queries N] [--crossover]
//                          [--alternatives ROWS] [--file PATH] [--probes N] [--shortlist ROWS]
//                          [--library-build] [--phases]
#include "server/bank/BankIndex.h"
#include "server/function/CloudEngines.h"
#include "server/bank/SearchWords.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <faiss/IndexFlat.h>
#include <faiss/IndexHNSW.h>
#include <faiss/IndexIVFPQ.h>
#include <faiss/IndexScalarQuantizer.h>
#include <hnswlib/hnswlib.h>
#include <random>
#include <time.h>

namespace {

// The depth of every top-k in this file: the exact truth, the index searches, recall@40 and the
// shortlist re-rank all keep 40.
constexpr int topK = 40;
using Clock = std::chrono::steady_clock;

// Wall-clock milliseconds on the steady clock, which does not go backwards when the system time is
// set.
double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// This thread's CPU time: on a machine shared with other work, wall time also counts the
// time the thread waited for a core.
double cpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    // Converts seconds and nanoseconds to milliseconds. The difference between two calls gives the
    // CPU time of the code that ran between them.
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

struct Question {
    QString text;
    QString topic;
};

// Reads one JSON object per line, taking at most 1 MiB of a line per read. Any line whose question
// field is not a string is skipped, including blank or malformed lines. A missing topic becomes an
// empty string, and a file that cannot be opened stops the program.
QList<Question> readQuestions(const QString &path)
{
    QList<Question> out;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("cannot read %s", qPrintable(path));
    while (!file.atEnd()) {
        const QByteArray line = file.readLine(1 << 20);
        const QJsonObject o = QJsonDocument::fromJson(line).object();
        if (!o.value("question").isString())
            continue;
        out << Question{o.value("question").toString(), o.value("topic").toString()};
    }
    return out;
}

// Questions no data file holds, for a check on queries nobody here has seen.
const QStringList unseenQueries = {
    "A train leaves at 3pm travelling 80 km per hour; how far has it gone by 5:30pm?",
    "Factor the expression x^2 - 9x + 20 completely.",
    "What is the probability of rolling two dice and getting a sum of 9?",
    "Find the volume of a cone with radius 4 cm and height 9 cm.",
    "Simplify the fraction 84/126 to lowest terms.",
    "How many ways can 5 books be arranged on a shelf if two must stay together?",
    "Solve the system 2x + y = 7 and x - y = 2.",
    "What is the remainder when 2^50 is divided by 7?",
    "Find the derivative of sin(x) times e^x.",
    "A rectangle has perimeter 30 and area 56. What are its side lengths?",
    "Compute the sum of the first 40 odd numbers.",
    "What is the greatest common divisor of 462 and 1071?",
    "Convert 0.375 to a fraction and to a percent.",
    "The angles of a triangle are in the ratio 2:3:4. Find the largest angle.",
    "Evaluate the integral of 3x^2 from 1 to 4.",
    "If f(x) = 2x + 5 and g(x) = x^2, what is f(g(3))?",
    "How many positive divisors does 360 have?",
    "A shirt costs $40 after a 20% discount. What was the original price?",
    "Find the distance between the points (2, -3) and (8, 5).",
    "What is the median of 12, 7, 19, 3, 15 and 10?",
    "Write 1260 as a product of prime factors.",
    "Solve |2x - 5| = 9 for x.",
    "Find the 10th term of the arithmetic sequence 4, 11, 18, ...",
    "What is the area of a regular hexagon with side length 6?",
    "How many diagonals does a convex decagon have?",
    "Solve the inequality 3x - 7 > 2x + 4.",
    "Find the slope of the line through (1, 2) and (5, 14).",
    "What is log base 2 of 64 plus log base 3 of 81?",
    "Expand (2x - 3)^3.",
    "A circle has circumference 18 pi. What is its area?",
    "What is the least common multiple of 18, 24 and 30?",
    "In how many ways can a committee of 3 be chosen from 10 people?",
    "Find the vertex of the parabola y = x^2 - 6x + 5.",
    "Simplify the square root of 72.",
    "What is 15% of 240 plus 40% of 85?",
    "Find all real roots of x^3 - 6x^2 + 11x - 6.",
    "How many seconds are there in a week?",
    "What is the units digit of 7^2026?",
    "Find the mean of the first ten prime numbers.",
    "Two complementary angles differ by 24 degrees. Find both.",
};

// Rows are stored row-major, dimension floats each. The first realRows rows are embedded questions
// in the order of the list given, and the rest are synthetic. texts and topics line up with matrix
// rows by index.
struct Bank {
    int dimension = 0;
    std::vector<float> matrix; // the fp32 matrix the exact scan reads
    std::vector<QString> texts;
    std::vector<QString> topics;
    qsizetype realRows = 0;
};

// Scales to unit length, summing in double precision. An all-zero vector stays zero instead of
// being divided by zero. Example: (3, 4) has length 5 and becomes (0.6, 0.8).
void normalise(float *v, int n)
{
    double s = 0;
    for (int i = 0; i < n; ++i)
        s += double(v[i]) * v[i];
    const float f = s > 0 ? float(1.0 / std::sqrt(s)) : 0.0f;
    for (int i = 0; i < n; ++i)
        v[i] *= f;
}

// Embeds the real questions into the first rows as documents. Each further row is built from a
// random real row a and a random real row b of a's topic, which may be a itself. This needs at
// least one real question whenever rows exceeds the real count, because a is drawn modulo
// realRows.
Bank makeBank(const cloud::CloudEngines &engines, const QList<Question> &real, qsizetype rows)
{
    Bank bank;
    bank.dimension = engines.embedder->dimension();
    const int d = bank.dimension;
    bank.matrix.resize(size_t(rows) * size_t(d));
    bank.texts.resize(size_t(rows));
    bank.topics.resize(size_t(rows));
    // When rows is below the number of real questions, only the first rows questions are embedded.
    bank.realRows = std::min<qsizetype>(rows, real.size());
    QHash<QString, std::vector<qsizetype>> byTopic;
    for (qsizetype r = 0; r < bank.realRows; ++r) {
        // The embedder must return dimension() values, since they are copied straight into row r.
        const QList<float> v = engines.embedder->embed(real[r].text, QStringLiteral("search_document"));
        std::copy(v.cbegin(), v.cend(), bank.matrix.begin() + r * d);
        bank.texts[size_t(r)] = real[r].text;
        bank.topics[size_t(r)] = real[r].topic;
        byTopic[real[r].topic].push_back(r);
    }
    std::mt19937_64 random(2026);
    std::normal_distribution<float> noise(0.0f, 1.0f);
    std::uniform_real_distribution<float> share(0.2f, 0.8f);
    // Each row's noise is a window of this pool at a random place: drawing 384 normal
    // values a row would take most of the bank's making at a million rows.
    std::vector<float> pool(size_t(1) << 20);
    for (auto &x : pool)
        x = noise(random);
    for (qsizetype r = bank.realRows; r < rows; ++r) {
        const qsizetype a = qsizetype(random() % quint64(bank.realRows));
        // byTopic indexes real rows only, and a is itself a real row, so sameTopic always holds at
        // least a and is never empty.
        const auto &sameTopic = byTopic[bank.topics[size_t(a)]];
        const qsizetype b = sameTopic[random() % sameTopic.size()];
        float *v = bank.matrix.data() + r * d;
        const float *va = bank.matrix.data() + a * d;
        const float *vb = bank.matrix.data() + b * d;
        // The partner's weight is drawn from [0.2, 0.8). The noise adds 0.03 times standard normal
        // values before the row is normalised.
        const float w = share(random);
        // The offset stays below pool.size() - d, so the window of d values always lies inside the
        // pool.
        const float *n = pool.data() + random() % (pool.size() - size_t(d));
        for (int i = 0; i < d; ++i)
            v[i] = va[i] + w * vb[i] + 0.03f * n[i];
        normalise(v, d);
        // A synthetic row takes the text and topic of its source row a, so it carries the same
        // words.
        bank.texts[size_t(r)] = bank.texts[size_t(a)];
        bank.topics[size_t(r)] = bank.topics[size_t(a)];
    }
    return bank;
}

// Turns a row number into a 20-digit, zero-padded, lower-case hex id. The multiplier is odd, so
// multiplying modulo 2^64 and adding the constant is one-to-one, and distinct rows get distinct
// ids. r = 0 gives the added constant alone, padded to 20 digits.
QString rowId(qsizetype r)
{
    return QStringLiteral("%1").arg(quint64(r) * 2654435761ull + 0x65a1b2c3d4ull, 20, 16, QLatin1Char('0'));
}

struct Timing {
    double p50 = 0, p99 = 0, mean = 0;
};

// Takes the samples by value and sorts the copy. p50 is the element at size/2, which for an even
// count is the upper of the two middle values. p99 is at ceil(0.99 n) - 1, clamped to the last
// element, so 1,500 samples give index 1,484, and a single sample gives index 0 for both. No
// samples gives all zeros.
Timing timing(std::vector<double> ms)
{
    Timing t;
    if (ms.empty())
        return t;
    std::sort(ms.begin(), ms.end());
    t.p50 = ms[ms.size() / 2];
    t.p99 = ms[std::min(ms.size() - 1, size_t(std::ceil(double(ms.size()) * 0.99)) - 1)];
    double sum = 0;
    for (double x : ms)
        sum += x;
    t.mean = sum / double(ms.size());
    return t;
}

// The share of the exact top 40 that found also holds: 38 of 40 gives 0.95. Each found row is
// looked up in truth, so a row found twice counts twice. An empty truth counts as full recall.
double recallAt(const std::vector<qsizetype> &found, const std::vector<faiss::Index::idx_t> &truth)
{
    int shared = 0;
    for (const auto row : found)
        shared += std::find(truth.begin(), truth.end(), faiss::Index::idx_t(row)) != truth.end();
    return truth.empty() ? 1.0 : double(shared) / double(truth.size());
}

// Reads the RssAnon line of the Linux process status file, whose figure is in kB, and returns 0
// when the file or the line is missing. mid(8) skips the eight characters of the RssAnon: label.
qint64 residentAnonKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("RssAnon:"))
            return line.mid(8).trimmed().split(' ').first().toLongLong();
    return 0;
}

double mib(qint64 bytes)
{
    return double(bytes) / (1024.0 * 1024.0);
}

// The exact top-k of many queries at once, by the library's blocked matrix product.
std::vector<std::vector<faiss::Index::idx_t>> exactTopK(const Bank &bank, const std::vector<float> &queries,
                                                        qsizetype count)
{
    // Ranks by inner product, the same measure the re-rank in alternatives computes with
    // dotProduct.
    faiss::IndexFlatIP flat(bank.dimension);
    flat.add(faiss::Index::idx_t(bank.matrix.size() / size_t(bank.dimension)), bank.matrix.data());
    std::vector<float> scores(size_t(count) * topK);
    std::vector<faiss::Index::idx_t> labels(size_t(count) * topK);
    // One call answers all count queries. The labels come back as count rows of topK each,
    // row-major, and are split into one list per query.
    flat.search(count, queries.data(), topK, scores.data(), labels.data());
    std::vector<std::vector<faiss::Index::idx_t>> out(static_cast<size_t>(count));
    for (qsizetype q = 0; q < count; ++q)
        out[size_t(q)].assign(labels.begin() + q * topK, labels.begin() + (q + 1) * topK);
    return out;
}

QList<float> queryVector(const std::vector<float> &queries, qsizetype q, int d)
{
    // Copies the q-th query out of the flat buffer, which holds d floats per query.
    return QList<float>(queries.begin() + q * d, queries.begin() + (q + 1) * d);
}

// Alternatives over the first `rows` rows: build time, p50 per query, recall@40, bytes a row.
void alternatives(const Bank &bank, const std::vector<float> &queries, qsizetype queryCount, qsizetype rows)
{
    const int d = bank.dimension;
    // At most 300 queries are used. The truth here is the exact top 40 of the first rows rows
    // only, not of the whole bank.
    const qsizetype q = std::min<qsizetype>(queryCount, 300);
    Bank sub;
    sub.dimension = d;
    sub.matrix.assign(bank.matrix.begin(), bank.matrix.begin() + rows * d);
    const auto truth = exactTopK(sub, queries, q);
    std::printf("\nAlternatives over %lld rows, %lld queries (recall@40 after an exact re-rank of 400):\n",
                qint64(rows), qint64(q));
    std::printf("  %-34s %10s %10s %10s %12s\n", "index", "build s", "p50 ms", "recall@40", "bytes/row");
    // Times each query's shortlist search plus the exact re-rank of its rows, keeping the 40 best
    // by dot product. Recall is computed after the clock stops. Negative row numbers in the
    // shortlist are skipped before scoring.
    const auto rerankRecall = [&](auto &&searchOne, double *p50) {
        std::vector<double> ms;
        double recall = 0;
        for (qsizetype i = 0; i < q; ++i) {
            const float *x = queries.data() + i * d;
            const auto start = Clock::now();
            std::vector<qsizetype> shortlist = searchOne(x);
            std::vector<std::pair<float, qsizetype>> scored;
            for (const auto r : shortlist)
                if (r >= 0)
                    scored.push_back({cloud::dotProduct(x, sub.matrix.data() + r * d, d), r});
            // The limit min(topK, size) handles shortlists that yield fewer than 40 rows.
            std::partial_sort(scored.begin(), scored.begin() + std::min<qsizetype>(topK, scored.size()), scored.end(),
                              [](auto a, auto b) { return a.first > b.first; });
            scored.resize(std::min<size_t>(topK, scored.size()));
            ms.push_back(msSince(start));
            std::vector<qsizetype> found;
            for (const auto &s : scored)
                found.push_back(s.second);
            recall += recallAt(found, truth[size_t(i)]);
        }
        *p50 = timing(ms).p50;
        return recall / double(q);
    };
    // The build time covers training, if the index needs it, plus adding all rows. Training uses
    // at most the first 40,000 rows. setup runs afterwards, untimed, and sets the search width.
    const auto faissRow = [&](const char *name, faiss::Index &index, double bytesPerRow, auto &&setup) {
        const auto start = Clock::now();
        if (!index.is_trained) {
            const qsizetype sample = std::min<qsizetype>(rows, 40'000);
            index.train(sample, sub.matrix.data());
        }
        index.add(rows, sub.matrix.data());
        const double build = msSince(start) / 1000;
        setup();
        double p50 = 0;
        const double recall = rerankRecall(
            [&](const float *x) {
                // Each search asks for a shortlist of 400, the figure the table heading reports.
                std::vector<float> s(400);
                std::vector<faiss::Index::idx_t> l(400);
                index.search(1, x, 400, s.data(), l.data());
                return std::vector<qsizetype>(l.begin(), l.end());
            },
            &p50);
        // The bytes-a-row column is the caller's estimate, not a measurement.
        std::printf("  %-34s %10.1f %10.3f %10.3f %12.0f\n", name, build, p50, recall, bytesPerRow);
        std::fflush(stdout);
    };
    // Example: 100,000 rows give round(2 × 316.2) = 632 lists, and then max(16, 632 / 8) = 79
    // probes.
    const int lists = int(std::lround(2 * std::sqrt(double(rows)))); // as the bank index makes them
    {
        // The coarse quantiser is declared before the index that points at it, so it is destroyed
        // after that index.
        faiss::IndexFlatIP coarse(d);
        faiss::IndexIVFScalarQuantizer ivf(&coarse, d, size_t(lists), faiss::ScalarQuantizer::QT_8bit,
                                           faiss::METRIC_INNER_PRODUCT);
        ivf.cp.niter = 10;
        // The estimate is d bytes of 8-bit codes plus an 8-byte id.
        faissRow("faiss IVF, 8-bit codes", ivf, d + 8.0, [&] { ivf.nprobe = size_t(std::max(16, lists / 8)); });
    }
    {
        faiss::IndexFlatIP coarse(d);
        faiss::IndexIVFPQ ivf(&coarse, d, size_t(lists), 48, 8, faiss::METRIC_INNER_PRODUCT);
        ivf.cp.niter = 10;
        // The estimate is 48 one-byte sub-codes plus the id, against 24 in the next row.
        faissRow("faiss IVF, PQ 48x8 codes (chosen)", ivf, 48 + 8.0,
                 [&] { ivf.nprobe = size_t(std::max(16, lists / 8)); });
    }
    {
        faiss::IndexFlatIP coarse(d);
        faiss::IndexIVFPQ ivf(&coarse, d, size_t(lists), 24, 8, faiss::METRIC_INNER_PRODUCT);
        ivf.cp.niter = 10;
        faissRow("faiss IVF, PQ 24x8 codes", ivf, 24 + 8.0, [&] { ivf.nprobe = size_t(std::max(16, lists / 8)); });
    }
    {
        // The estimate is d code bytes, plus 16 × 2 links of 4 bytes on the bottom layer, plus the
        // id.
        faiss::IndexHNSWSQ hnsw(d, faiss::ScalarQuantizer::QT_8bit, 16, faiss::METRIC_INNER_PRODUCT);
        hnsw.hnsw.efConstruction = 40;
        faissRow("faiss HNSW M=16, 8-bit codes", hnsw, d + 16 * 2 * 4.0 + 8, [&] { hnsw.hnsw.efSearch = 400; });
    }
    {
        hnswlib::InnerProductSpace space(static_cast<size_t>(d));
        // Room for exactly rows points, with M of 16 and a construction breadth of 40, matching
        // the faiss HNSW row.
        hnswlib::HierarchicalNSW<float> graph(&space, size_t(rows), 16, 40);
        const auto start = Clock::now();
        // This is not a faiss index, so the build is timed here point by point, with labels equal
        // to row numbers.
        for (qsizetype r = 0; r < rows; ++r)
            graph.addPoint(sub.matrix.data() + r * d, hnswlib::labeltype(r));
        const double build = msSince(start) / 1000;
        graph.setEf(400);
        double p50 = 0;
        const double recall = rerankRecall(
            [&](const float *x) {
                auto found = graph.searchKnn(x, 400);
                std::vector<qsizetype> rowsFound;
                // The result queue is emptied in its own order. That order does not matter, since
                // rerankRecall re-scores every row.
                while (!found.empty()) {
                    rowsFound.push_back(qsizetype(found.top().second));
                    found.pop();
                }
                return rowsFound;
            },
            &p50);
        std::printf("  %-34s %10.1f %10.3f %10.3f %12.0f\n", "hnswlib M=16 (fp32 vectors)", build, p50, recall,
                    d * 4 + 16 * 2 * 4.0 + 8);
    }
}

// The library's build of the inverted file step by step, with the bank index's settings
// as they were before it encoded rows itself: where a first start's build time goes.
void libraryPhases(const Bank &bank, qsizetype rows)
{
    const int d = bank.dimension;
    // Lists are clamped to 16..8192; 1,000,000 rows give 2,000 lists.
    const int lists = std::clamp(int(std::lround(2 * std::sqrt(double(rows)))), 16, 8192);
    // The sample is at least 10,000 rows and 40 per list, but never more than rows: 2,000 lists
    // give 80,000 sample rows.
    const qsizetype sampleRows = std::min<qsizetype>(rows, std::max<qsizetype>(qsizetype(lists) * 40, 10'000));
    faiss::IndexFlatIP quantizer(d);
    faiss::IndexIVFPQ ivf(&quantizer, d, size_t(lists), 48, 8, faiss::METRIC_INNER_PRODUCT);
    ivf.cp.niter = 10;
    // Fixed seeds make both k-means runs repeat from run to run.
    ivf.cp.seed = 1234;
    ivf.pq.cp.niter = 15;
    ivf.pq.cp.seed = 1234;
    // Every rows / sampleRows-th row: the sample's make-up hardly matters to the time.
    std::vector<float> sample(size_t(sampleRows) * size_t(d));
    for (qsizetype i = 0; i < sampleRows; ++i)
        std::copy_n(bank.matrix.begin() + (i * rows / sampleRows) * d, d, sample.begin() + i * d);
    auto start = Clock::now();
    double cpu = cpuMs();
    // Prints the wall and thread CPU seconds since the previous lap, then restarts both clocks, so
    // each line covers one step only.
    const auto lap = [&](const char *what) {
        std::printf("  %-52s %8.1f s wall %8.1f s CPU of this thread\n", what, msSince(start) / 1000,
                    (cpuMs() - cpu) / 1000);
        std::fflush(stdout);
        start = Clock::now();
        cpu = cpuMs();
    };
    std::printf("\nThe library's build step by step (%d lists, %lld sample rows, %lld rows):\n", lists,
                qint64(sampleRows), qint64(rows));
    // Trains the coarse centres alone. This must come before the code books, which are trained on
    // residuals to those centres.
    ivf.train_q1(size_t(sampleRows), sample.data(), false, faiss::METRIC_INNER_PRODUCT);
    lap("coarse k-means (10 iterations)");
    ivf.train_residual(sampleRows, sample.data());
    // Set by hand, because the separate steps above do not go through train().
    ivf.is_trained = true;
    lap("code books (sample assigned, 48 k-means of 15)");
    std::vector<faiss::Index::idx_t> assigned(static_cast<size_t>(rows));
    // Assigns every row to its nearest centre up front, so add_core below only encodes and files.
    quantizer.assign(rows, bank.matrix.data(), assigned.data());
    lap("every row assigned to its list");
    ivf.add_core(rows, bank.matrix.data(), nullptr, assigned.data());
    lap("every row encoded and added");
}

// The exact scan as the index runs it below the crossover, against the index above it.
void crossover(const Bank &bank, const std::vector<float> &queries, qsizetype queryCount)
{
    const int d = bank.dimension;
    std::printf("\nCrossover (p50 ms per search for the top %d, %lld queries each):\n", topK,
                qint64(std::min<qsizetype>(queryCount, 200)));
    std::printf("  %10s %12s %12s %8s\n", "rows", "exact scan", "index", "ratio");
    const qsizetype total = qsizetype(bank.matrix.size() / size_t(d));
    // Sizes double from 2,500 to 80,000, and the loop stops at the first size larger than the
    // bank.
    for (const qsizetype rows : {2'500, 5'000, 10'000, 20'000, 40'000, 80'000}) {
        if (rows > total)
            break;
        // Both indexes hold the same rows and a crossover of 0 while rows go in. Only index is
        // then set to 1; exact keeps 0, the setting this file uses for the exact scan.
        cloud::BankIndex exact(d), index(d);
        exact.setCrossover(0);
        index.setCrossover(0);
        for (qsizetype r = 0; r < rows; ++r) {
            const QList<float> v(bank.matrix.begin() + r * d, bank.matrix.begin() + (r + 1) * d);
            // The last argument runs from 1 upward with the row.
            exact.add(rowId(r), QString(), v, r + 1);
            index.add(rowId(r), QString(), v, r + 1);
        }
        index.setCrossover(1);
        std::vector<double> exactMs, indexMs;
        // Each query goes to exact and then to index, so changes in machine load over the run fall
        // on both alike.
        for (qsizetype q = 0; q < std::min<qsizetype>(queryCount, 200); ++q) {
            const QList<float> v = queryVector(queries, q, d);
            auto start = Clock::now();
            benchmark::DoNotOptimize(exact.nearest(v, topK, {}));
            exactMs.push_back(msSince(start));
            start = Clock::now();
            benchmark::DoNotOptimize(index.nearest(v, topK, {}));
            indexMs.push_back(msSince(start));
        }
        const double e = timing(exactMs).p50, i = timing(indexMs).p50;
        // A ratio below 1 means the index answered faster than the exact scan at that size.
        std::printf("  %10lld %12.3f %12.3f %8.2f\n", qint64(rows), e, i, i / e);
        std::fflush(stdout);
    }
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments();
    // Returns the value after the flag, read as a 64-bit integer. A missing flag, or a flag given
    // as the last argument, gives the fallback; a value that is not a number reads as 0.
    const auto option = [&](const QString &name, qint64 fallback) {
        const qsizetype at = args.indexOf(name);
        return at >= 0 && at + 1 < args.size() ? args[at + 1].toLongLong() : fallback;
    };
    const qsizetype rows = option(QStringLiteral("--rows"), 1'000'000);
    const qsizetype wantedQueries = option(QStringLiteral("--queries"), 1'500);
    const qsizetype scanQueries = option(QStringLiteral("--scan-queries"), 100);
    const qsizetype alternativeRows = option(QStringLiteral("--alternatives"), 0);
    const bool runCrossover = args.contains(QStringLiteral("--crossover"));
    const bool runPhases = args.contains(QStringLiteral("--phases"));
    const bool runLibraryBuild = args.contains(QStringLiteral("--library-build"));
    // Removed with its contents when main returns. The default index file lives here, while a path
    // given with --file is kept.
    QTemporaryDir scratch;
    const qsizetype fileAt = args.indexOf(QStringLiteral("--file"));
    const QString file =
        fileAt >= 0 && fileAt + 1 < args.size() ? args[fileAt + 1] : scratch.filePath(QStringLiteral("bank.index"));

    const cloud::CloudEngines engines = cloud::CloudEngines::standard();
    const int d = engines.embedder->dimension();
    // Dev questions come first in real, and devCount marks where they end, so the first bank rows
    // and the first queries are dev questions.
    QList<Question> real = readQuestions(QStringLiteral(LERNOX_DATA_DIR "/questions-dev.jsonl"));
    const qsizetype devCount = real.size();
    real += readQuestions(QStringLiteral(LERNOX_DATA_DIR "/math-train.jsonl"));

    auto start = Clock::now();
    // With the default 1,000,000 rows, every real question is embedded and the rest of the rows
    // are synthetic.
    const Bank bank = makeBank(engines, real, rows);
    std::printf("Benchmark bank: %lld rows x %d (%lld real questions embedded, the rest drawn around them) "
                "made in %.1f s\n",
                qint64(rows), d, qint64(bank.realRows), msSince(start) / 1000);

    // Queries: dev questions, then training questions, as a student would type them; then unseen ones.
    std::vector<float> queries;
    std::vector<QString> queryTexts;
    // The seen queries are the first wantedQueries texts of real, dev questions first, and the
    // unseen ones follow. So for q below seenCount, query q has the text of bank row q whenever
    // that row is real.
    for (qsizetype i = 0; i < real.size() && qsizetype(queryTexts.size()) < wantedQueries; ++i)
        queryTexts.push_back(real[i].text);
    const qsizetype seenCount = qsizetype(queryTexts.size());
    for (const auto &text : unseenQueries)
        queryTexts.push_back(text);
    const qsizetype queryCount = qsizetype(queryTexts.size());
    for (const auto &text : queryTexts) {
        // Queries are embedded with the query task string and bank rows with the document one.
        const QList<float> v = engines.embedder->embed(text, QStringLiteral("search_query"));
        queries.insert(queries.end(), v.cbegin(), v.cend());
    }
    // The dev figure is min(devCount, seenCount), since fewer queries than dev questions may be
    // wanted.
    std::printf("Queries: %lld (%lld dev questions, %lld training questions, %lld written for this benchmark)\n",
                qint64(queryCount), qint64(std::min(devCount, seenCount)),
                qint64(std::max<qsizetype>(0, seenCount - devCount)), qint64(unseenQueries.size()));

    start = Clock::now();
    // The ground truth for every later recall figure: the exact top 40 of each query over the
    // whole bank.
    const auto truth = exactTopK(bank, queries, queryCount);
    std::printf("Exact top %d of every query (blocked matrix product): %.1f s\n", topK, msSince(start) / 1000);
    std::fflush(stdout);

    if (runCrossover)
        crossover(bank, queries, queryCount);
    if (runPhases)
        libraryPhases(bank, rows);
    // Alternatives never look past the bank's rows.
    if (alternativeRows > 0)
        alternatives(bank, queries, queryCount, std::min(alternativeRows, rows));

    // Build: rows in, then the inverted file once, then saved; with --library-build also as
    // the library alone builds it (the baseline), first, into a file beside it.
    const QString libraryFile = file + QStringLiteral(".library");
    // Rows go in with a crossover of 0. Setting the default crossover afterwards is what gets
    // timed as the inverted file's build, and then the index is saved. The lambda returns those
    // build seconds.
    const auto build = [&](bool library, const QString &path) {
        cloud::BankIndex building(d);
        building.setLibraryBuild(library);
        building.setCrossover(0);
        auto start = Clock::now();
        for (qsizetype r = 0; r < rows; ++r)
            building.add(rowId(r), bank.texts[size_t(r)],
                         QList<float>(bank.matrix.begin() + r * d, bank.matrix.begin() + (r + 1) * d), r + 1);
        const double addSeconds = msSince(start) / 1000;
        start = Clock::now();
        const double cpu = cpuMs();
        building.setCrossover(cloud::BankIndex::defaultCrossover);
        const double buildSeconds = msSince(start) / 1000, buildCpu = (cpuMs() - cpu) / 1000;
        start = Clock::now();
        // save here and load below pass the same second argument, 1.
        if (!building.save(path, 1))
            qFatal("cannot save %s", qPrintable(path));
        const double saveSeconds = msSince(start) / 1000;
        std::printf("\nBuild%s: rows and words in %.1f s, inverted file (trained on a sample) %.1f s (%.1f s CPU of "
                    "this thread), saved in %.1f s (%.0f MiB file)\n",
                    library ? " by the library alone" : "", addSeconds, buildSeconds, buildCpu, saveSeconds,
                    mib(QFileInfo(path).size()));
        std::fflush(stdout);
        return buildSeconds;
    };
    // The library's build runs first when asked for, and the ratio printed below is this build's
    // time over the library's.
    const double libraryBuildSeconds = runLibraryBuild ? build(true, libraryFile) : 0;
    const double buildSeconds = build(false, file);
    if (runLibraryBuild)
        std::printf("Inverted file built in %.3fx the library's time\n", buildSeconds / libraryBuildSeconds);

    // Start-up: the saved file checked and loaded, ready to search.
    const qint64 anonBase = residentAnonKiB();
    // Anonymous resident memory is read just before and just after load, so the growth printed
    // later, in KiB, comes from the load alone.
    cloud::BankIndex index(d);
    start = Clock::now();
    QString problem;
    // Any result other than Loaded::Yes stops the program with the reason load gave.
    if (index.load(file, 1, &problem) != cloud::BankIndex::Loaded::Yes)
        qFatal("cannot load %s: %s", qPrintable(file), qPrintable(problem));
    const double startupSeconds = msSince(start) / 1000;
    const qint64 anonLoaded = residentAnonKiB();

    // Probes and shortlist: recall and time over the first 500 queries, for choosing the defaults.
    std::printf("\nProbes (lists searched of %d) and shortlist (rows re-ranked) over %lld queries: p50 ms, "
                "recall@40\n",
                std::clamp(int(std::lround(2 * std::sqrt(double(rows)))), 16, 8192),
                qint64(std::min<qsizetype>(1000, seenCount)));
    struct Setting {
        int probes, shortlist;
    };
    // Each setting's probes and shortlist are set on the loaded index before its queries run. A
    // shortlist of 400 is tried with probes from 32 to 384, then shortlists of 200 and 800 at 128
    // and 256 probes.
    for (const Setting setting :
         {Setting{32, 400}, Setting{64, 400}, Setting{128, 400}, Setting{192, 400}, Setting{256, 400},
          Setting{384, 400}, Setting{128, 200}, Setting{256, 200}, Setting{128, 800}, Setting{256, 800}}) {
        const int probes = setting.probes;
        index.setProbes(probes);
        index.setShortlist(1, setting.shortlist);
        std::vector<double> ms, cpu;
        double recall = 0;
        // The sweep uses the first min(1,000, seenCount) queries, all of them seen ones.
        const qsizetype n = std::min<qsizetype>(1000, seenCount);
        for (qsizetype q = 0; q < n; ++q) {
            const QList<float> v = queryVector(queries, q, d);
            const auto t = Clock::now();
            const double c = cpuMs();
            // Each call is timed as both wall time and thread CPU time; recall is totalled outside
            // the timed section.
            const auto hits = index.nearest(v, topK, {});
            cpu.push_back(cpuMs() - c);
            ms.push_back(msSince(t));
            std::vector<qsizetype> found;
            for (const auto &h : hits)
                found.push_back(h.row);
            recall += recallAt(found, truth[size_t(q)]);
        }
        std::printf("  %3d probes, %4d rows: p50 %.3f ms (CPU %.3f ms), recall@40 %.4f\n", probes, setting.shortlist,
                    timing(ms).p50, timing(cpu).p50, recall / double(n));
        std::fflush(stdout);
    }
    // After the sweep, --probes and --shortlist set the values used below, and 0 is passed when a
    // flag is absent.
    index.setProbes(int(option(QStringLiteral("--probes"), 0)));
    index.setShortlist(0, int(option(QStringLiteral("--shortlist"), 0)));

    // The exact fp32 scan (the baseline) and the index, over the same bank, queries interleaved.
    cloud::BankIndex scan(d);
    scan.setCrossover(0);
    {
        // The scan reads the same full vectors: load the file again, exact.
        scan.load(file, 1);
        // Set again after load, so the scan uses a crossover of 0 however load leaves it.
        scan.setCrossover(0);
    }
    std::vector<double> scanMs, indexMs, scanCpu, indexCpu;
    double recallSeen = 0, recallUnseen = 0;
    double precisionExact = 0, precisionIndex = 0;
    qsizetype precisionQueries = 0;
    for (qsizetype q = 0; q < queryCount; ++q) {
        const QList<float> v = queryVector(queries, q, d);
        // The scan runs only for the first scanQueries queries and for every unseen one. Its
        // figures therefore cover fewer queries than the index's, which runs for every query.
        if (q < scanQueries || q >= seenCount) {
            const auto t = Clock::now();
            const double c = cpuMs();
            benchmark::DoNotOptimize(scan.nearest(v, topK, {}));
            scanCpu.push_back(cpuMs() - c);
            scanMs.push_back(msSince(t));
        }
        const auto t = Clock::now();
        const double c = cpuMs();
        const auto hits = index.nearest(v, topK, {});
        indexCpu.push_back(cpuMs() - c);
        indexMs.push_back(msSince(t));
        std::vector<qsizetype> found;
        for (const auto &h : hits)
            found.push_back(h.row);
        (q < seenCount ? recallSeen : recallUnseen) += recallAt(found, truth[size_t(q)]);
        // Same-topic precision@10 for the dev questions (skipping the question itself).
        if (q < std::min(devCount, seenCount)) {
            // Counts same-topic rows among the first 10 results other than row q, for the index
            // and for the exact truth alike. Seven same-topic rows out of 10 give 0.7, and a list
            // with no other rows adds 0.
            int sameIndex = 0, sameExact = 0, seenIndex = 0, seenExact = 0;
            for (const auto &h : hits)
                if (h.row != q && seenIndex < 10) {
                    sameIndex += bank.topics[size_t(h.row)] == real[q].topic;
                    ++seenIndex;
                }
            for (const auto r : truth[size_t(q)])
                if (r != q && seenExact < 10) {
                    sameExact += bank.topics[size_t(r)] == real[q].topic;
                    ++seenExact;
                }
            precisionIndex += seenIndex ? double(sameIndex) / seenIndex : 0;
            precisionExact += seenExact ? double(sameExact) / seenExact : 0;
            ++precisionQueries;
        }
    }
    // Each Timing sorts its own copy, so the sample lists stay in query order.
    const Timing s = timing(scanMs), i = timing(indexMs), sc = timing(scanCpu), ic = timing(indexCpu);
    std::printf("\nSearch for the top %d over %lld rows (probes %d, defaults unless set), wall time, then this "
                "thread's CPU time:\n",
                topK, qint64(rows), index.probes());
    std::printf("  exact fp32 scan (baseline): p50 %8.3f ms  p99 %8.3f ms | CPU p50 %8.3f ms  p99 %8.3f ms  "
                "(%zu queries)\n",
                s.p50, s.p99, sc.p50, sc.p99, scanMs.size());
    std::printf("  index:                      p50 %8.3f ms  p99 %8.3f ms | CPU p50 %8.3f ms  p99 %8.3f ms  "
                "(%zu queries)\n",
                i.p50, i.p99, ic.p50, ic.p99, indexMs.size());
    // Ratios below 1 mean the index is faster than the scan.
    std::printf("  ratio to the scan:          p50 %.4fx  p99 %.4fx | CPU p50 %.4fx  p99 %.4fx "
                "(goals: p50 <= 0.05, p99 <= 0.1)\n",
                i.p50 / s.p50, i.p99 / s.p99, ic.p50 / sc.p50, ic.p99 / sc.p99);
    // Seen and unseen recall are each averaged over their own count; the unseen count is the 40
    // written questions.
    std::printf("  recall@40 against the exact result: %.4f over %lld queries (goal >= 0.95); "
                "unseen questions: %.4f over %lld\n",
                recallSeen / double(seenCount), qint64(seenCount), recallUnseen / double(queryCount - seenCount),
                qint64(queryCount - seenCount));
    // max(1, ...) keeps the division defined when no dev question was queried.
    std::printf("  same-topic precision@10 of the dev questions: exact %.4f, index %.4f\n",
                precisionExact / double(std::max<qsizetype>(1, precisionQueries)),
                precisionIndex / double(std::max<qsizetype>(1, precisionQueries)));

    if (runLibraryBuild) {
        // The same searches and filings on the library-built index and on this one, turn about.
        cloud::BankIndex library(d);
        library.setLibraryBuild(true);
        if (library.load(libraryFile, 1, &problem) != cloud::BankIndex::Loaded::Yes)
            qFatal("cannot load %s: %s", qPrintable(libraryFile), qPrintable(problem));
        cloud::BankIndex ours(d);
        ours.load(file, 1);
        std::vector<double> ms[2], cpu[2], fileCpu[2];
        double recall[2] = {0, 0};
        for (qsizetype q = 0; q < queryCount; ++q) {
            const QList<float> v = queryVector(queries, q, d);
            for (int turn = 0; turn < 2; ++turn) {
                // For even q the library index searches first and for odd q this one does, so
                // neither always goes first.
                const int which = (q + turn) % 2;
                const auto t = Clock::now();
                const double c = cpuMs();
                const auto hits = (which ? ours : library).nearest(v, topK, {});
                cpu[which].push_back(cpuMs() - c);
                ms[which].push_back(msSince(t));
                std::vector<qsizetype> found;
                for (const auto &h : hits)
                    found.push_back(h.row);
                // Recall counts seen queries only, and is divided by seenCount below.
                if (q < seenCount)
                    recall[which] += recallAt(found, truth[size_t(q)]);
            }
        }
        // Seed 5 is the same as in the filing loop at the end, so both loops file the same source
        // rows under ids rows + f.
        std::mt19937_64 random(5);
        for (int f = 0; f < 1000; ++f) {
            const qsizetype from = qsizetype(random() % quint64(bank.realRows));
            const QList<float> v(bank.matrix.begin() + from * d, bank.matrix.begin() + (from + 1) * d);
            for (int turn = 0; turn < 2; ++turn) {
                // Turns alternate the same way as the searches: even f goes to the library index
                // first.
                const int which = (f + turn) % 2;
                const double c = cpuMs();
                (which ? ours : library).add(rowId(rows + f), bank.texts[size_t(from)], v, rows + f + 1);
                fileCpu[which].push_back(cpuMs() - c);
            }
        }
        std::printf("\nThe library-built index and this one, the same %lld searches and 1,000 filings turn about:\n",
                    qint64(queryCount));
        for (int which = 0; which < 2; ++which) {
            const Timing w = timing(ms[which]), c = timing(cpu[which]), fc = timing(fileCpu[which]);
            std::printf("  %-14s search p50 %7.3f ms  p99 %7.3f ms | CPU p50 %7.3f ms  p99 %7.3f ms; recall@40 %.4f; "
                        "filing CPU p50 %.3f ms  p99 %.3f ms\n",
                        which ? "this build:" : "library build:", w.p50, w.p99, c.p50, c.p99,
                        recall[which] / double(seenCount), fc.p50, fc.p99);
        }
        const Timing w0 = timing(ms[0]), w1 = timing(ms[1]), c0 = timing(cpu[0]), c1 = timing(cpu[1]);
        // Each ratio is this build's figure over the library's; below 1 means this build took
        // less.
        std::printf("  ratio:         search p50 %.3fx  p99 %.3fx | CPU p50 %.3fx  p99 %.3fx; filing CPU p50 %.3fx\n",
                    w1.p50 / w0.p50, w1.p99 / w0.p99, c1.p50 / c0.p50, c1.p99 / c0.p99,
                    timing(fileCpu[1]).p50 / timing(fileCpu[0]).p50);
    }

    // Example: 1,000,000 rows of 384 floats are 1,536,000,000 bytes, about 1,465 MiB.
    const qint64 matrixBytes = qint64(rows) * d * qint64(sizeof(float));
    const cloud::BankIndex::Memory m = index.memory();
    // The growth ratio turns KiB into bytes by multiplying by 1024 before dividing by the matrix
    // bytes.
    std::printf("\nMemory: fp32 matrix %.0f MiB; index codes and lists %.0f MiB = %.3fx of it (goal <= 0.35); "
                "words %.0f MiB, ids %.0f MiB; resident (anonymous) growth on loading %.0f MiB = %.3fx\n",
                mib(matrixBytes), mib(m.codes), double(m.codes) / double(matrixBytes), mib(m.words), mib(m.ids),
                double(anonLoaded - anonBase) / 1024.0, double(anonLoaded - anonBase) * 1024.0 / double(matrixBytes));
    std::printf("Start-up: the saved file checked and loaded, ready to search, in %.2f s (goal <= 10 s)\n",
                startupSeconds);

    // Filing: one new question into the loaded index, words included.
    std::vector<double> filing, filingCpu;
    // Ids continue past the last bank row, as rows + f, so every filing adds a new row; its vector
    // and words copy a random real row.
    std::mt19937_64 random(5);
    for (int f = 0; f < 1000; ++f) {
        const qsizetype from = qsizetype(random() % quint64(bank.realRows));
        QList<float> v(bank.matrix.begin() + from * d, bank.matrix.begin() + (from + 1) * d);
        const auto t = Clock::now();
        const double c = cpuMs();
        index.add(rowId(rows + f), bank.texts[size_t(from)], v, rows + f + 1);
        filingCpu.push_back(cpuMs() - c);
        filing.push_back(msSince(t));
    }
    const Timing fi = timing(filing), fc = timing(filingCpu);
    // Both lists hold 1,000 samples, so max_element always has an element to return.
    std::printf("Filing one question into the index of %lld: p50 %.3f ms, p99 %.3f ms, max %.3f ms; CPU p50 %.3f ms, "
                "p99 %.3f ms, max %.3f ms (goal <= 5 ms)\n",
                qint64(rows), fi.p50, fi.p99, *std::max_element(filing.begin(), filing.end()), fc.p50, fc.p99,
                *std::max_element(filingCpu.begin(), filingCpu.end()));
    return 0;
}
