#pragma once

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <vector>

namespace cloud {

// The shared bank's vectors in memory: one contiguous row-major float matrix, one row
// per question, for fast meaning-based search. Rows are L2-normalised, so a dot
// product is the cosine.
class BankIndex {
public:
    explicit BankIndex(int dimension = 0);

    int dimension() const { return m_dimension; }
    qsizetype size() const { return qsizetype(m_ids.size()); }
    qint64 lastSequence() const { return m_lastSequence; }

    // Drops everything and starts over with a new vector length.
    void reset(int dimension);
    // A vector of another length is stored as zeros: it matches nothing.
    void add(const QString &id, const QString &text, const QList<float> &embedding, qint64 sequence);

    struct Hit {
        qsizetype row;
        float cosine;
    };
    // The k rows nearest to the query (best first, ties in insertion order), skipping
    // excluded ids. A query of another length matches nothing.
    std::vector<Hit> nearest(const QList<float> &query, int k, const QSet<QString> &excluded) const;

    const QString &id(qsizetype row) const { return m_ids[size_t(row)]; }
    const QString &text(qsizetype row) const { return m_texts[size_t(row)]; }
    const float *row(qsizetype row) const { return m_matrix.data() + size_t(row) * size_t(m_dimension); }

private:
    int m_dimension = 0;
    std::vector<float> m_matrix;
    std::vector<QString> m_ids;
    std::vector<QString> m_texts;
    QHash<QString, qsizetype> m_rowById;
    qint64 m_lastSequence = 0;
};

// Dot product of two float arrays, written so the compiler keeps several lanes busy.
float dotProduct(const float *a, const float *b, int n);

} // namespace cloud
