/*
 * Trains and applies linear text models over word and character n-grams. fit trains one SVM per
 * class against the rest, optionally with naive-Bayes log-ratio scaling, and fitRegression trains
 * a ridge regression; both work on TF-IDF rows built by tfidf from terms. Trained weights are
 * rounded, pruned and stored per term with its idf; serialise writes them as tab-separated text,
 * and parse reads that text back with bounds checks. scores rebuilds a text's terms with the
 * model's stored n-gram settings and form, so scoring matches fitting, and probabilities turns the
 * scores into a softmax.
 */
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
    // The text is cut to maxTextLength before any conversion, so the cost of the later steps stays
    // bounded; the result is lowercased with runs of whitespace collapsed to single spaces.
    return printableMath(readableMath(text.left(maxTextLength))).toLower().simplified();
}

// Rounds to the nearest multiple of unit, e.g. rounded(1.23456, 1e-3) gives about 1.235; tfidf
// builds its rows with the already rounded idf, which is the value the model stores.
float rounded(double v, double unit)
{
    return float(std::round(v / unit) * unit);
}

// Word tokens of two or more word characters, and character n-grams of each
// whitespace-separated word padded with one space either side (a word shorter than
// n gives itself once).
QHash<QString, int> plainTerms(const QString &text, int wordMax, int charMin, int charMax)
{
    const QString t = text.left(maxTextLength).toLower().simplified();
    QHash<QString, int> counts;
    // The pattern is compiled once; it keeps only tokens of at least two word characters, so "a"
    // and "x" are never word terms in the plain form.
    static const QRegularExpression token(QStringLiteral("\\b\\w\\w+\\b"),
                                          QRegularExpression::UseUnicodePropertiesOption);
    QStringList words;
    auto it = token.globalMatch(t);
    while (it.hasNext())
        words << it.next().captured(0);
    // Each start word grows one key by appending following words, up to wordMax words: "solve the
    // equation" with wordMax 2 gives "w:solve", "w:solve the", "w:the", "w:the equation" and
    // "w:equation".
    for (qsizetype i = 0; i < words.size(); ++i) {
        QString gram = QStringLiteral("w:") + words[i];
        ++counts[gram];
        for (qsizetype j = i + 1; j < words.size() && j - i < wordMax; ++j)
            ++counts[gram += ' ' + words[j]];
    }
    for (const QString &word : t.split(' ', Qt::SkipEmptyParts)) {
        const QString w = ' ' + word + ' ';
        for (int n = charMin; n <= charMax; ++n) {
            // Example with charMin 2 and charMax 5: "is" becomes " is " (4 characters); n=2 gives
            // " i", "is", "s "; n=3 gives " is", "is "; at n=4 the whole padded word is counted
            // once and the longer sizes are skipped.
            if (w.size() <= n) {
                ++counts[QStringLiteral("c:") + w];
                break;
            }
            for (qsizetype i = 0; i + n <= w.size(); ++i)
                ++counts[QStringLiteral("c:") + w.mid(i, n)];
        }
    }
    return counts;
}

} // namespace

QHash<QString, int> NgramModel::terms(const QString &text, int wordMax, int charMin, int charMax, bool plain)
{
    // The plain form reads the raw text; the other form reads it through prepared, so math
    // notation is normalised first.
    if (plain)
        return plainTerms(text, wordMax, charMin, charMax);
    const QString t = prepared(text);
    QHash<QString, int> counts;
    // Tokens are runs of lowercase Latin or Greek letters, runs of digits, or one symbol each:
    // "2x+1" gives "2", "x", "+", "1".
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
    // Unlike the plain form, character n-grams here run over the whole prepared text, spaces
    // included, so they cross word boundaries and carry no padding.
    for (int n = charMin; n <= charMax; ++n)
        for (qsizetype i = 0; i + n <= t.size(); ++i)
            ++counts[QStringLiteral("c:") + t.mid(i, n)];
    return counts;
}

namespace {

using Row = std::vector<std::pair<int, double>>;

// Sub-linear term frequency times idf, L2-normalised (each block apart when
// blockOf is given: word and character n-grams).
void normaliseRow(Row &row, const std::vector<char> *blockOf = nullptr)
{
    // Without blockOf every entry falls in block 0 and norm[1] stays unused; a block whose norm is
    // zero is left as it is.
    double norm[2] = {0, 0};
    for (const auto &e : row)
        norm[blockOf ? (*blockOf)[size_t(e.first)] : 0] += e.second * e.second;
    for (double &n : norm)
        n = std::sqrt(n);
    for (auto &e : row) {
        const double n = norm[blockOf ? (*blockOf)[size_t(e.first)] : 0];
        if (n > 0)
            e.second /= n;
    }
}

// names, idf and blockOf are indexed by term id; x holds one sparse row of (id, value) per text,
// in the order of the texts.
struct Matrix {
    QStringList names;
    std::vector<double> idf;
    std::vector<char> blockOf; // 0: words, 1: characters
    std::vector<Row> x;
};

// TF-IDF rows of the texts, terms by id in first-seen order (so the fit does not
// depend on hash order); terms in fewer than minDf texts get idf 0 and no column.
Matrix tfidf(const QList<QString> &texts, const NgramModel::FitOptions &options)
{
    Matrix m;
    const size_t n = size_t(texts.size());
    QHash<QString, int> ids;
    std::vector<std::vector<std::pair<int, int>>> counts(n);
    for (size_t r = 0; r < n; ++r) {
        const QHash<QString, int> terms =
            NgramModel::terms(texts[qsizetype(r)], options.wordMax, options.charMin, options.charMax, options.plain);
        // Sorting the keys gives ids a fixed order within each text, and across texts ids follow
        // the first text that uses a term.
        QStringList keys = terms.keys();
        keys.sort();
        for (const QString &key : keys) {
            auto it = ids.constFind(key);
            if (it == ids.cend()) {
                it = ids.insert(key, int(m.names.size()));
                m.names << key;
                m.blockOf.push_back(key.startsWith(QStringLiteral("c:")) ? 1 : 0);
            }
            counts[r].push_back({it.value(), terms.value(key)});
        }
    }
    // A term appears at most once per row, so this counts the texts that contain it.
    std::vector<int> df(size_t(m.names.size()), 0);
    for (const auto &row : counts)
        for (const auto &[id, count] : row)
            ++df[size_t(id)];
    m.idf.assign(df.size(), 0.0);
    for (size_t t = 0; t < df.size(); ++t)
        if (df[t] >= options.minDf)
            m.idf[t] = double(rounded(std::log((1.0 + double(n)) / (1.0 + df[t])) + 1.0, 1e-3));
    m.x.resize(n);
    for (size_t r = 0; r < n; ++r) {
        for (const auto &[id, count] : counts[r])
            if (m.idf[size_t(id)] > 0)
                m.x[r].push_back({id, (1.0 + std::log(double(count))) * m.idf[size_t(id)]});
        // In the plain form, word terms and character terms are each scaled to unit length
        // separately, so neither block outweighs the other by its number of terms.
        normaliseRow(m.x[r], options.plain ? &m.blockOf : nullptr);
    }
    return m;
}

} // namespace

NgramModel NgramModel::fit(const QList<QString> &texts, const QList<int> &labels, const QStringList &classes,
                           const FitOptions &options)
{
    // Each label is taken as an index into classes; a label outside 0..k-1 makes its text a
    // negative example for every class.
    const size_t k = size_t(classes.size());
    const size_t n = size_t(texts.size());
    Matrix matrix = tfidf(texts, options);
    const QStringList &names = matrix.names;
    const std::vector<double> &idf = matrix.idf;
    std::vector<Row> &x = matrix.x;

    // One-vs-rest L2-loss SVMs by dual coordinate descent; the bias is a feature of value 1.
    const size_t terms = size_t(names.size());
    std::vector<double> w(terms * k, 0.0), b(k, 0.0);
    // Each text's cost is C times its sample weight; texts beyond the weight list keep plain C.
    std::vector<double> cost(n, options.c);
    for (size_t r = 0; r < n && r < options.sampleWeights.size(); ++r)
        cost[r] *= options.sampleWeights[r];
    std::mt19937 rng(options.seed);
    std::vector<size_t> order(n);
    // The unscaled rows are kept so each class applies its own ratio to the original values rather
    // than to the previous class's scaled values.
    const std::vector<Row> plain = x;
    for (size_t c = 0; c < k; ++c) {
        std::vector<double> ratio(terms, 1.0);
        // Log-count ratio of smoothed feature mass inside and outside the class: a term holding 2%
        // of the class's mass and 1% of the rest gets log 2 ≈ 0.693. With nbSmoothing 0 or below,
        // ratio stays 1 and the rows are used unscaled.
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
        // Diagonal of the dual's Hessian: squared row length, plus 1 for the bias feature, plus
        // 1/(2C) from the squared hinge loss; a unit-length row with C = 1 gives 2.5.
        std::vector<double> diagonal(n);
        for (size_t r = 0; r < n; ++r) {
            double s = 1.0;
            for (const auto &e : x[r])
                s += e.second * e.second;
            diagonal[r] = s + 1.0 / (2.0 * cost[r]);
        }
        std::vector<double> alpha(n, 0.0), wc(terms, 0.0);
        double bc = 0;
        // order is reset for each class, but rng runs on across classes, so results depend on the
        // seed and on class order.
        std::iota(order.begin(), order.end(), 0);
        for (int epoch = 0; epoch < options.epochs; ++epoch) {
            std::shuffle(order.begin(), order.end(), rng);
            for (size_t r : order) {
                const double y = size_t(labels[qsizetype(r)]) == c ? 1.0 : -1.0;
                double s = bc;
                for (const auto &e : x[r])
                    s += wc[size_t(e.first)] * e.second;
                // Gradient of the dual objective for this text; the update below is a Newton step
                // clipped at zero, with no upper bound because the loss is squared.
                const double g = y * s - 1.0 + alpha[r] / (2.0 * cost[r]);
                const double old = alpha[r];
                alpha[r] = std::max(0.0, alpha[r] - g / diagonal[r]);
                const double d = (alpha[r] - old) * y;
                if (d == 0)
                    continue;
                // Applying only the change keeps wc and bc equal to the sum of alpha·y·x (with x's
                // bias feature 1) without recomputing it.
                for (const auto &e : x[r])
                    wc[size_t(e.first)] += d * e.second;
                bc += d;
            }
        }
        // Folding the ratio into the weights lets the stored model score unscaled TF-IDF rows:
        // w·(x∘r) equals (w∘r)·x.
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
    model.m_plain = options.plain;
    for (double v : b)
        model.m_bias.push_back(rounded(v, 1e-4));
    // Terms whose idf is 0 have no column; a term is kept only when at least one class weight,
    // rounded to 1e-3, exceeds pruneBelow in magnitude.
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

NgramModel NgramModel::fitRegression(const QList<QString> &texts, const std::vector<double> &values,
                                     const FitOptions &options)
{
    const Matrix m = tfidf(texts, options);
    const size_t n = m.x.size(), terms = size_t(m.names.size());
    // The intercept is not penalised: columns and values are centred (implicitly,
    // so the rows stay sparse), then (Xc'Xc + ridge I) w = Xc'(y - mean) by conjugate gradients.
    double mean = 0;
    for (double v : values)
        mean += v;
    // The max with 1 keeps an empty training set from dividing by zero; values must hold at least
    // as many entries as texts.
    mean /= std::max<size_t>(1, n);
    std::vector<double> mu(terms, 0.0);
    for (const Row &row : m.x)
        for (const auto &[id, v] : row)
            mu[size_t(id)] += v / double(n);
    // Computes Xc·w as X·w minus mu·w on every row, so no dense centred matrix is built.
    auto times = [&](const std::vector<double> &w) { // Xc w
        double shift = 0;
        for (size_t t = 0; t < terms; ++t)
            shift += mu[t] * w[t];
        std::vector<double> out(n, -shift);
        for (size_t r = 0; r < n; ++r)
            for (const auto &[id, v] : m.x[r])
                out[r] += v * w[size_t(id)];
        return out;
    };
    // Computes Xc'·u as X'·u minus each column mean times the sum of u.
    auto transposed = [&](const std::vector<double> &u) { // Xc' u
        double sum = 0;
        for (double v : u)
            sum += v;
        std::vector<double> out(terms);
        for (size_t t = 0; t < terms; ++t)
            out[t] = -mu[t] * sum;
        for (size_t r = 0; r < n; ++r)
            for (const auto &[id, v] : m.x[r])
                out[size_t(id)] += v * u[r];
        return out;
    };
    std::vector<double> centred(n);
    for (size_t r = 0; r < n; ++r)
        centred[r] = values[r] - mean;
    // Conjugate gradients start from w = 0, so the first residual is the right-hand side Xc'(y −
    // mean) itself.
    std::vector<double> w(terms, 0.0), residual = transposed(centred), direction = residual;
    auto dot = [](const std::vector<double> &a, const std::vector<double> &b) {
        double s = 0;
        for (size_t i = 0; i < a.size(); ++i)
            s += a[i] * b[i];
        return s;
    };
    double rr = dot(residual, residual);
    // Iteration stops once the squared residual falls to 1e-12 of its start or after epochs steps
    // (at least one).
    const double stop = rr * 1e-12;
    for (int step = 0; step < std::max(1, options.epochs) && rr > stop; ++step) {
        std::vector<double> ad = transposed(times(direction));
        for (size_t t = 0; t < terms; ++t)
            ad[t] += options.ridge * direction[t];
        const double alpha = rr / dot(direction, ad);
        for (size_t t = 0; t < terms; ++t) {
            w[t] += alpha * direction[t];
            residual[t] -= alpha * ad[t];
        }
        const double next = dot(residual, residual);
        for (size_t t = 0; t < terms; ++t)
            direction[t] = residual[t] + next / rr * direction[t];
        rr = next;
    }
    // The bias undoes the centring: x·w + bias equals (x − mu)·w + mean for an uncentred row.
    double bias = mean;
    for (size_t t = 0; t < terms; ++t)
        bias -= mu[t] * w[t];

    NgramModel model;
    // A single class means scores returns one value, the prediction.
    model.m_classes = {QStringLiteral("value")};
    model.m_scale = options.scale;
    model.m_wordMax = options.wordMax;
    model.m_charMin = options.charMin;
    model.m_charMax = options.charMax;
    model.m_plain = options.plain;
    model.m_bias.push_back(rounded(bias, 1e-4));
    for (size_t t = 0; t < terms; ++t) {
        if (m.idf[t] <= 0)
            continue;
        const float weight = rounded(w[t], 1e-4);
        if (std::abs(weight) > options.pruneBelow)
            model.m_terms.insert(m.names[qsizetype(t)], Term{float(m.idf[t]), {weight}});
    }
    return model;
}

// Writes the classes, bias and scale lines, an ngrams line only when the settings differ from 2,
// 2, 5, a form line for the plain form, then one line per term: name, idf and one weight per
// class.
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
    if (m_plain)
        out += "form\tplain\n";
    // Sorted names keep the output the same for the same model.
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
    // Any malformed line makes the whole result a default model; the three header lines are
    // required and in this order.
    if (lines.size() < 3 || !lines[0].startsWith("classes\t") || !lines[1].startsWith("bias\t") ||
        !lines[2].startsWith("scale\t"))
        return {};
    for (const QByteArray &c : lines[0].split('\t').mid(1))
        model.m_classes << QString::fromUtf8(c);
    const qsizetype k = model.m_classes.size();
    const QList<QByteArray> bias = lines[1].split('\t').mid(1);
    // The number of biases must match the number of classes.
    if (bias.size() != k)
        return {};
    bool ok = false;
    for (const QByteArray &v : bias) {
        model.m_bias.push_back(v.toFloat(&ok));
        if (!ok || !std::isfinite(model.m_bias.back()))
            return {};
    }
    // mid(6) skips "scale\t"; a scale that is NaN, not positive or at least 1e6 is refused.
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
    if (lines.size() > first && lines[first].startsWith("form\t")) {
        // Any form other than plain is refused rather than ignored.
        if (lines[first] != "form\tplain")
            return {};
        model.m_plain = true;
        ++first;
    }
    for (qsizetype i = first; i < lines.size(); ++i) {
        // Blank lines are skipped, including the one after the final newline.
        if (lines[i].isEmpty())
            continue;
        const QList<QByteArray> cells = lines[i].split('\t');
        // A term line needs its name, its idf and one weight per class.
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
    // Scoring starts from the biases; a text with no known terms scores as the biases alone.
    std::vector<double> s(m_bias.begin(), m_bias.end());
    if (m_classes.isEmpty())
        return s;
    const QHash<QString, int> counts = terms(text, m_wordMax, m_charMin, m_charMax, m_plain);
    struct Entry {
        const Term *term;
        double value;
        int block;
    };
    std::vector<Entry> row;
    double norm[2] = {0, 0};
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        const auto term = m_terms.constFind(it.key());
        if (term == m_terms.cend())
            continue;
        // Same sub-linear frequency times idf as in fitting; terms the model lacks are skipped.
        const double v = (1.0 + std::log(double(it.value()))) * term->idf;
        const int block = m_plain && it.key().startsWith(QStringLiteral("c:")) ? 1 : 0;
        row.push_back({&term.value(), v, block});
        norm[block] += v * v;
    }
    // The norm counts only the model's terms, as in fitting (pruned terms had
    // near-zero weights, so leaving them out of the norm changes little).
    for (double &n : norm)
        n = std::sqrt(n);
    for (const Entry &e : row)
        for (size_t c = 0; c < s.size(); ++c)
            s[c] += e.term->weights[c] * e.value / norm[e.block];
    return s;
}

std::vector<double> NgramModel::probabilities(const QString &text) const
{
    std::vector<double> p = scores(text);
    if (p.empty())
        return p;
    // Subtracting the top score keeps every exponent at or below zero, so exp cannot overflow:
    // scores 1 and 0 with scale 2 give 1 and 0.135, i.e. 0.881 and 0.119.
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
