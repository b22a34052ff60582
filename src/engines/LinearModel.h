#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <vector>

namespace engines {

// Multinomial logistic regression over sparse binary features, with the
// features' weights stored by name. Used for topics and for difficulty levels.
class LinearModel {
public:
    struct FitOptions {
        int epochs = 40;
        double learningRate = 0.5;
        double l2 = 1e-4;
        int minCount = 2; // features seen in fewer training samples are ignored
        unsigned seed = 7;
        // > 0: instead of the stochastic passes, this many steps of full-batch
        // accelerated gradient descent on the mean log loss plus l2/2 * |w|^2
        // (a properly regularised fit; l2 is then the penalty's strength).
        int batchSteps = 0;
        // Batch fit only: a feature concentrated on few classes gets its value
        // multiplied by 1 + termWeighting * (1 - class entropy / log classes),
        // i.e. a weaker prior; folded into the stored weights.
        double termWeighting = 0;
        // Per-sample weights (empty: all 1).
        std::vector<double> sampleWeights;
        // Features whose weights all stay within this of zero are left out of the
        // model (keeps the shipped file small).
        double pruneBelow = 0;
    };

    LinearModel() = default;

    static LinearModel fit(const QList<QStringList> &samples, const QList<int> &labels, const QStringList &classes,
                           const FitOptions &options);
    // Multinomial naive Bayes over the same features (additive smoothing alpha),
    // stored as the linear model it is: log priors and log likelihoods.
    static LinearModel fitNaiveBayes(const QList<QStringList> &samples, const QList<int> &labels,
                                     const QStringList &classes, double alpha, int minCount);

    // Text format: "classes" line, "bias" line, one "feature<TAB>w1<TAB>w2..." line each.
    QByteArray serialise() const;
    static LinearModel parse(const QByteArray &text); // empty model when malformed

    bool isEmpty() const { return m_classes.isEmpty(); }
    const QStringList &classes() const { return m_classes; }
    // Class probabilities, in the order of classes().
    std::vector<double> probabilities(const QStringList &features) const;
    int predict(const QStringList &features) const;

private:
    QStringList m_classes;
    bool m_scaled = true; // feature values 1/sqrt(count) (logistic) or 1 (naive Bayes)
    std::vector<float> m_bias;
    QHash<QString, std::vector<float>> m_weights;
};

} // namespace engines
