#pragma once

#include <QByteArrayView>
#include <QList>
#include <QSet>
#include <QString>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>
#include <vector>

namespace faiss {
struct IndexIVFPQ;
}

namespace cloud {

// The shared bank's vectors, searchable by meaning. Rows are L2-normalised, so a dot
// product is the cosine.
//
// A small bank is scanned exactly. From `crossover` rows on, an inverted-file index of
// product-quantised codes (a byte per eight dimensions) picks a long shortlist, which is
// then re-ranked exactly on the full vectors;
// those full vectors stay in the saved file, mapped into memory, so only the rows a
// search touches are read. The words that reorder results are prepared when a row is
// added, not per search.
//
// Searches may run on several threads at once; adding, loading and resetting take the
// index for themselves.
class BankIndex {
public:
    // Measured with bench_server_bank: below this many rows the exact scan is as fast.
    static constexpr qsizetype defaultCrossover = 20'000;
    // Too few rows to train the codes on: always exact below this, whatever the crossover.
    static constexpr qsizetype minimumIndexedRows = 1'000;

    explicit BankIndex(int dimension = 0);
    ~BankIndex();
    BankIndex(const BankIndex &) = delete;
    BankIndex &operator=(const BankIndex &) = delete;

    int dimension() const { return m_dimension; }
    qsizetype size() const { return m_size.load(std::memory_order_acquire); }
    qint64 lastSequence() const { return m_lastSequence.load(std::memory_order_acquire); }
    // True once the shortlist comes from the inverted-file index.
    bool approximate() const;

    // Builds or drops the inverted file at once if the size calls for it. 0 or less: always exact.
    void setCrossover(qsizetype rows);

    // Drops everything and starts over with a new vector length.
    void reset(int dimension);
    // A vector of another length is stored as zeros: it matches nothing. The text gives
    // the words that reorder results; the card is whatever the caller shows of the row
    // (kept as given, saved with the rest, so no search reads the store for it).
    void add(const QString &id, const QString &text, const QList<float> &embedding, qint64 sequence,
             QByteArrayView card = {});

    struct Hit {
        qsizetype row;
        float cosine;
        double wordShare; // share of the query's words in the row's words, 0..1, as wordOverlap gives it
    };
    // The k rows nearest to the query (best first, ties in insertion order), skipping
    // excluded ids. A query of another length matches nothing.
    std::vector<Hit> nearest(const QList<float> &query, int k, const QSet<QString> &excluded,
                             const QSet<QString> &queryWords = {}) const;

    // The row's id, or an empty string for a row that is not there (any more).
    QString id(qsizetype row) const;
    // The row's card as given to add(), empty for a row that is not there. Points into the
    // index: valid until the next change (add, load, reset), so hold off changes meanwhile.
    QByteArrayView card(qsizetype row) const;

    // Writes everything to one file (atomically: a temporary file renamed into place).
    // fingerprint names what the vectors were made with; a file of another is not loaded.
    bool save(const QString &path, quint64 fingerprint) const;
    enum class Loaded { Yes, Missing, Unreadable };
    // Replaces the contents with the file's, checking its sums first: a damaged file or
    // one of another fingerprint or length leaves the index empty and says Unreadable.
    Loaded load(const QString &path, quint64 fingerprint, QString *problem = nullptr);

    // Bytes the index holds in memory: codes and lists, words, ids, unsaved vectors.
    struct Memory {
        qint64 vectors = 0; // full vectors held in memory (not the mapped file)
        qint64 codes = 0;   // inverted lists: codes and their ids, plus centroids and code books
        qint64 words = 0;
        qint64 ids = 0;
        qint64 cards = 0; // their offsets, and the cards not in the mapped file
    };
    Memory memory() const;

    // Tuning of the approximate search, for the benchmark. 0: the default.
    void setProbes(int probes);
    int probes() const;
    // Rows re-ranked exactly for k results: max(factor * k, minimum).
    void setShortlist(int factor, int minimum);
    // The inverted file trained and filled by the library's own code alone, as before this
    // index encoded rows itself: the benchmark's side-by-side baseline.
    void setLibraryBuild(bool on);

private:
    struct Mapping;
    const float *vector(qsizetype row) const;
    const char *mappedCards() const; // the saved file's cards; only with a mapping
    bool wantsIndex(qsizetype rows) const;
    void buildInvertedFile(); // m_lock held exclusively
    void clear(int dimension);
    qsizetype rowOf(const QString &id) const;
    // A reader's hold on m_lock, taken only after passing the gate.
    std::shared_lock<std::shared_mutex> readLock() const;

    int m_dimension = 0;
    qsizetype m_crossover = defaultCrossover;
    int m_probes = 0; // 0: chosen from the number of lists
    int m_shortlistFactor = 0;
    int m_shortlistMinimum = 0;
    bool m_libraryBuild = false;
    mutable std::shared_mutex m_lock;
    // Taken by a writer while it waits for m_lock and passed through by readers: glibc's
    // read-write lock lets a steady stream of searches keep a filing waiting for ever.
    mutable std::mutex m_gate;
    std::atomic<qsizetype> m_size{0};
    std::atomic<qint64> m_lastSequence{0};

    // Full vectors: the first m_mappedRows from the saved file, the rest in memory.
    std::unique_ptr<Mapping> m_mapping;
    qsizetype m_mappedRows = 0;
    std::vector<float> m_vectors;

    // Ids packed end to end (UTF-8), and found again through a hash of their bytes.
    std::string m_idBytes;
    std::vector<quint64> m_idEnds;
    std::unordered_multimap<quint64, quint32> m_rowsByIdHash;

    // Each row's search words as sorted, distinct 64-bit hashes.
    std::vector<quint64> m_words;
    std::vector<quint64> m_wordEnds;

    // Cards packed end to end: the first m_mappedCardBytes in the saved file, the rest here.
    std::vector<quint64> m_cardEnds;
    std::string m_cardBytes;
    quint64 m_mappedCardBytes = 0;

    std::unique_ptr<faiss::IndexIVFPQ> m_ivf;
};

// Dot product of two float arrays, written so the compiler keeps several lanes busy.
float dotProduct(const float *a, const float *b, int n);
// The dot products of the query with count rows of n floats laid end to end, each the
// same as dotProduct's, several rows at once where the processor allows.
void dotProducts(const float *query, const float *rows, qsizetype count, int n, float *out);

// For each of n points of eight floats (stride floats apart), the nearest of count centres of
// eight floats laid end to end, by squared distance, the first on a tie: the library's own
// choice (fvec_L2sqr_ny_nearest), its distances the same to the last bit. distances may be null.
void nearestOfEight(const float *points, qsizetype n, qsizetype stride, const float *centres, int count,
                    std::int64_t *labels, float *distances);

// A stable 64-bit hash of a word (the same in every run: the keys are saved).
quint64 wordKey(const QString &word);

} // namespace cloud
