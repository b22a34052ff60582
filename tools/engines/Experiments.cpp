/*
 * Runs a plain bag-of-n-grams topic experiment on the MATH records. termCounts turns each record
 * form into sparse term counts, fit weights them by TF-IDF and trains an SVM, logistic regression
 * or one-hidden-layer network, and predict scores one row. run drives repeated 5-fold
 * cross-validation over the development training questions, with the extra records in every fit
 * set, then one fit scored on the held-out questions. All of this shares one process-wide term
 * dictionary: terms first seen after a fit have ids past that fit's idf table, so vectorise drops
 * them.
 */
#include "Lab.h"

namespace lab {

// ---- Experiments: a plain TF-IDF bag of n-grams with a linear model ----------
// MATH topic figures (CV and held-out, also weighted as MATH's own test split is
// distributed) of models without the classifier's rules or field model.
// LAB_BL_* variables: WORDS (max word n), CMIN/CMAX (char n-grams, 0 = none),
// CHARWB (char n-grams within words), MINDF, MODEL (svm|lr|mlp), C, L2, EPOCHS, LR,
// HIDDEN/DROPOUT/INIT (mlp), BALANCE, CLASSES (7|6), RAW (LaTeX source instead of
// readable text), OURS (add the classifier's features), RULES, SOURCE (source form
// only), SUBLINEAR, IDF; LAB_BL_SPLIT_ONLY fits the held-out model on the MATH split alone.
namespace experiments {

// Every field is read from the environment when an Options is constructed, so run builds one and
// hands it to every step; the values in the calls are the defaults.
struct Options {
    int words = int(envDouble("LAB_BL_WORDS", 2));
    int cmin = int(envDouble("LAB_BL_CMIN", 2)), cmax = int(envDouble("LAB_BL_CMAX", 5));
    int minDf = int(envDouble("LAB_BL_MINDF", 2));
    QString model = qEnvironmentVariable("LAB_BL_MODEL", "svm");
    double c = envDouble("LAB_BL_C", 1.0), l2 = envDouble("LAB_BL_L2", 1e-5);
    int epochs = int(envDouble("LAB_BL_EPOCHS", 20));
    double lr = envDouble("LAB_BL_LR", 0.5);
    double balance = envDouble("LAB_BL_BALANCE", 1.0);
    bool sublinear = envDouble("LAB_BL_SUBLINEAR", 1) != 0;
    bool idf = envDouble("LAB_BL_IDF", 1) != 0;
    bool raw = envDouble("LAB_BL_RAW", 0) != 0; // the LaTeX source, not the normalised text
    bool rules = envDouble("LAB_BL_RULES", 0) != 0;
    bool ours = envDouble("LAB_BL_OURS", 0) != 0; // add the classifier's own features
    bool sourceOnly = envDouble("LAB_BL_SOURCE", 0) != 0;
    bool charWb = envDouble("LAB_BL_CHARWB", 0) != 0;
};

// Never cleared, so ids stay stable across all folds and the held-out fit, and its size only
// grows.
QHash<QString, int> &dictionary()
{
    static QHash<QString, int> d;
    return d;
}

// Ids are dense: a new term gets the current size. Starting empty, "w:a" gets 0, "w:b" gets 1, and
// "w:a" again returns 0.
int termId(const QString &t)
{
    auto &d = dictionary();
    auto it = d.constFind(t);
    if (it != d.cend())
        return it.value();
    const int id = int(d.size());
    d.insert(t, id);
    return id;
}

// Term counts of a text: (term id, count), sorted by id.
std::vector<std::pair<int, float>> termCounts(const QString &text, const Options &o)
{
    // simplified collapses whitespace runs to single spaces, so character n-grams never see double
    // spaces or newlines.
    QString norm = o.raw ? text.toLower() : TextFeatures::normalise(text);
    norm = norm.simplified();
    QHash<int, float> counts;
    // Tokens are runs of lowercase Latin or Greek letters, runs of digits, or a single character
    // that is neither space nor word character.
    static const QRegularExpression word(QStringLiteral("[a-zα-ω]+|\\d+|[^\\s\\w]"));
    QStringList words;
    auto it = word.globalMatch(norm);
    while (it.hasNext())
        words << it.next().captured(0);
    // Word n-grams of length 1 up to o.words, joined by spaces. With tokens [x, +, 1] and words 2
    // this gives w:x, w:+, w:1, w:x +, w:+ 1.
    for (int n = 1; n <= o.words; ++n)
        for (qsizetype i = 0; i + n <= words.size(); ++i)
            counts[termId("w:" + words.mid(i, n).join(' '))] += 1;
    // A cmax of 0 switches character n-grams off.
    if (o.cmax > 0) {
        // Each space-separated word is padded with a space on each side, so grams mark word edges
        // and never span two words. "ab" becomes " ab ", and n = 2..3 gives " a", "ab", "b ", "
        // ab", "ab ".
        if (o.charWb) {
            for (const QString &w : norm.split(' ', Qt::SkipEmptyParts)) {
                const QString p = ' ' + w + ' ';
                for (int n = o.cmin; n <= o.cmax; ++n)
                    for (qsizetype i = 0; i + n <= p.size(); ++i)
                        counts[termId("c:" + p.mid(i, n))] += 1;
            }
        } else {
            // Without charWb, grams run over the whole string and may cross word boundaries.
            for (int n = o.cmin; n <= o.cmax; ++n)
                for (qsizetype i = 0; i + n <= norm.size(); ++i)
                    counts[termId("c:" + norm.mid(i, n))] += 1;
        }
    }
    // The "w:", "c:" and "o:" prefixes keep the three kinds of term apart in the one dictionary.
    if (o.ours)
        for (const QString &f : TextFeatures::classifierFeatures(text, featureSet()))
            counts[termId("o:" + f)] += 1;
    std::vector<std::pair<int, float>> out;
    for (auto i = counts.cbegin(); i != counts.cend(); ++i)
        out.push_back({i.key(), i.value()});
    // Ids are unique within a row, so this orders the row by term id.
    std::sort(out.begin(), out.end());
    return out;
}

using Row = std::vector<std::pair<int, float>>;

// An idf of 0 marks a term dropped by minDf or never seen in the fit rows. h > 0 is what tells
// predict to use the network instead of w and b.
struct Fitted {
    std::vector<double> idf; // by term id, 0 = unused
    std::vector<double> w;   // term id * k + class
    std::vector<double> b;
    int k = 0;
    // One hidden layer (LAB_BL_MODEL=mlp): input term id * h + unit, then unit * k + class.
    int h = 0;
    std::vector<float> w1, b1, w2, b2;
};

// Hidden activations (ReLU) and class scores of an MLP.
void mlpForward(const Fitted &m, const Row &v, std::vector<double> &hidden, std::vector<double> &scores)
{
    // The hidden layer is b1 plus, for each present term, its w1 row scaled by the term's value,
    // then ReLU. Units at zero are skipped when building the scores because they add nothing. Term
    // ids must be below the fitted term count; vectorise ensures this.
    const size_t h = size_t(m.h), k = size_t(m.k);
    hidden.assign(m.b1.begin(), m.b1.end());
    for (const auto &e : v) {
        const float *row = &m.w1[size_t(e.first) * h];
        for (size_t j = 0; j < h; ++j)
            hidden[j] += row[j] * e.second;
    }
    for (double &x : hidden)
        x = std::max(0.0, x);
    scores.assign(m.b2.begin(), m.b2.end());
    for (size_t j = 0; j < h; ++j)
        if (hidden[j] > 0)
            for (size_t c = 0; c < k; ++c)
                scores[c] += m.w2[j * k + c] * hidden[j];
}

// w1 starts as normals scaled by LAB_BL_INIT and w2 as normals scaled by sqrt(2/h); biases start
// at zero. The fixed seed makes runs repeatable.
void fitMlp(Fitted &m, const std::vector<Row> &x, const std::vector<int> &labels, const std::vector<double> &sw,
            size_t terms, const Options &o)
{
    const size_t h = size_t(envDouble("LAB_BL_HIDDEN", 64)), k = size_t(m.k);
    m.h = int(h);
    std::mt19937 rng(11);
    std::normal_distribution<double> normal(0.0, 1.0);
    const double scale1 = envDouble("LAB_BL_INIT", 0.1), scale2 = std::sqrt(2.0 / double(h));
    m.w1.resize(terms * h);
    for (float &v : m.w1)
        v = float(normal(rng) * scale1);
    m.b1.assign(h, 0.0f);
    m.w2.resize(h * k);
    for (float &v : m.w2)
        v = float(normal(rng) * scale2);
    m.b2.assign(k, 0.0f);
    // AdaGrad squared-gradient sums start at 1e-8, so the first division by their square root is
    // never by zero.
    std::vector<float> g1(m.w1.size(), 1e-8f), gb1(h, 1e-8f), g2(m.w2.size(), 1e-8f), gb2(k, 1e-8f);
    std::vector<size_t> order(x.size());
    std::iota(order.begin(), order.end(), 0);
    std::vector<double> hidden, scores, dh(h);
    const double lr = o.lr, l2 = o.l2;
    const double dropout = envDouble("LAB_BL_DROPOUT", 0.0);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (int epoch = 0; epoch < o.epochs; ++epoch) {
        std::shuffle(order.begin(), order.end(), rng);
        for (size_t r : order) {
            mlpForward(m, x[r], hidden, scores);
            // Inverted dropout zeroes each unit with probability dropout and scales survivors by
            // 1/(1-dropout), so the expected activation is unchanged. With 0.5, a kept 2 becomes
            // 4. The scores are then rebuilt from the dropped layer.
            if (dropout > 0) {
                for (size_t j = 0; j < h; ++j)
                    hidden[j] = unit(rng) < dropout ? 0.0 : hidden[j] / (1 - dropout);
                scores.assign(m.b2.begin(), m.b2.end());
                for (size_t j = 0; j < h; ++j)
                    for (size_t c = 0; c < k; ++c)
                        scores[c] += m.w2[j * k + c] * hidden[j];
            }
            softmaxInPlace(scores);
            std::fill(dh.begin(), dh.end(), 0.0);
            // p - onehot is the softmax cross-entropy gradient of each score, scaled by the
            // sample's balance weight.
            for (size_t c = 0; c < k; ++c) {
                const double g = (scores[c] - (size_t(labels[r]) == c ? 1.0 : 0.0)) * sw[r];
                gb2[c] += float(g * g);
                m.b2[c] -= float(lr * g / std::sqrt(gb2[c]));
                for (size_t j = 0; j < h; ++j) {
                    // Inactive or dropped units pass no gradient, so their w2 weights and their L2
                    // shrinkage are left untouched for this sample.
                    if (hidden[j] <= 0)
                        continue;
                    float &wv = m.w2[j * k + c];
                    // dh reads w2 before the update on the following lines, so backpropagation
                    // uses the weights the forward pass used.
                    dh[j] += g * wv;
                    const double gi = g * hidden[j] + l2 * wv;
                    g2[j * k + c] += float(gi * gi);
                    wv -= float(lr * gi / std::sqrt(g2[j * k + c]));
                }
            }
            for (size_t j = 0; j < h; ++j) {
                if (hidden[j] <= 0)
                    continue;
                gb1[j] += float(dh[j] * dh[j]);
                m.b1[j] -= float(lr * dh[j] / std::sqrt(gb1[j]));
            }
            // Only w1 rows of terms present in this sample are updated, so L2 shrinkage reaches a
            // row only when its term occurs.
            for (const auto &e : x[r]) {
                float *row = &m.w1[size_t(e.first) * h];
                float *acc = &g1[size_t(e.first) * h];
                for (size_t j = 0; j < h; ++j) {
                    if (hidden[j] <= 0)
                        continue;
                    const double gi = dh[j] * e.second + l2 * row[j];
                    acc[j] += float(gi * gi);
                    row[j] -= float(lr * gi / std::sqrt(acc[j]));
                }
            }
        }
    }
}

// Terms unknown to the model or with idf 0 are dropped, tf is optionally 1+ln(count), and the row
// is L2-normalised. Counts 1 and 3 with idf 1 give tf 1 and 2.10, norm 2.33, values 0.43 and 0.90.
Row vectorise(const Row &counts, const Fitted &m, const Options &o)
{
    Row v;
    double norm = 0;
    for (const auto &[id, c] : counts) {
        if (size_t(id) >= m.idf.size() || m.idf[size_t(id)] == 0)
            continue;
        const double tf = o.sublinear ? 1.0 + std::log(c) : c;
        const double x = tf * m.idf[size_t(id)];
        v.push_back({id, float(x)});
        norm += x * x;
    }
    norm = std::sqrt(norm);
    for (auto &e : v)
        e.second = float(e.second / std::max(norm, 1e-12));
    return v;
}

// Rows hold every form of each record, so both n and the document frequencies count forms, not
// records.
Fitted fit(const std::vector<const Row *> &rows, const std::vector<int> &labels, int k, const Options &o)
{
    Fitted m;
    m.k = k;
    const size_t terms = size_t(dictionary().size());
    std::vector<int> df(terms, 0);
    for (const Row *r : rows)
        for (const auto &e : *r)
            ++df[size_t(e.first)];
    m.idf.assign(terms, 0.0);
    const double n = double(rows.size());
    for (size_t t = 0; t < terms; ++t)
        if (df[t] >= o.minDf)
            m.idf[t] = o.idf ? std::log((1 + n) / (1 + df[t])) + 1 : 1.0;
    std::vector<Row> x;
    for (const Row *r : rows)
        x.push_back(vectorise(*r, m, o));
    QList<int> qlabels(labels.begin(), labels.end());
    // Weights are (mean class size / own class size)^balance. Class sizes 10, 20 and 30 with
    // balance 1 give 2, 1 and 0.67.
    const std::vector<double> sw = balancedWeights(qlabels, o.balance);
    m.w.assign(terms * size_t(k), 0.0);
    m.b.assign(size_t(k), 0.0);
    std::mt19937 rng(7);
    std::vector<size_t> order(x.size());
    std::iota(order.begin(), order.end(), 0);
    if (o.model == "mlp") {
        fitMlp(m, x, labels, sw, terms, o);
        return m;
    }
    // For each class, wc keeps the sum over i of alpha_i*y_i*x_i, with slot terms as the bias.
    if (o.model == "svm") {
        // One-vs-rest L2-loss linear SVM, dual coordinate descent (bias as a feature of value 1).
        for (int c = 0; c < k; ++c) {
            std::vector<double> alpha(x.size(), 0.0), wc(terms + 1, 0.0);
            std::vector<double> qii(x.size());
            for (size_t i = 0; i < x.size(); ++i) {
                double s = 1.0;
                for (const auto &e : x[i])
                    s += double(e.second) * e.second;
                // The diagonal entry is |x|^2, plus 1 for the bias feature, plus the L2-loss term
                // 1/(2C*sw). The sample weight acts as a per-sample C.
                qii[i] = s + 1.0 / (2 * o.c * sw[i]);
            }
            for (int epoch = 0; epoch < o.epochs; ++epoch) {
                std::shuffle(order.begin(), order.end(), rng);
                for (size_t i : order) {
                    const double y = labels[i] == c ? 1.0 : -1.0;
                    double s = wc[terms];
                    for (const auto &e : x[i])
                        s += wc[size_t(e.first)] * e.second;
                    // Gradient of the dual for this example. Alpha is then projected onto alpha >=
                    // 0. On the first visit, with alpha and wc at zero, g = -1 and alpha becomes
                    // 1/qii.
                    const double g = y * s - 1 + alpha[i] / (2 * o.c * sw[i]);
                    const double old = alpha[i];
                    alpha[i] = std::max(0.0, alpha[i] - g / qii[i]);
                    const double d = (alpha[i] - old) * y;
                    if (d != 0) {
                        for (const auto &e : x[i])
                            wc[size_t(e.first)] += d * e.second;
                        wc[terms] += d;
                    }
                }
            }
            // Copied into the shared term*k+class layout that predict reads.
            for (size_t t = 0; t < terms; ++t)
                m.w[t * size_t(k) + size_t(c)] = wc[t];
            m.b[size_t(c)] = wc[terms];
        }
    } else {
        // Multinomial logistic regression, AdaGrad.
        std::vector<double> gw(m.w.size(), 1e-8), gb(size_t(k), 1e-8);
        std::vector<double> p(static_cast<size_t>(k));
        for (int epoch = 0; epoch < o.epochs; ++epoch) {
            std::shuffle(order.begin(), order.end(), rng);
            // All k scores are taken before any update, so the softmax and every class's gradient
            // come from the same weights.
            for (size_t r : order) {
                for (int c = 0; c < k; ++c) {
                    double s = m.b[size_t(c)];
                    for (const auto &e : x[r])
                        s += m.w[size_t(e.first) * size_t(k) + size_t(c)] * e.second;
                    p[size_t(c)] = s;
                }
                softmaxInPlace(p);
                for (int c = 0; c < k; ++c) {
                    const double g = (p[size_t(c)] - (labels[r] == c ? 1.0 : 0.0)) * sw[r];
                    gb[size_t(c)] += g * g;
                    m.b[size_t(c)] -= o.lr * g / std::sqrt(gb[size_t(c)]);
                    for (const auto &e : x[r]) {
                        const size_t j = size_t(e.first) * size_t(k) + size_t(c);
                        const double gi = g * e.second + o.l2 * m.w[j];
                        gw[j] += gi * gi;
                        m.w[j] -= o.lr * gi / std::sqrt(gw[j]);
                    }
                }
            }
        }
    }
    return m;
}

// The counts are vectorised with this model's idf table. For the linear models the strict > means
// a tie goes to the lower class index.
int predict(const Fitted &m, const Row &counts, const Options &o)
{
    const Row v = vectorise(counts, m, o);
    if (m.h > 0) {
        std::vector<double> hidden, scores;
        mlpForward(m, v, hidden, scores);
        return int(std::max_element(scores.begin(), scores.end()) - scores.begin());
    }
    int best = 0;
    double bestScore = -1e300;
    for (int c = 0; c < m.k; ++c) {
        double s = m.b[size_t(c)];
        for (const auto &e : v)
            s += m.w[size_t(e.first) * size_t(m.k) + size_t(c)] * e.second;
        if (s > bestScore) {
            bestScore = s;
            best = c;
        }
    }
    return best;
}

int run(const DataSet &data)
{
    const Options o;
    QStringList classes{"Arithmetic",  "Algebra",     "Algebra:intermediate", "Geometry",
                        "Precalculus", "Probability", "Number Theory"};
    // With 6 classes, Intermediate Algebra is no longer its own class and is mapped through
    // evaluationTopic like the rest.
    const bool join = envDouble("LAB_BL_CLASSES", 7) == 6;
    if (join)
        classes.removeAll("Algebra:intermediate");
    // Returns -1 for non-MATH records and for topics missing from classes; evaluate skips both in
    // fitting and in testing.
    auto classOf = [&](const Record &r) -> int {
        if (r.source != "MATH")
            return -1;
        if (r.label == "Intermediate Algebra" && !join)
            return int(classes.indexOf("Algebra:intermediate"));
        return int(classes.indexOf(evaluationTopic(r)));
    };
    // Every MATH record's forms, vectorised once.
    QHash<const Record *, std::vector<Row>> forms;
    // Cached by record address. Form 0 is the question as stored and form 1, unless sourceOnly, is
    // its drawn form. Both forms are fitted on, but only form 0 is predicted.
    auto formsOf = [&](const Record &r) -> const std::vector<Row> & {
        auto it = forms.find(&r);
        if (it == forms.end()) {
            std::vector<Row> f{termCounts(r.question, o)};
            if (!o.sourceOnly)
                f.push_back(termCounts(drawnForm(r.question), o));
            it = forms.insert(&r, f);
        }
        return it.value();
    };
    // Natural frequency of each (label, level) cell, from the MATH train split:
    // the development questions are 20 per cell, MATH's own test split is not.
    QHash<QString, double> natural;
    // The key is the label followed by the level digits. A test question whose cell has no MATH
    // train record gets weight 0 in the weighted figures.
    for (const Record &r : data.extra)
        natural[r.label + QString::number(r.level)] += 1;
    struct Tally {
        int right = 0, total = 0, arithRight = 0, arithTotal = 0;
        double natRight = 0, natTotal = 0;
        QMap<QString, std::pair<int, int>> perLabel;
        QMap<int, std::pair<int, int>> perLevel;
    };
    auto evaluate = [&](const QList<const Record *> &fitSet, const QList<const Record *> &testSet, Tally &tally) {
        std::vector<const Row *> rows;
        std::vector<int> labels;
        for (const Record *r : fitSet) {
            const int c = classOf(*r);
            if (c < 0)
                continue;
            for (const Row &row : formsOf(*r)) {
                rows.push_back(&row);
                labels.push_back(c);
            }
        }
        const Fitted m = fit(rows, labels, int(classes.size()), o);
        for (const Record *r : testSet) {
            if (classOf(*r) < 0)
                continue;
            // section drops the ":intermediate" suffix, so that class is scored as Algebra.
            QString topic = classes[predict(m, formsOf(*r)[0], o)].section(':', 0, 0);
            if (o.rules)
                topic = QuestionClassifier::ruleTopic(TextFeatures::normalise(r->question), topic);
            const QString expected = evaluationTopic(*r);
            const bool right = acceptedTopic(expected, topic);
            tally.right += right;
            ++tally.total;
            const double nat = natural.value(r->label + QString::number(r->level));
            tally.natRight += right * nat;
            tally.natTotal += nat;
            tally.perLabel[r->label].first += right;
            ++tally.perLabel[r->label].second;
            tally.perLevel[r->level].first += right;
            ++tally.perLevel[r->level].second;
            if (expected == "Arithmetic") {
                tally.arithRight += right;
                ++tally.arithTotal;
            }
        }
    };
    QList<const Record *> devTrain, heldOut, extra;
    for (const Record &r : data.dev)
        (isHeldOut(r) ? heldOut : devTrain) << &r;
    for (const Record &r : data.extra)
        extra << &r;
    Tally cv;
    // Two partitions by default, giving 10 fits. fold/5 picks the partition and fold%5 the fold
    // within it; fold 7 tests fold 2 of partition 1.
    const int repeats =
        qEnvironmentVariableIsSet("LAB_PARTITIONS") ? qEnvironmentVariableIntValue("LAB_PARTITIONS") : 2;
    for (int fold = 0; fold < 5 * repeats; ++fold) {
        // The extra records are in every fit set and are never tested.
        QList<const Record *> fitSet = extra, test;
        for (const Record *r : devTrain)
            (foldOf(*r, fold / 5) == fold % 5 ? test : fitSet) << r;
        evaluate(fitSet, test, cv);
    }
    Tally held;
    QList<const Record *> fitAll = extra;
    // The held-out fit also uses all development training questions unless LAB_BL_SPLIT_ONLY is
    // set.
    if (!qEnvironmentVariableIsSet("LAB_BL_SPLIT_ONLY"))
        fitAll << devTrain;
    evaluate(fitAll, heldOut, held);
    // The reported term count includes terms seen only in test rows and in every fold's fit.
    out() << "baseline " << o.model << " words 1-" << o.words << " chars " << o.cmin << "-" << o.cmax << " C " << o.c
          << " l2 " << o.l2 << " epochs " << o.epochs << " | CV MATH " << percent(cv.right, cv.total) << " arith "
          << percent(cv.arithRight, cv.arithTotal) << " | held-out " << percent(held.right, held.total) << " arith "
          << percent(held.arithRight, held.arithTotal) << " (" << dictionary().size() << " terms)\n";
    out() << "  CV weighted as MATH's own distribution " << percent(cv.natRight, cv.natTotal) << "; held-out "
          << percent(held.natRight, held.natTotal) << "\n  CV per label:";
    for (auto it = cv.perLabel.cbegin(); it != cv.perLabel.cend(); ++it)
        out() << " " << it.key() << " " << percent(it.value().first, it.value().second) << ";";
    out() << "\n  CV per level:";
    for (auto it = cv.perLevel.cbegin(); it != cv.perLevel.cend(); ++it)
        out() << " " << it.key() << " " << percent(it.value().first, it.value().second) << ";";
    out() << "\n";
    out().flush();
    return 0;
}

} // namespace experiments

// The entry point outside the namespace; it only forwards to experiments::run.
int runExperiments(const DataSet &data)
{
    return experiments::run(data);
}

} // namespace lab
