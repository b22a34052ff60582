/*
 * Keeps question vectors in one flat row-major array beside the id and text arrays, so row r of
 * the matrix, m_ids[r] and m_texts[r] belong to one question. add appends to all three. nearest
 * scores each row with dotProduct and keeps the best k in a heap. It uses m_rowById only to turn
 * excluded ids into rows.
 */
#include "BankIndex.h"

#include <algorithm>
#include <cmath>

namespace cloud {

float dotProduct(const float *a, const float *b, int n)
{
    // Eight independent partial sums let the multiplications proceed without waiting on one
    // accumulator. For n = 10 the block loop covers indexes 0 to 7 and the tail loop adds 8 and 9.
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

BankIndex::BankIndex(int dimension) : m_dimension(dimension)
{}

void BankIndex::reset(int dimension)
{
    m_dimension = dimension;
    m_matrix.clear();
    m_ids.clear();
    m_texts.clear();
    m_rowById.clear();
    m_lastSequence = 0;
}

void BankIndex::add(const QString &id, const QString &text, const QList<float> &embedding, qint64 sequence)
{
    const size_t offset = m_matrix.size();
    m_matrix.resize(offset + size_t(m_dimension), 0.0f);
    if (embedding.size() == m_dimension)
        std::copy(embedding.cbegin(), embedding.cend(), m_matrix.begin() + qsizetype(offset));
    // A repeated id overwrites this entry, so the hash then points at the newest row while the
    // older row stays in the matrix and is still searched.
    m_rowById.insert(id, qsizetype(m_ids.size()));
    m_ids.push_back(id);
    m_texts.push_back(text);
    m_lastSequence = std::max(m_lastSequence, sequence);
}

std::vector<BankIndex::Hit> BankIndex::nearest(const QList<float> &query, int k, const QSet<QString> &excluded) const
{
    std::vector<Hit> hits;
    const qsizetype rows = size();
    if (k <= 0 || rows == 0 || query.size() != m_dimension || m_dimension == 0)
        return hits;

    std::vector<char> skip;
    if (!excluded.isEmpty()) {
        skip.assign(size_t(rows), 0);
        for (const auto &id : excluded) {
            const auto it = m_rowById.constFind(id);
            if (it != m_rowById.constEnd())
                skip[size_t(*it)] = 1;
        }
    }

    // A min-heap of the best k so far; the worst kept hit sits on top.
    const auto worse = [](const Hit &a, const Hit &b) {
        return a.cosine > b.cosine || (a.cosine == b.cosine && a.row < b.row);
    };
    hits.reserve(size_t(k) + 1);
    const float *q = query.constData();
    const float *m = m_matrix.data();
    for (qsizetype r = 0; r < rows; ++r) {
        const float c = dotProduct(q, m + size_t(r) * size_t(m_dimension), m_dimension);
        // Until k hits are held, every row that is not skipped enters. After that a row must
        // strictly beat the top, the lowest kept cosine, so on equal cosines the earlier row
        // stays. With k = 2 and cosines 0.9, 0.5, 0.7, row 1 is evicted and rows 0 and 2 remain.
        if (hits.size() < size_t(k)) {
            if (!skip.empty() && skip[size_t(r)])
                continue;
            hits.push_back({r, c});
            std::push_heap(hits.begin(), hits.end(), worse);
        } else if (c > hits.front().cosine) {
            if (!skip.empty() && skip[size_t(r)])
                continue;
            std::pop_heap(hits.begin(), hits.end(), worse);
            hits.back() = {r, c};
            std::push_heap(hits.begin(), hits.end(), worse);
        }
    }
    std::sort(hits.begin(), hits.end(), [](const Hit &a, const Hit &b) {
        return a.cosine > b.cosine || (a.cosine == b.cosine && a.row < b.row);
    });
    return hits;
}

} // namespace cloud
