/*
 * Trains and applies a softmax classifier whose per-class weights are kept under each feature's
 * name. fit indexes the features that occur at least minCount times. It then runs either
 * full-batch accelerated descent (batchSteps > 0, optionally with entropy-based term weighting) or
 * shuffled AdaGrad epochs. Finally it rounds the weights to three decimals and drops rows that
 * round to near zero. fitNaiveBayes builds the same structure from smoothed counts and marks it
 * unscaled. serialise and parse round-trip a tab-separated text form, and probabilities and
 * predict score a feature list by adding its known rows onto the biases.
 */
#include "LinearModel.h"

#include <QList>
#include <algorithm>
#include <cmath>
#include <numeric>
#include <random>

namespace engines {
namespace {

void softmax(std::vector<double> &scores)
{
    // Subtracting the maximum keeps every exponent at or below 0, so large scores cannot overflow
    // exp. The vector must not be empty, since the max element is dereferenced.
    const double top = *std::max_element(scores.begin(), scores.end());
    double sum = 0;
    for (double &s : scores) {
        s = std::exp(s - top);
        sum += s;
    }
    for (double &s : scores)
        s /= sum;
}

// Per-feature value factors: 1 + gamma * (1 - H / log K), H the entropy of the
// feature's class distribution (class frequencies normalised by class size).
std::vector<double> termWeights(const std::vector<std::vector<int>> &rows, const QList<int> &labels, int k,
                                size_t features, double gamma)
{
    // With gamma <= 0 every factor stays 1, which leaves the batch fit unweighted.
    std::vector<double> factors(features, 1.0);
    if (gamma <= 0)
        return factors;
    const size_t kk = size_t(k);
    std::vector<double> classSize(kk, 0.0), counts(features * kk, 0.0);
    for (size_t r = 0; r < rows.size(); ++r) {
        // Labels are used as indices here, so each must lie in [0, k).
        const size_t c = size_t(labels[qsizetype(r)]);
        classSize[c] += 1;
        for (int f : rows[r])
            counts[size_t(f) * kk + c] += 1;
    }
    int used = 0;
    for (double size : classSize)
        used += size > 0;
    // The maximum entropy uses only classes that have samples, and at least two, so the division
    // below never divides by zero.
    const double maxEntropy = std::log(std::max(2, used));
    std::vector<double> share(kk);
    for (size_t f = 0; f < features; ++f) {
        double sum = 0;
        for (size_t c = 0; c < kk; ++c) {
            // Smoothed frequency relative to class size, so large classes do not look favoured. A
            // feature seen 3 times among 9 samples of class c gets (3 + 0.5) / 10 = 0.35.
            share[c] = classSize[c] > 0 ? (counts[f * kk + c] + 0.5) / (classSize[c] + 1.0) : 0.0;
            sum += share[c];
        }
        double entropy = 0;
        for (size_t c = 0; c < kk; ++c)
            if (share[c] > 0)
                entropy -= share[c] / sum * std::log(share[c] / sum);
        // A feature spread evenly over the classes gets a factor near 1, and one concentrated in a
        // single class gets up to 1 + gamma.
        factors[f] = 1.0 + gamma * (1.0 - entropy / maxEntropy);
    }
    return factors;
}

// Nesterov-accelerated gradient descent on the mean (weighted) log loss
// plus l2/2 |w|^2, with feature values scaled by sf (folded into w at the end).
// The step is 1 / (largest squared row length), which keeps the descent stable.
void fitBatch(const std::vector<std::vector<int>> &rows, const QList<QStringList> &samples, const QList<int> &labels,
              int k, const LinearModel::FitOptions &options, const std::vector<double> &sf, std::vector<double> &w,
              std::vector<double> &b)
{
    const size_t n = rows.size();
    // Samples past the end of sampleWeights weigh 1. The total turns the summed loss into a
    // weighted mean.
    std::vector<double> sampleWeight(n, 1.0);
    double total = 0;
    for (size_t r = 0; r < n; ++r) {
        if (r < options.sampleWeights.size())
            sampleWeight[r] = options.sampleWeights[r];
        total += sampleWeight[r];
    }
    std::vector<double> value(n);
    for (size_t r = 0; r < n; ++r)
        value[r] = samples[qsizetype(r)].isEmpty() ? 0.0 : 1.0 / std::sqrt(double(samples[qsizetype(r)].size()));
    double maxNorm = 1.0; // squared row length, the bias included
    for (size_t r = 0; r < n; ++r) {
        // The bias acts as a feature of value 1, hence the start at 1. The largest squared row
        // length bounds the loss's curvature and so sets the step.
        double sum = 1.0;
        for (int f : rows[r])
            sum += sf[size_t(f)] * sf[size_t(f)] * value[r] * value[r];
        maxNorm = std::max(maxNorm, sum);
    }
    std::vector<double> yw = w, yb = b, prevW = w, prevB = b; // look-ahead point and previous iterate
    std::vector<double> gw(w.size()), gb(k), p(k);
    // l2 is added because the penalty raises the curvature by that much.
    const double step = 1.0 / (maxNorm + options.l2);
    for (int t = 1; t <= options.batchSteps; ++t) {
        std::fill(gw.begin(), gw.end(), 0.0);
        std::fill(gb.begin(), gb.end(), 0.0);
        for (size_t r = 0; r < n; ++r) {
            const auto &row = rows[r];
            for (int c = 0; c < k; ++c) {
                double s = yb[c];
                for (int f : row)
                    s += yw[size_t(f) * k + c] * value[r] * sf[size_t(f)];
                p[c] = s;
            }
            softmax(p);
            const double scale = sampleWeight[r] / total;
            for (int c = 0; c < k; ++c) {
                const double g = (p[c] - (labels[qsizetype(r)] == c ? 1.0 : 0.0)) * scale;
                gb[c] += g;
                for (int f : row)
                    gw[size_t(f) * k + c] += g * value[r] * sf[size_t(f)];
            }
        }
        // The momentum is 0 on the first step and 0.5 at t = 4, and it tends towards 1.
        const double momentum = (t - 1.0) / (t + 2.0);
        for (size_t i = 0; i < w.size(); ++i) {
            // The gradient is taken at the look-ahead point. The penalty applies to weights only,
            // never to biases.
            const double next = yw[i] - step * (gw[i] + options.l2 * yw[i]);
            yw[i] = next + momentum * (next - prevW[i]);
            prevW[i] = next;
        }
        for (int c = 0; c < k; ++c) {
            const double next = yb[size_t(c)] - step * gb[size_t(c)];
            yb[size_t(c)] = next + momentum * (next - prevB[size_t(c)]);
            prevB[size_t(c)] = next;
        }
    }
    // The last plain iterate, not the look-ahead point, becomes the result.
    w = prevW;
    b = prevB;
    // The weights were learnt on values multiplied by sf. Folding sf in here lets prediction use
    // the plain values and get the same scores.
    for (size_t f = 0; f < sf.size(); ++f)
        for (int c = 0; c < k; ++c)
            w[f * size_t(k) + size_t(c)] *= sf[f];
}

} // namespace

LinearModel LinearModel::fit(const QList<QStringList> &samples, const QList<int> &labels, const QStringList &classes,
                             const FitOptions &options)
{
    const int k = int(classes.size());
    QHash<QString, int> counts;
    for (const QStringList &sample : samples)
        for (const QString &f : sample)
            ++counts[f];
    QHash<QString, int> index;
    QStringList names;
    // Index order follows QHash iteration. Only the names are kept in the model, so the order does
    // not matter after fitting.
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        if (it.value() >= options.minCount) {
            index.insert(it.key(), int(names.size()));
            names << it.key();
        }
    }
    // Samples as index lists; a feature's value is 1/sqrt(feature count) so long texts do not dominate.
    std::vector<std::vector<int>> rows(samples.size());
    for (qsizetype i = 0; i < samples.size(); ++i)
        for (const QString &f : samples[i]) {
            const auto it = index.constFind(f);
            if (it != index.cend())
                rows[i].push_back(it.value());
        }

    // Weights are laid out feature-major: w[f * k + c].
    std::vector<double> w(size_t(names.size()) * k, 0.0), b(k, 0.0);
    if (options.batchSteps > 0) {
        const std::vector<double> sf = termWeights(rows, labels, k, size_t(names.size()), options.termWeighting);
        fitBatch(rows, samples, labels, k, options, sf, w, b);
    }
    // Starting the accumulators at 1e-8 keeps the first AdaGrad division away from zero.
    std::vector<double> gw(w.size(), 1e-8), gb(k, 1e-8); // AdaGrad accumulators
    std::vector<size_t> order(rows.size());
    std::iota(order.begin(), order.end(), 0);
    std::mt19937 rng(options.seed);
    std::vector<double> p(k);
    // Epochs run only when no batch fit was done. The fixed seed makes the shuffle order repeat
    // from run to run.
    for (int epoch = 0; options.batchSteps <= 0 && epoch < options.epochs; ++epoch) {
        std::shuffle(order.begin(), order.end(), rng);
        for (size_t r : order) {
            const auto &row = rows[r];
            const double weight = r < options.sampleWeights.size() ? options.sampleWeights[r] : 1.0;
            const double value =
                samples[qsizetype(r)].isEmpty() ? 0.0 : 1.0 / std::sqrt(double(samples[qsizetype(r)].size()));
            for (int c = 0; c < k; ++c) {
                double s = b[c];
                for (int f : row)
                    s += w[size_t(f) * k + c] * value;
                p[c] = s;
            }
            softmax(p);
            for (int c = 0; c < k; ++c) {
                // Softmax log-loss gradient for a class score: p - 1 for the true class and p for
                // the others, times the sample's weight.
                const double g = (p[c] - (labels[r] == c ? 1.0 : 0.0)) * weight;
                gb[c] += g * g;
                // AdaGrad: each parameter's step shrinks with the square root of its accumulated
                // squared gradients.
                b[c] -= options.learningRate * g / std::sqrt(gb[c]);
                for (int f : row) {
                    double &wi = w[size_t(f) * k + c];
                    // The l2 term only reaches the weights of features present in the current
                    // sample.
                    const double gi = g * value + options.l2 * wi;
                    double &acc = gw[size_t(f) * k + c];
                    acc += gi * gi;
                    wi -= options.learningRate * gi / std::sqrt(acc);
                }
            }
        }
    }

    LinearModel model;
    model.m_classes = classes;
    model.m_bias.assign(b.begin(), b.end());
    for (qsizetype f = 0; f < names.size(); ++f) {
        std::vector<float> row(k);
        bool any = false;
        for (int c = 0; c < k; ++c) {
            // Rounding to three decimals turns weights below 0.0005 into 0, so even a pruneBelow
            // of 0 drops rows whose weights all round away.
            row[c] = float(std::round(w[size_t(f) * k + c] * 1000.0) / 1000.0);
            any = any || std::abs(row[c]) > options.pruneBelow;
        }
        if (any)
            model.m_weights.insert(names[f], std::move(row));
    }
    return model;
}

LinearModel LinearModel::fitNaiveBayes(const QList<QStringList> &samples, const QList<int> &labels,
                                       const QStringList &classes, double alpha, int minCount)
{
    const int k = int(classes.size());
    QHash<QString, int> df;
    for (const QStringList &sample : samples)
        for (const QString &f : sample)
            ++df[f];
    QHash<QString, std::vector<double>> counts;
    std::vector<double> totals(k, 0.0), docs(k, 0.0);
    for (qsizetype i = 0; i < samples.size(); ++i) {
        const int c = labels[i];
        docs[c] += 1;
        for (const QString &f : samples[i]) {
            // minCount is compared with occurrences across all samples, so a feature repeated
            // within one sample counts each time.
            if (df.value(f) < minCount)
                continue;
            auto &row = counts[f];
            if (row.empty())
                row.assign(k, 0.0);
            row[c] += 1;
            totals[c] += 1;
        }
    }
    const double vocabulary = double(counts.size());
    LinearModel model;
    model.m_classes = classes;
    model.m_scaled = false;
    for (int c = 0; c < k; ++c)
        model.m_bias.push_back(float(std::log((docs[c] + 1.0) / (double(samples.size()) + k))));
    // Unknown-to-class features get the smoothed floor; store weights relative to it
    // so features absent from the model file cost every class the same.
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        std::vector<float> row(k);
        for (int c = 0; c < k; ++c) {
            // The floor is the smoothed log-likelihood of a feature never counted in class c.
            // Subtracting it makes a feature missing from the model add 0 to every class.
            const double floor = std::log(alpha / (totals[c] + alpha * vocabulary));
            row[c] = float(
                std::round((std::log((it.value()[c] + alpha) / (totals[c] + alpha * vocabulary)) - floor) * 1000.0) /
                1000.0);
        }
        model.m_weights.insert(it.key(), std::move(row));
    }
    return model;
}

QByteArray LinearModel::serialise() const
{
    // The layout is "classes<TAB>a<TAB>b", then "bias<TAB>…", an optional "scaling<TAB>none", then
    // one row per feature.
    QByteArray out = "classes";
    for (const QString &c : m_classes)
        out += '\t' + c.toUtf8();
    out += "\nbias";
    for (float v : m_bias)
        out += '\t' + QByteArray::number(v, 'g', 5);
    out += '\n';
    // Only unscaled models write this line, and parse treats its absence as scaled.
    if (!m_scaled)
        out += "scaling\tnone\n";
    QStringList names = m_weights.keys();
    // Sorted names make the output the same for equal models, whatever the hash order.
    names.sort();
    for (const QString &name : names) {
        out += name.toUtf8();
        for (float v : m_weights.value(name))
            out += '\t' + (v == 0.0f ? QByteArray("0") : QByteArray::number(v, 'g', 4));
        out += '\n';
    }
    return out;
}

LinearModel LinearModel::parse(const QByteArray &text)
{
    LinearModel model;
    const QList<QByteArray> lines = text.split('\n');
    // Any bad header, bias count or row width returns a default model with no classes, which
    // isEmpty reports.
    if (lines.size() < 2 || !lines[0].startsWith("classes\t") || !lines[1].startsWith("bias\t"))
        return {};
    for (const QByteArray &c : lines[0].split('\t').mid(1))
        model.m_classes << QString::fromUtf8(c);
    const int k = int(model.m_classes.size());
    const QList<QByteArray> bias = lines[1].split('\t').mid(1);
    if (bias.size() != k)
        return {};
    for (const QByteArray &v : bias)
        model.m_bias.push_back(v.toFloat());
    for (qsizetype i = 2; i < lines.size(); ++i) {
        if (lines[i].isEmpty())
            continue;
        // The scaling line is accepted anywhere after the bias line.
        if (lines[i] == "scaling\tnone") {
            model.m_scaled = false;
            continue;
        }
        const QList<QByteArray> cells = lines[i].split('\t');
        if (cells.size() != k + 1)
            return {};
        std::vector<float> row(k);
        for (int c = 0; c < k; ++c)
            row[c] = cells[c + 1].toFloat();
        // A repeated feature name overwrites the earlier row.
        model.m_weights.insert(QString::fromUtf8(cells[0]), std::move(row));
    }
    return model;
}

std::vector<double> LinearModel::probabilities(const QStringList &features) const
{
    const int k = int(m_classes.size());
    std::vector<double> scores(m_bias.begin(), m_bias.end());
    if (k == 0)
        return scores;
    int known = 0;
    std::vector<const std::vector<float> *> rows;
    for (const QString &f : features) {
        const auto it = m_weights.constFind(f);
        if (it != m_weights.cend())
            rows.push_back(&it.value());
    }
    // Same scaling as in training: all of the sample's features count.
    known = int(features.size());
    // Unscaled models use 1. Scaled ones use 1/sqrt of every feature passed, known or not, as in
    // training. An empty list gives 0, so only the biases count.
    const double value = !m_scaled ? 1.0 : known == 0 ? 0.0 : 1.0 / std::sqrt(double(known));
    for (const auto *row : rows)
        for (int c = 0; c < k; ++c)
            scores[c] += (*row)[c] * value;
    softmax(scores);
    return scores;
}

int LinearModel::predict(const QStringList &features) const
{
    const auto p = probabilities(features);
    // Returns -1 for a model with no classes. On a tie, the lowest class index wins.
    return p.empty() ? -1 : int(std::max_element(p.begin(), p.end()) - p.begin());
}

} // namespace engines
