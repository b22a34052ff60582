#include "NgramModel.h"

#include "Engines.h"

#include <QRegularExpression>
#include <algorithm>
#include <cmath>
#include <numeric>
#include <random>

namespace engines {
namespace {

// Texts longer than this are cut: questions are far shorter, and the cost of
// the character n-grams grows with the length.
constexpr qsizetype maxTextLength = 4000;

// The text as a question page draws it (LaTeX made readable, "×" for
// multiplication), which is also what cleaned OCR text looks like, so a typed
// source, its page and the page read back meet in the same n-grams.
QString prepared(const QString &text)
{
    return printableMath(readableMath(text.left(maxTextLength))).toLower().simplified();
}

float rounded(double v, double unit)
{
    return float(std::round(v / unit) * unit);
}

} // namespace

QHash<QString, int> NgramModel::terms(const QString &text, int wordMax, int charMin, int charMax)
{
    const QString t = prepared(text);
    QHash<QString, int> counts;
    static const QRegularExpression word(QStringLiteral("[a-zα-ω]+|\\d+|[^\\s\\w]"));
    QStringList words;
    auto it = word.globalMatch(t);
    while (it.hasNext())
        words << it.next().captured(0);
    for (qsizetype i = 0; i < words.size(); ++i) {
        QString gram = QStringLiteral("w:") + words[i];
        ++counts[gram];
        for (qsizetype j = i + 1; j < words.size() && j - i < wordMax; ++j)
            ++counts[gram += ' ' + words[j]];
    }
    for (int n = charMin; n <= charMax; ++n)
        for (qsizetype i = 0; i + n <= t.size(); ++i)
            ++counts[QStringLiteral("c:") + t.mid(i, n)];
    return counts;
}

namespace {

using Row = std::vector<std::pair<int, double>>;

// Sub-linear term frequency times idf, L2-normalised.
void normaliseRow(Row &row)
{
    double norm = 0;
    for (const auto &e : row)
        norm += e.second * e.second;
    norm = std::sqrt(norm);
    if (norm > 0)
        for (auto &e : row)
            e.second /= norm;
}

} // namespace

NgramModel NgramModel::fit(const QList<QString> &texts, const QList<int> &labels, const QStringList &classes,
                           const FitOptions &options)
{
    const size_t k = size_t(classes.size());
    const size_t n = size_t(texts.size());
    // Terms by id, in first-seen order, so the fit does not depend on hash order.
    QHash<QString, int> ids;
    QStringList names;
    std::vector<std::vector<std::pair<int, int>>> counts(n);
    for (size_t r = 0; r < n; ++r) {
        const QHash<QString, int> terms =
            NgramModel::terms(texts[qsizetype(r)], options.wordMax, options.charMin, options.charMax);
        QStringList keys = terms.keys();
        keys.sort();
        for (const QString &key : keys) {
            auto it = ids.constFind(key);
            if (it == ids.cend()) {
                it = ids.insert(key, int(names.size()));
                names << key;
            }
            counts[r].push_back({it.value(), terms.value(key)});
        }
    }
    std::vector<int> df(size_t(names.size()), 0);
    for (const auto &row : counts)
        for (const auto &[id, count] : row)
            ++df[size_t(id)];
    std::vector<double> idf(df.size(), 0.0);
    for (size_t t = 0; t < df.size(); ++t)
        if (df[t] >= options.minDf)
            idf[t] = double(rounded(std::log((1.0 + double(n)) / (1.0 + df[t])) + 1.0, 1e-3));
    std::vector<Row> x(n);
    for (size_t r = 0; r < n; ++r) {
        for (const auto &[id, count] : counts[r])
            if (idf[size_t(id)] > 0)
                x[r].push_back({id, (1.0 + std::log(double(count))) * idf[size_t(id)]});
        normaliseRow(x[r]);
    }

    // One-vs-rest L2-loss SVMs by dual coordinate descent; the bias is a feature of value 1.
    const size_t terms = size_t(names.size());
    std::vector<double> w(terms * k, 0.0), b(k, 0.0);
    std::vector<double> cost(n, options.c);
    for (size_t r = 0; r < n && r < options.sampleWeights.size(); ++r)
        cost[r] *= options.sampleWeights[r];
    std::mt19937 rng(options.seed);
    std::vector<size_t> order(n);
    const std::vector<Row> plain = x;
    for (size_t c = 0; c < k; ++c) {
        std::vector<double> ratio(terms, 1.0);
        if (options.nbSmoothing > 0) {
            std::vector<double> in(terms, options.nbSmoothing), out(terms, options.nbSmoothing);
            double inSum = 0, outSum = 0;
            for (size_t r = 0; r < n; ++r)
                for (const auto &[id, v] : plain[r])
                    (size_t(labels[qsizetype(r)]) == c ? in : out)[size_t(id)] += v;
            for (size_t t = 0; t < terms; ++t) {
                inSum += in[t];
                outSum += out[t];
            }
            for (size_t t = 0; t < terms; ++t)
                ratio[t] = std::log((in[t] / inSum) / (out[t] / outSum));
            for (size_t r = 0; r < n; ++r)
                for (size_t i = 0; i < x[r].size(); ++i)
                    x[r][i].second = plain[r][i].second * ratio[size_t(plain[r][i].first)];
        }
        std::vector<double> diagonal(n);
        for (size_t r = 0; r < n; ++r) {
            double s = 1.0;
            for (const auto &e : x[r])
                s += e.second * e.second;
            diagonal[r] = s + 1.0 / (2.0 * cost[r]);
        }
        std::vector<double> alpha(n, 0.0), wc(terms, 0.0);
        double bc = 0;
        std::iota(order.begin(), order.end(), 0);
        for (int epoch = 0; epoch < options.epochs; ++epoch) {
            std::shuffle(order.begin(), order.end(), rng);
            for (size_t r : order) {
                const double y = size_t(labels[qsizetype(r)]) == c ? 1.0 : -1.0;
                double s = bc;
                for (const auto &e : x[r])
                    s += wc[size_t(e.first)] * e.second;
                const double g = y * s - 1.0 + alpha[r] / (2.0 * cost[r]);
                const double old = alpha[r];
                alpha[r] = std::max(0.0, alpha[r] - g / diagonal[r]);
                const double d = (alpha[r] - old) * y;
                if (d == 0)
                    continue;
                for (const auto &e : x[r])
                    wc[size_t(e.first)] += d * e.second;
                bc += d;
            }
        }
        for (size_t t = 0; t < terms; ++t)
            w[t * k + c] = wc[t] * ratio[t];
        b[c] = bc;
    }

    NgramModel model;
    model.m_classes = classes;
    model.m_scale = options.scale;
    model.m_wordMax = options.wordMax;
    model.m_charMin = options.charMin;
    model.m_charMax = options.charMax;
    for (double v : b)
        model.m_bias.push_back(rounded(v, 1e-4));
    for (size_t t = 0; t < terms; ++t) {
        if (idf[t] <= 0)
            continue;
        Term term{float(idf[t]), std::vector<float>(k)};
        bool any = false;
        for (size_t c = 0; c < k; ++c) {
            term.weights[c] = rounded(w[t * k + c], 1e-3);
            any = any || std::abs(term.weights[c]) > options.pruneBelow;
        }
        if (any)
            model.m_terms.insert(names[qsizetype(t)], std::move(term));
    }
    return model;
}

QByteArray NgramModel::serialise() const
{
    QByteArray out = "classes";
    for (const QString &c : m_classes)
        out += '\t' + c.toUtf8();
    out += "\nbias";
    for (float v : m_bias)
        out += '\t' + QByteArray::number(v, 'g', 5);
    out += "\nscale\t" + QByteArray::number(m_scale, 'g', 4) + '\n';
    if (m_wordMax != 2 || m_charMin != 2 || m_charMax != 5)
        out += "ngrams\t" + QByteArray::number(m_wordMax) + '\t' + QByteArray::number(m_charMin) + '\t' +
               QByteArray::number(m_charMax) + '\n';
    QStringList names = m_terms.keys();
    names.sort();
    for (const QString &name : names) {
        const Term &term = m_terms[name];
        out += name.toUtf8() + '\t' + QByteArray::number(term.idf, 'g', 4);
        for (float v : term.weights)
            out += '\t' + (v == 0.0f ? QByteArray("0") : QByteArray::number(v, 'g', 3));
        out += '\n';
    }
    return out;
}

NgramModel NgramModel::parse(const QByteArray &text)
{
    NgramModel model;
    const QList<QByteArray> lines = text.split('\n');
    if (lines.size() < 3 || !lines[0].startsWith("classes\t") || !lines[1].startsWith("bias\t") ||
        !lines[2].startsWith("scale\t"))
        return {};
    for (const QByteArray &c : lines[0].split('\t').mid(1))
        model.m_classes << QString::fromUtf8(c);
    const qsizetype k = model.m_classes.size();
    const QList<QByteArray> bias = lines[1].split('\t').mid(1);
    if (bias.size() != k)
        return {};
    bool ok = false;
    for (const QByteArray &v : bias) {
        model.m_bias.push_back(v.toFloat(&ok));
        if (!ok || !std::isfinite(model.m_bias.back()))
            return {};
    }
    model.m_scale = lines[2].mid(6).toDouble(&ok);
    if (!ok || !(model.m_scale > 0 && model.m_scale < 1e6))
        return {};
    qsizetype first = 3;
    if (lines.size() > 3 && lines[3].startsWith("ngrams\t")) {
        const QList<QByteArray> n = lines[3].split('\t');
        bool okWord = false, okMin = false, okMax = false;
        if (n.size() != 4)
            return {};
        model.m_wordMax = n[1].toInt(&okWord);
        model.m_charMin = n[2].toInt(&okMin);
        model.m_charMax = n[3].toInt(&okMax);
        // Bounded: the cost of a text's terms grows with these.
        if (!okWord || !okMin || !okMax || model.m_wordMax < 1 || model.m_wordMax > 4 || model.m_charMin < 1 ||
            model.m_charMax < model.m_charMin || model.m_charMax > 8)
            return {};
        first = 4;
    }
    for (qsizetype i = first; i < lines.size(); ++i) {
        if (lines[i].isEmpty())
            continue;
        const QList<QByteArray> cells = lines[i].split('\t');
        if (cells.size() != k + 2)
            return {};
        Term term{cells[1].toFloat(&ok), std::vector<float>(size_t(k))};
        if (!ok || !(term.idf > 0 && std::isfinite(term.idf)))
            return {};
        for (qsizetype c = 0; c < k; ++c) {
            term.weights[size_t(c)] = cells[c + 2].toFloat(&ok);
            if (!ok || !std::isfinite(term.weights[size_t(c)]))
                return {};
        }
        model.m_terms.insert(QString::fromUtf8(cells[0]), std::move(term));
    }
    return model;
}

std::vector<double> NgramModel::scores(const QString &text) const
{
    std::vector<double> s(m_bias.begin(), m_bias.end());
    if (m_classes.isEmpty())
        return s;
    const QHash<QString, int> counts = terms(text, m_wordMax, m_charMin, m_charMax);
    std::vector<std::pair<const Term *, double>> row;
    double norm = 0;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        const auto term = m_terms.constFind(it.key());
        if (term == m_terms.cend())
            continue;
        const double v = (1.0 + std::log(double(it.value()))) * term->idf;
        row.push_back({&term.value(), v});
        norm += v * v;
    }
    // The norm counts only the model's terms, as in fitting (pruned terms had
    // near-zero weights, so leaving them out of the norm changes little).
    norm = std::sqrt(norm);
    for (const auto &[term, v] : row)
        for (size_t c = 0; c < s.size(); ++c)
            s[c] += term->weights[c] * v / norm;
    return s;
}

std::vector<double> NgramModel::probabilities(const QString &text) const
{
    std::vector<double> p = scores(text);
    if (p.empty())
        return p;
    const double top = *std::max_element(p.begin(), p.end());
    double sum = 0;
    for (double &v : p) {
        v = std::exp(m_scale * (v - top));
        sum += v;
    }
    for (double &v : p)
        v /= sum;
    return p;
}

} // namespace engines
