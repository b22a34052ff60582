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
    const double top = *std::max_element(scores.begin(), scores.end());
    double sum = 0;
    for (double &s : scores) {
        s = std::exp(s - top);
        sum += s;
    }
    for (double &s : scores)
        s /= sum;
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

    std::vector<double> w(size_t(names.size()) * k, 0.0), b(k, 0.0);
    std::vector<double> gw(w.size(), 1e-8), gb(k, 1e-8); // AdaGrad accumulators
    std::vector<size_t> order(rows.size());
    std::iota(order.begin(), order.end(), 0);
    std::mt19937 rng(options.seed);
    std::vector<double> p(k);
    for (int epoch = 0; epoch < options.epochs; ++epoch) {
        std::shuffle(order.begin(), order.end(), rng);
        for (size_t r : order) {
            const auto &row = rows[r];
            const double value = samples[qsizetype(r)].isEmpty() ? 0.0 : 1.0 / std::sqrt(double(samples[qsizetype(r)].size()));
            for (int c = 0; c < k; ++c) {
                double s = b[c];
                for (int f : row)
                    s += w[size_t(f) * k + c] * value;
                p[c] = s;
            }
            softmax(p);
            for (int c = 0; c < k; ++c) {
                const double g = p[c] - (labels[r] == c ? 1.0 : 0.0);
                gb[c] += g * g;
                b[c] -= options.learningRate * g / std::sqrt(gb[c]);
                for (int f : row) {
                    double &wi = w[size_t(f) * k + c];
                    const double gi = g * value + options.l2 * wi;
                    double &acc = gw[size_t(f) * k + c];
                    acc += gi * gi;
                    wi -= options.learningRate * gi / std::sqrt(acc);
                }
            }
        }
    }

    LinearModel model;
    model.classes_ = classes;
    model.bias_.assign(b.begin(), b.end());
    for (qsizetype f = 0; f < names.size(); ++f) {
        std::vector<float> row(k);
        bool any = false;
        for (int c = 0; c < k; ++c) {
            row[c] = float(std::round(w[size_t(f) * k + c] * 1000.0) / 1000.0);
            any = any || row[c] != 0.0f;
        }
        if (any)
            model.weights_.insert(names[f], std::move(row));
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
    model.classes_ = classes;
    model.scaled_ = false;
    for (int c = 0; c < k; ++c)
        model.bias_.push_back(float(std::log((docs[c] + 1.0) / (double(samples.size()) + k))));
    // Unknown-to-class features get the smoothed floor; store weights relative to it
    // so features absent from the model file cost every class the same.
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        std::vector<float> row(k);
        for (int c = 0; c < k; ++c) {
            const double floor = std::log(alpha / (totals[c] + alpha * vocabulary));
            row[c] = float(std::round((std::log((it.value()[c] + alpha) / (totals[c] + alpha * vocabulary)) - floor) * 1000.0) / 1000.0);
        }
        model.weights_.insert(it.key(), std::move(row));
    }
    return model;
}

QByteArray LinearModel::serialise() const
{
    QByteArray out = "classes";
    for (const QString &c : classes_)
        out += '\t' + c.toUtf8();
    out += "\nbias";
    for (float v : bias_)
        out += '\t' + QByteArray::number(v, 'g', 5);
    out += '\n';
    if (!scaled_)
        out += "scaling\tnone\n";
    QStringList names = weights_.keys();
    names.sort();
    for (const QString &name : names) {
        out += name.toUtf8();
        for (float v : weights_.value(name))
            out += '\t' + (v == 0.0f ? QByteArray("0") : QByteArray::number(v, 'g', 4));
        out += '\n';
    }
    return out;
}

LinearModel LinearModel::parse(const QByteArray &text)
{
    LinearModel model;
    const QList<QByteArray> lines = text.split('\n');
    if (lines.size() < 2 || !lines[0].startsWith("classes\t") || !lines[1].startsWith("bias\t"))
        return {};
    for (const QByteArray &c : lines[0].split('\t').mid(1))
        model.classes_ << QString::fromUtf8(c);
    const int k = int(model.classes_.size());
    const QList<QByteArray> bias = lines[1].split('\t').mid(1);
    if (bias.size() != k)
        return {};
    for (const QByteArray &v : bias)
        model.bias_.push_back(v.toFloat());
    for (qsizetype i = 2; i < lines.size(); ++i) {
        if (lines[i].isEmpty())
            continue;
        if (lines[i] == "scaling\tnone") {
            model.scaled_ = false;
            continue;
        }
        const QList<QByteArray> cells = lines[i].split('\t');
        if (cells.size() != k + 1)
            return {};
        std::vector<float> row(k);
        for (int c = 0; c < k; ++c)
            row[c] = cells[c + 1].toFloat();
        model.weights_.insert(QString::fromUtf8(cells[0]), std::move(row));
    }
    return model;
}

std::vector<double> LinearModel::probabilities(const QStringList &features) const
{
    const int k = int(classes_.size());
    std::vector<double> scores(bias_.begin(), bias_.end());
    if (k == 0)
        return scores;
    int known = 0;
    std::vector<const std::vector<float> *> rows;
    for (const QString &f : features) {
        const auto it = weights_.constFind(f);
        if (it != weights_.cend())
            rows.push_back(&it.value());
    }
    // Same scaling as in training: all of the sample's features count.
    known = int(features.size());
    const double value = !scaled_ ? 1.0 : known == 0 ? 0.0 : 1.0 / std::sqrt(double(known));
    for (const auto *row : rows)
        for (int c = 0; c < k; ++c)
            scores[c] += (*row)[c] * value;
    softmax(scores);
    return scores;
}

int LinearModel::predict(const QStringList &features) const
{
    const auto p = probabilities(features);
    return p.empty() ? -1 : int(std::max_element(p.begin(), p.end()) - p.begin());
}

} // namespace engines
