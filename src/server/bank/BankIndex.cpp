#include "BankIndex.h"

#include "SearchWords.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QThread>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <faiss/IndexFlat.h>
#include <faiss/IndexIVFPQ.h>
#include <faiss/impl/FaissAssert.h>
#include <faiss/impl/io.h>
#include <faiss/index_io.h>
#include <fcntl.h>
#include <immintrin.h>
#include <limits>
#include <omp.h>
#include <random>
#include <sys/mman.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <xxhash.h>
#include <zlib.h>

namespace cloud {

namespace {

constexpr char fileMagic[8] = {'L', 'X', 'B', 'A', 'N', 'K', 'I', 'X'};
constexpr quint32 fileVersion = 3; // 2: product-quantised lists, a 64-bit sum of the payload; 3: cards
constexpr qint64 pageBytes = 4096;

// The file starts with this header; every section after it is covered by payloadSum
// (XXH3: checking a million rows' 1.5 GB must not cost the start-up its seconds, as a
// CRC32 did), the header itself by headerCrc.
struct FileHeader {
    char magic[8];
    quint32 version;
    quint32 dimension;
    quint64 rows;
    qint64 lastSequence;
    quint64 fingerprint;
    quint64 vectorsOffset; // rows * dimension floats, page-aligned so they can be mapped
    quint64 idsOffset;     // rows + 1 end offsets, then the id bytes
    quint64 idBytes;
    quint64 wordsOffset; // rows + 1 end offsets, then the word keys
    quint64 wordCount;
    quint64 cardsOffset; // rows + 1 end offsets, then the card bytes
    quint64 cardBytes;
    quint64 ivfOffset; // the inverted-file index as the library writes it, or nothing
    quint64 ivfBytes;
    quint64 fileBytes;
    quint64 payloadSum;
    quint32 reserved;
    quint32 headerCrc; // of everything above
};

quint64 idHash(const char *data, size_t size)
{
    quint64 h = 1469598103934665603ull;
    for (size_t i = 0; i < size; ++i) {
        h ^= quint8(data[i]);
        h *= 1099511628211ull;
    }
    return h;
}

quint32 headerSum(const FileHeader &header)
{
    return quint32(crc32_z(0, reinterpret_cast<const Bytef *>(&header), offsetof(FileHeader, headerCrc)));
}

// Twice sqrt(rows) lists: the coarse step stays a small part of a search, and each list
// holds rows close enough that a few dozen lists hold nearly all of a query's neighbours.
int listsFor(qsizetype rows)
{
    return std::clamp(int(std::lround(2 * std::sqrt(double(rows)))), 16, 8192);
}

// Lists searched per query: an eighth of them, at least 16 and at most 96. Recall is bounded
// by the lists searched far more than by the shortlist's length, and a large bank needs
// fewer of its lists: its rows sit denser around each question (bench_server_bank prints
// the sweep: at a million rows 64 of 2,000 lists found 0.995 of the exact top 40).
int defaultProbes(int lists)
{
    return std::min(lists, std::clamp(lists / 8, 16, 96));
}

// Rows re-ranked exactly for k results. The codes only order rows roughly (a byte per
// eight dimensions), so the shortlist is long; re-ranking a row costs one dot product.
constexpr int defaultShortlistFactor = 10;
constexpr int defaultShortlistMinimum = 400;

// Sub-vectors of the product quantiser: eight dimensions each where the length allows.
int subquantizersFor(int dimension)
{
    for (int m = std::max(1, dimension / 8); m > 1; --m)
        if (dimension % m == 0)
            return m;
    return 1;
}

bool readAt(int fd, void *into, quint64 bytes, quint64 offset)
{
    auto *out = static_cast<char *>(into);
    while (bytes > 0) {
        const ssize_t got = ::pread(fd, out, std::min<quint64>(bytes, 1u << 26), off_t(offset));
        if (got <= 0)
            return false;
        out += got;
        bytes -= quint64(got);
        offset += quint64(got);
    }
    return true;
}

} // namespace

// The saved file mapped read-only; the full vectors of saved rows are read from here.
struct BankIndex::Mapping {
    void *address = MAP_FAILED;
    size_t bytes = 0;
    ~Mapping()
    {
        if (address != MAP_FAILED)
            ::munmap(address, bytes);
    }
};

float dotProduct(const float *a, const float *b, int n)
{
    float s[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    int i = 0;
    for (; i + 8 <= n; i += 8)
        for (int j = 0; j < 8; ++j)
            s[j] += a[i + j] * b[i + j];
    float sum = ((s[0] + s[4]) + (s[1] + s[5])) + ((s[2] + s[6]) + (s[3] + s[7]));
    for (; i < n; ++i)
        sum += a[i] * b[i];
    return sum;
}

namespace {

// Four rows at a time: one row's sum is a chain of dependent additions, so a row alone
// leaves most of the core idle. Each row keeps dotProduct's eight lanes and order of
// summing, so every cosine is the same to the last bit.
__attribute__((target("avx2"))) float reduce(__m256 lanes)
{
    alignas(32) float s[8];
    _mm256_store_ps(s, lanes);
    return ((s[0] + s[4]) + (s[1] + s[5])) + ((s[2] + s[6]) + (s[3] + s[7]));
}

__attribute__((target("avx2"))) void dotProductsWide(const float *query, const float *rows, qsizetype count, int n,
                                                     float *out)
{
    const int wide = n / 8 * 8;
    qsizetype r = 0;
    for (; r + 4 <= count; r += 4) {
        const float *a = rows + size_t(r) * size_t(n);
        const float *b = a + n;
        const float *c = b + n;
        const float *d = c + n;
        __m256 sa = _mm256_setzero_ps(), sb = _mm256_setzero_ps(), sc = _mm256_setzero_ps(), sd = _mm256_setzero_ps();
        for (int i = 0; i < wide; i += 8) {
            const __m256 q = _mm256_loadu_ps(query + i);
            sa = _mm256_add_ps(sa, _mm256_mul_ps(q, _mm256_loadu_ps(a + i)));
            sb = _mm256_add_ps(sb, _mm256_mul_ps(q, _mm256_loadu_ps(b + i)));
            sc = _mm256_add_ps(sc, _mm256_mul_ps(q, _mm256_loadu_ps(c + i)));
            sd = _mm256_add_ps(sd, _mm256_mul_ps(q, _mm256_loadu_ps(d + i)));
        }
        float sums[4] = {reduce(sa), reduce(sb), reduce(sc), reduce(sd)};
        const float *rowsOf[4] = {a, b, c, d};
        for (int k = 0; k < 4; ++k) {
            for (int i = wide; i < n; ++i)
                sums[k] += query[i] * rowsOf[k][i];
            out[r + k] = sums[k];
        }
    }
    for (; r < count; ++r)
        out[r] = dotProduct(query, rows + size_t(r) * size_t(n), n);
}

} // namespace

void dotProducts(const float *query, const float *rows, qsizetype count, int n, float *out)
{
    static const bool wide = __builtin_cpu_supports("avx2");
    if (wide) {
        dotProductsWide(query, rows, count, n, out);
        return;
    }
    for (qsizetype r = 0; r < count; ++r)
        out[r] = dotProduct(query, rows + size_t(r) * size_t(n), n);
}

namespace {

// Centres regrouped for the kernel: eight at a time, each group dimension by dimension (the
// first float of its eight centres, then the second...), the last group filled up with
// centres of NaN, which are never nearer than anything.
std::vector<float> centresInGroups(const float *centres, int count)
{
    std::vector<float> groups(size_t((count + 7) / 8) * 64, std::numeric_limits<float>::quiet_NaN());
    for (int c = 0; c < count; ++c)
        for (int j = 0; j < 8; ++j)
            groups[size_t(c / 8) * 64 + size_t(j) * 8 + size_t(c % 8)] = centres[size_t(c) * 8 + size_t(j)];
    return groups;
}

// Eight centres per step. Each lane sums its squares in the library's order, a product then
// an addition (no fused step), so the distances and the choice are the library's.
__attribute__((target("avx2"))) void nearestOfEightWide(const float *points, qsizetype n, qsizetype stride,
                                                        const float *groups, int groupCount, std::int64_t *labels,
                                                        float *distances)
{
    const __m256i step = _mm256_set1_epi32(8);
    for (qsizetype p = 0; p < n; ++p) {
        const float *x = points + p * stride;
        __m256 xs[8];
        for (int j = 0; j < 8; ++j)
            xs[j] = _mm256_set1_ps(x[j]);
        __m256 best = _mm256_set1_ps(HUGE_VALF);
        __m256i bestAt = _mm256_setzero_si256();
        __m256i at = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
        for (int g = 0; g < groupCount; ++g) {
            const float *c = groups + size_t(g) * 64;
            __m256 diff = _mm256_sub_ps(xs[0], _mm256_loadu_ps(c));
            __m256 sum = _mm256_mul_ps(diff, diff);
            for (int j = 1; j < 8; ++j) {
                diff = _mm256_sub_ps(xs[j], _mm256_loadu_ps(c + 8 * j));
                sum = _mm256_add_ps(sum, _mm256_mul_ps(diff, diff));
            }
            const __m256 closer = _mm256_cmp_ps(sum, best, _CMP_LT_OQ);
            best = _mm256_blendv_ps(best, sum, closer);
            bestAt = _mm256_blendv_epi8(bestAt, at, _mm256_castps_si256(closer));
            at = _mm256_add_epi32(at, step);
        }
        alignas(32) float d[8];
        alignas(32) qint32 i[8];
        _mm256_store_ps(d, best);
        _mm256_store_si256(reinterpret_cast<__m256i *>(i), bestAt);
        int k = 0;
        for (int lane = 1; lane < 8; ++lane)
            if (d[lane] < d[k] || (d[lane] == d[k] && i[lane] < i[k]))
                k = lane;
        labels[p] = i[k];
        if (distances)
            distances[p] = d[k];
    }
}

bool wideKernel()
{
    static const bool wide = __builtin_cpu_supports("avx2");
    return wide;
}

// nearestOfEight with the centres already in groups when the wide kernel runs, so that
// many searches against the same centres regroup them once.
void nearestAmong(const float *points, qsizetype n, qsizetype stride, const float *centres, int count,
                  const std::vector<float> &groups, std::int64_t *labels, float *distances)
{
    if (wideKernel()) {
        nearestOfEightWide(points, n, stride, groups.data(), int(groups.size() / 64), labels, distances);
        return;
    }
    for (qsizetype p = 0; p < n; ++p) {
        const float *x = points + p * stride;
        float best = HUGE_VALF;
        std::int64_t bestAt = 0;
        for (int c = 0; c < count; ++c) {
            float sum = 0;
            for (int j = 0; j < 8; ++j) {
                const float diff = x[j] - centres[size_t(c) * 8 + size_t(j)];
                sum += diff * diff;
            }
            if (sum < best) {
                best = sum;
                bestAt = c;
            }
        }
        labels[p] = bestAt;
        if (distances)
            distances[p] = best;
    }
}

// This thread's OpenMP team size, for a scope.
class OpenMpThreads {
public:
    explicit OpenMpThreads(int threads) : m_before(omp_get_max_threads()) { omp_set_num_threads(threads); }
    ~OpenMpThreads() { omp_set_num_threads(m_before); }
    OpenMpThreads(const OpenMpThreads &) = delete;
    OpenMpThreads &operator=(const OpenMpThreads &) = delete;

private:
    int m_before;
};

// Runs work(first, last) over [0, n) split among the cores, on this thread and helpers: an
// inverted file is built before the first search or while searches wait for it, so the
// cores are free for it. Pieces of at least `least`.
template<typename Work>
void acrossCores(qsizetype n, qsizetype least, const Work &work)
{
    const qsizetype threads = std::clamp<qsizetype>(n / std::max<qsizetype>(1, least), 1, QThread::idealThreadCount());
    std::vector<std::thread> helpers;
    for (qsizetype t = 1; t < threads; ++t)
        helpers.emplace_back([&work, n, t, threads] { work(n * t / threads, n * (t + 1) / threads); });
    work(0, n / threads);
    for (auto &helper : helpers)
        helper.join();
}

// The nearest centre search of the code books' k-means. The library's own (a matrix product,
// then scalar loops: its build here has no vector kernels) took most of the build.
struct EightFloatCentres final : faiss::Index {
    std::vector<float> centres;
    EightFloatCentres() : faiss::Index(8, faiss::METRIC_L2) {}
    void add(idx_t n, const float *x) override
    {
        centres.insert(centres.end(), x, x + n * 8);
        ntotal += n;
    }
    void reset() override
    {
        centres.clear();
        ntotal = 0;
    }
    void search(idx_t n, const float *x, idx_t k, float *distances, idx_t *labels,
                const faiss::SearchParameters * = nullptr) const override
    {
        FAISS_THROW_IF_NOT(k == 1 && ntotal > 0);
        const std::vector<float> groups =
            wideKernel() ? centresInGroups(centres.data(), int(ntotal)) : std::vector<float>();
        acrossCores(n, 4096, [&](qsizetype first, qsizetype last) {
            nearestAmong(x + first * 8, last - first, 8, centres.data(), int(ntotal), groups, labels + first,
                         distances ? distances + first : nullptr);
        });
    }
};

// Files n rows into the inverted file, each into the given list, as rows ntotal on.
void fileIntoLists(faiss::IndexIVFPQ &ivf, const float *rows, qsizetype n, const std::int64_t *lists)
{
    const auto &pq = ivf.pq;
    const auto *centres = static_cast<const faiss::IndexFlat *>(ivf.quantizer)->get_xb();
    const size_t d = size_t(ivf.d);
    std::vector<uint8_t> codes(size_t(n) * pq.code_size);
    // A few hundred rows at a time: their residuals stay in the cache while each code book
    // (8 KiB) is matched against all of them.
    constexpr qsizetype chunk = 256;
    const bool ownCodes = pq.dsub == 8 && pq.ksub == 256;
    const qsizetype chunks = (n + chunk - 1) / chunk;
    std::vector<std::vector<float>> books(ownCodes ? pq.M : 0);
    if (wideKernel())
        for (size_t m = 0; m < books.size(); ++m)
            books[m] = centresInGroups(pq.get_centroids(m, 0), 256);
    // The library's encoder runs its own OpenMP loop: on this thread only.
    acrossCores(chunks, ownCodes ? 16 : chunks + 1, [&](qsizetype firstChunk, qsizetype lastChunk) {
        std::vector<float> residuals(size_t(std::min(n, chunk)) * d);
        std::vector<faiss::Index::idx_t> nearest(size_t(std::min(n, chunk)));
        for (qsizetype first = firstChunk * chunk; first < std::min(n, lastChunk * chunk); first += chunk) {
            const qsizetype count = std::min(chunk, n - first);
            for (qsizetype r = 0; r < count; ++r) {
                const float *x = rows + size_t(first + r) * d;
                const float *centre = centres + size_t(lists[first + r]) * d;
                float *residual = residuals.data() + size_t(r) * d;
                for (size_t i = 0; i < d; ++i)
                    residual[i] = x[i] - centre[i];
            }
            uint8_t *out = codes.data() + size_t(first) * pq.code_size;
            if (!ownCodes) {
                pq.compute_codes(residuals.data(), out, size_t(count));
                continue;
            }
            for (size_t m = 0; m < pq.M; ++m) {
                nearestAmong(residuals.data() + m * 8, count, qsizetype(d), pq.get_centroids(m, 0), 256, books[m],
                             nearest.data(), nullptr);
                for (qsizetype r = 0; r < count; ++r)
                    out[size_t(r) * pq.code_size + m] = uint8_t(nearest[size_t(r)]);
            }
        }
    });
    for (qsizetype r = 0; r < n; ++r)
        ivf.invlists->add_entry(size_t(lists[r]), ivf.ntotal + r, codes.data() + size_t(r) * pq.code_size);
    ivf.ntotal += n;
}

} // namespace

void nearestOfEight(const float *points, qsizetype n, qsizetype stride, const float *centres, int count,
                    std::int64_t *labels, float *distances)
{
    const std::vector<float> groups = wideKernel() ? centresInGroups(centres, count) : std::vector<float>();
    nearestAmong(points, n, stride, centres, count, groups, labels, distances);
}

quint64 wordKey(const QString &word)
{
    const QByteArray bytes = word.toUtf8();
    return idHash(bytes.constData(), size_t(bytes.size()));
}

BankIndex::BankIndex(int dimension)
{
    clear(dimension);
}

BankIndex::~BankIndex() = default;

std::shared_lock<std::shared_mutex> BankIndex::readLock() const
{
    {
        const std::lock_guard gate(m_gate);
    } // wait behind a filing that waits
    return std::shared_lock(m_lock);
}

bool BankIndex::approximate() const
{
    const auto lock = readLock();
    return m_ivf != nullptr;
}

void BankIndex::setCrossover(qsizetype rows)
{
    std::unique_lock gate(m_gate);
    std::unique_lock lock(m_lock);
    gate.unlock();
    m_crossover = rows;
    const qsizetype size = m_size.load(std::memory_order_relaxed);
    if (!m_ivf && wantsIndex(size))
        buildInvertedFile();
    else if (m_ivf && !wantsIndex(size))
        m_ivf.reset();
}

void BankIndex::setProbes(int probes)
{
    std::unique_lock gate(m_gate);
    std::unique_lock lock(m_lock);
    gate.unlock();
    m_probes = probes;
}

int BankIndex::probes() const
{
    const auto lock = readLock();
    if (m_probes > 0 || !m_ivf)
        return m_probes;
    return defaultProbes(int(m_ivf->nlist));
}

void BankIndex::setShortlist(int factor, int minimum)
{
    std::unique_lock gate(m_gate);
    std::unique_lock lock(m_lock);
    gate.unlock();
    m_shortlistFactor = factor;
    m_shortlistMinimum = minimum;
}

void BankIndex::setLibraryBuild(bool on)
{
    std::unique_lock gate(m_gate);
    std::unique_lock lock(m_lock);
    gate.unlock();
    m_libraryBuild = on;
}

void BankIndex::clear(int dimension)
{
    m_dimension = dimension;
    m_ivf.reset();
    m_mapping.reset();
    m_mappedRows = 0;
    m_vectors.clear();
    m_vectors.shrink_to_fit();
    m_idBytes.clear();
    m_idEnds.assign(1, 0);
    m_rowsByIdHash.clear();
    m_words.clear();
    m_wordEnds.assign(1, 0);
    m_cardEnds.assign(1, 0);
    m_cardBytes.clear();
    m_mappedCardBytes = 0;
    m_size.store(0, std::memory_order_release);
    m_lastSequence.store(0, std::memory_order_release);
}

void BankIndex::reset(int dimension)
{
    std::unique_lock gate(m_gate);
    std::unique_lock lock(m_lock);
    gate.unlock();
    clear(dimension);
}

const float *BankIndex::vector(qsizetype row) const
{
    if (row < m_mappedRows) {
        const auto *base = static_cast<const char *>(m_mapping->address);
        const auto *header = reinterpret_cast<const FileHeader *>(base);
        return reinterpret_cast<const float *>(base + header->vectorsOffset) + size_t(row) * size_t(m_dimension);
    }
    return m_vectors.data() + size_t(row - m_mappedRows) * size_t(m_dimension);
}

void BankIndex::add(const QString &id, const QString &text, const QList<float> &embedding, qint64 sequence,
                    QByteArrayView card)
{
    // Everything that can be worked out without the index is, before taking it.
    const QByteArray idUtf8 = id.toUtf8();
    std::vector<quint64> keys;
    for (const auto &word : searchWords(text))
        keys.push_back(wordKey(word));
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());

    std::unique_lock gate(m_gate);
    std::unique_lock lock(m_lock);
    gate.unlock();
    const qsizetype row = m_size.load(std::memory_order_relaxed);
    const size_t offset = m_vectors.size();
    m_vectors.resize(offset + size_t(m_dimension), 0.0f);
    if (embedding.size() == m_dimension)
        std::copy(embedding.cbegin(), embedding.cend(), m_vectors.begin() + qsizetype(offset));
    m_idBytes.append(idUtf8.constData(), size_t(idUtf8.size()));
    m_idEnds.push_back(m_idBytes.size());
    m_rowsByIdHash.emplace(idHash(idUtf8.constData(), size_t(idUtf8.size())), quint32(row));
    m_words.insert(m_words.end(), keys.begin(), keys.end());
    m_wordEnds.push_back(m_words.size());
    m_cardBytes.append(card.data(), size_t(card.size()));
    m_cardEnds.push_back(m_mappedCardBytes + m_cardBytes.size());
    m_size.store(row + 1, std::memory_order_release);
    m_lastSequence.store(std::max(m_lastSequence.load(std::memory_order_relaxed), sequence), std::memory_order_release);

    if (m_ivf && m_libraryBuild) {
        m_ivf->add(1, vector(row));
    } else if (m_ivf) {
        // The nearest list by our own dot product, as a search ranks them.
        const auto *centres = static_cast<const faiss::IndexFlat *>(m_ivf->quantizer)->get_xb();
        std::vector<float> cosines(m_ivf->nlist);
        dotProducts(vector(row), centres, qsizetype(m_ivf->nlist), m_dimension, cosines.data());
        const std::int64_t list = std::max_element(cosines.begin(), cosines.end()) - cosines.begin();
        fileIntoLists(*m_ivf, vector(row), 1, &list);
    } else if (wantsIndex(row + 1))
        buildInvertedFile();
}

const char *BankIndex::mappedCards() const
{
    const auto *base = static_cast<const char *>(m_mapping->address);
    const auto *header = reinterpret_cast<const FileHeader *>(base);
    return base + header->cardsOffset + (quint64(m_mappedRows) + 1) * sizeof(quint64);
}

bool BankIndex::wantsIndex(qsizetype rows) const
{
    return m_crossover > 0 && rows >= std::max(m_crossover, minimumIndexedRows) && m_dimension > 0;
}

void BankIndex::buildInvertedFile()
{
    const qsizetype rows = m_size.load(std::memory_order_relaxed);
    const int lists = listsFor(rows);
    auto *quantizer = new faiss::IndexFlatIP(m_dimension);
    auto ivf = std::make_unique<faiss::IndexIVFPQ>(
        quantizer, m_dimension, size_t(lists), size_t(subquantizersFor(m_dimension)), 8, faiss::METRIC_INNER_PRODUCT);
    ivf->own_fields = true;
    ivf->cp.niter = 10;
    ivf->cp.seed = 1234;
    ivf->pq.cp.niter = 15;
    ivf->pq.cp.seed = 1234;
    ivf->verbose = false;

    // Train on a sample: 40 rows a list places the centres well enough, the code books
    // want 10,000 residuals, and it keeps the training to seconds at a million rows.
    const qsizetype sampleRows = std::min<qsizetype>(rows, std::max<qsizetype>(qsizetype(lists) * 40, 10'000));
    std::vector<float> sample(size_t(sampleRows) * size_t(m_dimension));
    std::vector<qsizetype> picks(static_cast<size_t>(rows));
    for (qsizetype r = 0; r < rows; ++r)
        picks[size_t(r)] = r;
    std::mt19937_64 random(42);
    for (qsizetype i = 0; i < sampleRows; ++i) {
        std::swap(picks[size_t(i)], picks[size_t(i + qsizetype(random() % quint64(rows - i)))]);
        std::memcpy(sample.data() + size_t(i) * size_t(m_dimension), vector(picks[size_t(i)]),
                    sizeof(float) * size_t(m_dimension));
    }
    // One OpenMP thread for the library's loops around its matrix products: OpenBLAS spreads
    // those over the cores itself, and OpenMP threads spinning beside its threads made a build
    // twice as long (the server's OMP_THREAD_LIMIT=1 does the same for the whole process).
    const OpenMpThreads openMp(m_libraryBuild ? omp_get_max_threads() : 1);
    // The code books' k-means with our own nearest-centre search (most of the training).
    EightFloatCentres nearestCentre;
    if (ivf->pq.dsub == 8 && ivf->pq.ksub == 256 && !m_libraryBuild)
        ivf->pq.assign_index = &nearestCentre;
    ivf->train(sampleRows, sample.data());
    ivf->pq.assign_index = nullptr;
    sample = {};
    // Added in blocks, so the vectors of a mapped file are read once and in order.
    constexpr qsizetype block = 65'536;
    std::vector<float> buffer;
    std::vector<faiss::Index::idx_t> listOf;
    for (qsizetype first = 0; first < rows; first += block) {
        const qsizetype n = std::min(block, rows - first);
        buffer.resize(size_t(n) * size_t(m_dimension));
        for (qsizetype r = 0; r < n; ++r)
            std::memcpy(buffer.data() + size_t(r) * size_t(m_dimension), vector(first + r),
                        sizeof(float) * size_t(m_dimension));
        if (m_libraryBuild) {
            ivf->add(n, buffer.data());
            continue;
        }
        // Lists by the library's matrix product, codes by our own search.
        listOf.resize(size_t(n));
        ivf->quantizer->assign(n, buffer.data(), listOf.data());
        fileIntoLists(*ivf, buffer.data(), n, listOf.data());
    }
    m_ivf = std::move(ivf);
}

qsizetype BankIndex::rowOf(const QString &id) const
{
    const QByteArray utf8 = id.toUtf8();
    const auto [first, last] = m_rowsByIdHash.equal_range(idHash(utf8.constData(), size_t(utf8.size())));
    for (auto it = first; it != last; ++it) {
        const quint32 row = it->second;
        const quint64 begin = m_idEnds[row];
        if (m_idEnds[row + 1] - begin == quint64(utf8.size()) &&
            std::memcmp(m_idBytes.data() + begin, utf8.constData(), size_t(utf8.size())) == 0)
            return row;
    }
    return -1;
}

QString BankIndex::id(qsizetype row) const
{
    const auto lock = readLock();
    if (row < 0 || row >= m_size.load(std::memory_order_relaxed))
        return {};
    const quint64 begin = m_idEnds[size_t(row)];
    return QString::fromUtf8(m_idBytes.data() + begin, qsizetype(m_idEnds[size_t(row) + 1] - begin));
}

QByteArrayView BankIndex::card(qsizetype row) const
{
    const auto lock = readLock();
    if (row < 0 || row >= m_size.load(std::memory_order_relaxed))
        return {};
    const quint64 begin = m_cardEnds[size_t(row)];
    const auto bytes = qsizetype(m_cardEnds[size_t(row) + 1] - begin);
    if (row < m_mappedRows)
        return {mappedCards() + begin, bytes};
    return {m_cardBytes.data() + (begin - m_mappedCardBytes), bytes};
}

std::vector<BankIndex::Hit> BankIndex::nearest(const QList<float> &query, int k, const QSet<QString> &excluded,
                                               const QSet<QString> &queryWords) const
{
    std::vector<Hit> hits;
    std::vector<quint64> queryKeys;
    for (const auto &word : queryWords)
        queryKeys.push_back(wordKey(word));
    std::sort(queryKeys.begin(), queryKeys.end());
    queryKeys.erase(std::unique(queryKeys.begin(), queryKeys.end()), queryKeys.end());

    const auto lock = readLock();
    const qsizetype rows = m_size.load(std::memory_order_relaxed);
    if (k <= 0 || rows == 0 || query.size() != m_dimension || m_dimension == 0)
        return hits;

    std::vector<qsizetype> skipped;
    for (const auto &id : excluded)
        if (const qsizetype row = rowOf(id); row >= 0)
            skipped.push_back(row);
    std::sort(skipped.begin(), skipped.end());
    const auto isSkipped = [&](qsizetype row) { return std::binary_search(skipped.begin(), skipped.end(), row); };

    // A min-heap of the best k so far; the worst kept hit sits on top.
    const auto worse = [](const Hit &a, const Hit &b) {
        return a.cosine > b.cosine || (a.cosine == b.cosine && a.row < b.row);
    };
    hits.reserve(size_t(k) + 1);
    const float *q = query.constData();
    const auto consider = [&](qsizetype r, float c) {
        if (hits.size() < size_t(k)) {
            if (isSkipped(r))
                return;
            hits.push_back({r, c, 0.0f});
            std::push_heap(hits.begin(), hits.end(), worse);
        } else if (c > hits.front().cosine) {
            if (isSkipped(r))
                return;
            std::pop_heap(hits.begin(), hits.end(), worse);
            hits.back() = {r, c, 0.0f};
            std::push_heap(hits.begin(), hits.end(), worse);
        }
    };

    if (!m_ivf) {
        // In blocks of rows that lie one after another (the mapped ones, then the rest).
        constexpr qsizetype block = 256;
        float cosines[block];
        for (qsizetype first = 0; first < rows;) {
            const qsizetype end = first < m_mappedRows ? m_mappedRows : rows;
            const qsizetype n = std::min(block, end - first);
            dotProducts(q, vector(first), n, m_dimension, cosines);
            for (qsizetype i = 0; i < n; ++i)
                consider(first + i, cosines[i]);
            first += n;
        }
    } else {
        // The shortlist from the codes, then the exact cosine of each of its rows.
        const qsizetype factor = m_shortlistFactor > 0 ? m_shortlistFactor : defaultShortlistFactor;
        const qsizetype minimum = m_shortlistMinimum > 0 ? m_shortlistMinimum : defaultShortlistMinimum;
        const qsizetype shortlist =
            std::min<qsizetype>(rows, std::max(factor * qsizetype(k), minimum) + qsizetype(skipped.size()));
        std::vector<float> scores(static_cast<size_t>(shortlist));
        std::vector<faiss::Index::idx_t> labels(size_t(shortlist), -1);
        faiss::SearchParametersIVF params;
        params.nprobe = size_t(m_probes > 0 ? m_probes : defaultProbes(int(m_ivf->nlist)));
        // Lists grow unevenly where many questions are alike (a bank of copies puts whole
        // families in one list): the codes read stay within four times an even share.
        params.max_codes =
            std::max<size_t>(size_t(shortlist), 4 * params.nprobe * size_t(rows) / std::max<size_t>(1, m_ivf->nlist));
        // The nearest lists by our own dot product: the library's build here has no vector
        // kernels, and ranking the centres was a fifth of a request's time.
        const auto *centres = static_cast<const faiss::IndexFlat *>(m_ivf->quantizer)->get_xb();
        const size_t lists = m_ivf->nlist;
        const size_t probes = std::min(params.nprobe, lists);
        std::vector<float> centreCosines(lists);
        dotProducts(q, centres, qsizetype(lists), m_dimension, centreCosines.data());
        std::vector<std::pair<float, faiss::Index::idx_t>> ranked(lists);
        for (size_t list = 0; list < lists; ++list)
            ranked[list] = {centreCosines[list], faiss::Index::idx_t(list)};
        std::partial_sort(ranked.begin(), ranked.begin() + qsizetype(probes), ranked.end(),
                          [](const auto &a, const auto &b) { return a.first > b.first; });
        std::vector<faiss::Index::idx_t> keys(probes);
        std::vector<float> centreScores(probes);
        for (size_t i = 0; i < probes; ++i) {
            keys[i] = ranked[i].second;
            centreScores[i] = ranked[i].first;
        }
        params.nprobe = probes;
        m_ivf->search_preassigned(1, q, shortlist, keys.data(), centreScores.data(), scores.data(), labels.data(),
                                  false, &params);
        for (const auto label : labels)
            if (label >= 0 && label < rows)
                consider(qsizetype(label), dotProduct(q, vector(qsizetype(label)), m_dimension));
    }

    std::sort(hits.begin(), hits.end(), [](const Hit &a, const Hit &b) {
        return a.cosine > b.cosine || (a.cosine == b.cosine && a.row < b.row);
    });
    if (!queryKeys.empty()) {
        for (auto &hit : hits) {
            const quint64 *first = m_words.data() + m_wordEnds[size_t(hit.row)];
            const quint64 *last = m_words.data() + m_wordEnds[size_t(hit.row) + 1];
            int shared = 0;
            for (const quint64 key : queryKeys)
                shared += std::binary_search(first, last, key);
            hit.wordShare = double(shared) / double(queryKeys.size());
        }
    }
    return hits;
}

BankIndex::Memory BankIndex::memory() const
{
    const auto lock = readLock();
    Memory m;
    m.vectors = qint64(m_vectors.capacity() * sizeof(float));
    if (m_ivf) {
        m.codes = qint64(m_ivf->nlist * size_t(m_dimension) * sizeof(float)) +
            qint64(m_ivf->pq.centroids.size() * sizeof(float));
        for (size_t list = 0; list < m_ivf->nlist; ++list)
            m.codes += qint64(m_ivf->invlists->list_size(list) * (m_ivf->code_size + sizeof(faiss::Index::idx_t)));
    }
    // Sizes, not capacities: the room kept for filing is address space until it is used.
    m.words = qint64((m_words.size() + m_wordEnds.size()) * sizeof(quint64));
    m.cards = qint64(m_cardEnds.size() * sizeof(quint64) + m_cardBytes.size());
    // An unordered_multimap node: the pair, the next pointer and the cached hash; plus its bucket.
    m.ids = qint64(m_idBytes.size() + m_idEnds.size() * sizeof(quint64) +
                   m_rowsByIdHash.size() * (sizeof(quint64) * 2 + sizeof(void *) * 2) +
                   m_rowsByIdHash.bucket_count() * sizeof(void *));
    return m;
}

bool BankIndex::save(const QString &path, quint64 fingerprint) const
{
    const auto lock = readLock();
    const qsizetype rows = m_size.load(std::memory_order_relaxed);

    QByteArray ivfBlob;
    if (m_ivf) {
        faiss::VectorIOWriter writer;
        faiss::write_index(m_ivf.get(), &writer);
        ivfBlob = QByteArray(reinterpret_cast<const char *>(writer.data.data()), qsizetype(writer.data.size()));
    }

    FileHeader header{};
    std::memcpy(header.magic, fileMagic, sizeof fileMagic);
    header.version = fileVersion;
    header.dimension = quint32(m_dimension);
    header.rows = quint64(rows);
    header.lastSequence = m_lastSequence.load(std::memory_order_relaxed);
    header.fingerprint = fingerprint;
    header.vectorsOffset = quint64(pageBytes);
    header.idsOffset = header.vectorsOffset + quint64(rows) * quint64(m_dimension) * sizeof(float);
    header.idBytes = m_idBytes.size();
    header.wordsOffset = header.idsOffset + (quint64(rows) + 1) * sizeof(quint64) + header.idBytes;
    header.wordCount = m_words.size();
    header.cardsOffset =
        header.wordsOffset + (quint64(rows) + 1) * sizeof(quint64) + header.wordCount * sizeof(quint64);
    header.cardBytes = m_cardEnds.back();
    header.ivfOffset = header.cardsOffset + (quint64(rows) + 1) * sizeof(quint64) + header.cardBytes;
    header.ivfBytes = quint64(ivfBlob.size());
    header.fileBytes = header.ivfOffset + header.ivfBytes;

    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // The index holds the bank's text like the store beside it, and is kept as private.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    const std::unique_ptr<XXH3_state_t, decltype(&XXH3_freeState)> sum(XXH3_createState(), &XXH3_freeState);
    bool ok = sum && XXH3_64bits_reset(sum.get()) == XXH_OK;
    const auto put = [&](const void *data, quint64 bytes) {
        const auto *p = static_cast<const char *>(data);
        while (ok && bytes > 0) {
            const quint64 n = std::min<quint64>(bytes, 1u << 26);
            XXH3_64bits_update(sum.get(), p, size_t(n));
            ok = file.write(p, qint64(n)) == qint64(n);
            p += n;
            bytes -= n;
        }
    };
    const QByteArray padding(int(pageBytes), '\0');
    ok = ok && file.write(padding) == pageBytes; // the header goes here once the sums are known
    for (qsizetype first = 0; ok && first < rows;) {
        // Mapped rows and in-memory rows are each contiguous.
        const qsizetype last = first < m_mappedRows ? m_mappedRows : rows;
        put(vector(first), quint64(last - first) * quint64(m_dimension) * sizeof(float));
        first = last;
    }
    put(m_idEnds.data(), m_idEnds.size() * sizeof(quint64));
    put(m_idBytes.data(), m_idBytes.size());
    put(m_wordEnds.data(), m_wordEnds.size() * sizeof(quint64));
    put(m_words.data(), m_words.size() * sizeof(quint64));
    put(m_cardEnds.data(), m_cardEnds.size() * sizeof(quint64));
    if (m_mappedCardBytes > 0)
        put(mappedCards(), m_mappedCardBytes);
    put(m_cardBytes.data(), m_cardBytes.size());
    put(ivfBlob.constData(), quint64(ivfBlob.size()));
    header.payloadSum = XXH3_64bits_digest(sum.get());
    header.headerCrc = headerSum(header);
    ok = ok && file.seek(0) && file.write(reinterpret_cast<const char *>(&header), sizeof header) == sizeof header;
    if (!ok) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

BankIndex::Loaded BankIndex::load(const QString &path, quint64 fingerprint, QString *problem)
{
    const auto refuse = [&](const QString &why) {
        if (problem)
            *problem = why;
        return Loaded::Unreadable;
    };
    std::unique_lock gate(m_gate);
    std::unique_lock lock(m_lock);
    gate.unlock();
    const int dimension = m_dimension;
    clear(dimension);
    if (!QFileInfo::exists(path))
        return Loaded::Missing;

    const QByteArray nativePath = QFile::encodeName(path);
    const int fd = ::open(nativePath.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return refuse(QStringLiteral("cannot open it"));
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        return refuse(QStringLiteral("cannot read its size"));
    const quint64 fileBytes = quint64(info.st_size);

    FileHeader header{};
    if (fileBytes < quint64(pageBytes) || !readAt(fd, &header, sizeof header, 0))
        return refuse(QStringLiteral("it is too short"));
    if (std::memcmp(header.magic, fileMagic, sizeof fileMagic) != 0 || header.version != fileVersion)
        return refuse(QStringLiteral("it is not a bank index of this version"));
    if (header.headerCrc != headerSum(header))
        return refuse(QStringLiteral("its header is damaged"));
    if (header.fingerprint != fingerprint || int(header.dimension) != dimension)
        return refuse(QStringLiteral("it was made with another embedding model"));
    // Every section where the header says, inside the file, without overflow.
    const quint64 rows = header.rows;
    const bool laidOut = rows < (quint64(1) << 32) && header.vectorsOffset == quint64(pageBytes) &&
        header.idsOffset == header.vectorsOffset + rows * header.dimension * sizeof(float) &&
        header.idBytes < (quint64(1) << 40) &&
        header.wordsOffset == header.idsOffset + (rows + 1) * sizeof(quint64) + header.idBytes &&
        header.wordCount < (quint64(1) << 36) &&
        header.cardsOffset == header.wordsOffset + (rows + 1) * sizeof(quint64) + header.wordCount * sizeof(quint64) &&
        header.cardBytes < (quint64(1) << 40) &&
        header.ivfOffset == header.cardsOffset + (rows + 1) * sizeof(quint64) + header.cardBytes &&
        header.fileBytes == header.ivfOffset + header.ivfBytes && header.fileBytes == fileBytes;
    if (!laidOut)
        return refuse(QStringLiteral("its sections do not fit its size"));

    // The sum of everything after the header, read past the page cache's mapping so that
    // checking does not leave the whole file resident in this process.
    {
        // 4 MiB at a time: the buffer stays in the cache while it is summed.
        std::vector<char> buffer(size_t(1) << 22);
        const std::unique_ptr<XXH3_state_t, decltype(&XXH3_freeState)> sum(XXH3_createState(), &XXH3_freeState);
        if (!sum || XXH3_64bits_reset(sum.get()) != XXH_OK)
            return refuse(QStringLiteral("cannot check it"));
        for (quint64 at = quint64(pageBytes); at < fileBytes;) {
            const quint64 n = std::min<quint64>(buffer.size(), fileBytes - at);
            if (!readAt(fd, buffer.data(), n, at))
                return refuse(QStringLiteral("cannot read it"));
            XXH3_64bits_update(sum.get(), buffer.data(), size_t(n));
            at += n;
        }
        if (XXH3_64bits_digest(sum.get()) != header.payloadSum)
            return refuse(QStringLiteral("its contents are damaged"));
    }

    // Each with room for a quarter more (address space only until used): otherwise the
    // first question filed after start-up copies every one of them, for most of a second
    // at a million rows.
    const auto roomy = [](auto &container, quint64 size) {
        container.reserve(size_t(size + size / 4 + 1024));
        container.resize(size_t(size));
    };
    std::vector<quint64> idEnds, wordEnds, words, cardEnds;
    std::string idBytes;
    roomy(idEnds, rows + 1);
    roomy(cardEnds, rows + 1);
    roomy(idBytes, header.idBytes);
    roomy(wordEnds, rows + 1);
    roomy(words, header.wordCount);
    if (!readAt(fd, idEnds.data(), idEnds.size() * sizeof(quint64), header.idsOffset) ||
        !readAt(fd, idBytes.data(), idBytes.size(), header.idsOffset + idEnds.size() * sizeof(quint64)) ||
        !readAt(fd, wordEnds.data(), wordEnds.size() * sizeof(quint64), header.wordsOffset) ||
        !readAt(fd, words.data(), words.size() * sizeof(quint64),
                header.wordsOffset + wordEnds.size() * sizeof(quint64)) ||
        !readAt(fd, cardEnds.data(), cardEnds.size() * sizeof(quint64), header.cardsOffset))
        return refuse(QStringLiteral("cannot read it"));
    // Offsets that only grow and end where their data does (the sum could match a file
    // written wrongly, never a damaged one; still, nothing below indexes out of bounds).
    const auto ordered = [](const std::vector<quint64> &ends, quint64 total) {
        return ends.front() == 0 && ends.back() == total && std::is_sorted(ends.begin(), ends.end());
    };
    if (!ordered(idEnds, header.idBytes) || !ordered(wordEnds, header.wordCount) ||
        !ordered(cardEnds, header.cardBytes))
        return refuse(QStringLiteral("its offsets are out of order"));

    std::unique_ptr<faiss::IndexIVFPQ> ivf;
    if (header.ivfBytes > 0) {
        std::vector<uint8_t> blob(size_t(header.ivfBytes));
        if (!readAt(fd, blob.data(), blob.size(), header.ivfOffset))
            return refuse(QStringLiteral("cannot read it"));
        try {
            faiss::VectorIOReader reader;
            reader.data = std::move(blob);
            std::unique_ptr<faiss::Index> index(faiss::read_index(&reader));
            ivf.reset(dynamic_cast<faiss::IndexIVFPQ *>(index.get()));
            if (ivf)
                index.release();
        } catch (const std::exception &) {
            ivf.reset();
        }
        if (!ivf || ivf->d != int(header.dimension) || quint64(ivf->ntotal) != rows ||
            ivf->metric_type != faiss::METRIC_INNER_PRODUCT || ivf->nlist == 0 ||
            !dynamic_cast<const faiss::IndexFlat *>(ivf->quantizer) ||
            quint64(ivf->quantizer->ntotal) != quint64(ivf->nlist))
            return refuse(QStringLiteral("its inverted lists cannot be read"));
    }

    auto mapping = std::make_unique<Mapping>();
    mapping->bytes = size_t(fileBytes);
    mapping->address = ::mmap(nullptr, mapping->bytes, PROT_READ, MAP_SHARED, fd, 0);
    if (mapping->address == MAP_FAILED)
        return refuse(QStringLiteral("cannot map it"));
    // Searches read a few scattered rows: no read-ahead around them.
    ::madvise(mapping->address, mapping->bytes, MADV_RANDOM);

    m_mapping = std::move(mapping);
    m_mappedRows = qsizetype(rows);
    m_idEnds = std::move(idEnds);
    m_idBytes = std::move(idBytes);
    m_wordEnds = std::move(wordEnds);
    m_words = std::move(words);
    m_cardEnds = std::move(cardEnds);
    m_mappedCardBytes = header.cardBytes; // the cards themselves stay in the file
    // Room for a quarter more here too: a filing must not rehash a million ids.
    m_rowsByIdHash.reserve(size_t(rows) + size_t(rows) / 4 + 1024);
    for (quint64 r = 0; r < rows; ++r)
        m_rowsByIdHash.emplace(idHash(m_idBytes.data() + m_idEnds[r], size_t(m_idEnds[r + 1] - m_idEnds[r])),
                               quint32(r));
    m_ivf = std::move(ivf);
    m_size.store(qsizetype(rows), std::memory_order_release);
    m_lastSequence.store(header.lastSequence, std::memory_order_release);
    // A file saved below the crossover may have grown past it since, or the reverse; lists
    // trained on a bank a quarter of today's size are too few, so they are trained again.
    const bool tooFewLists = m_ivf && int(m_ivf->nlist) * 2 < listsFor(qsizetype(rows));
    if ((!m_ivf || tooFewLists) && wantsIndex(qsizetype(rows)))
        buildInvertedFile();
    else if (m_ivf && !wantsIndex(qsizetype(rows)))
        m_ivf.reset();
    return Loaded::Yes;
}

} // namespace cloud
