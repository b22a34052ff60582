#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QHash>
#include <vector>

namespace engines {

// Linear classifier over TF-IDF weighted word and character n-grams of a text
// in the form a question page draws it (readable maths, lower-cased): one
// L2-loss linear SVM per class against the rest, optionally fitted on terms scaled
// by their naive Bayes log ratio for the class (folded into the stored weights, so
// classifying is the same either way). Character n-grams see numbers, operators
// and word parts without a hand-made tokeniser.
class NgramModel {
public:
    struct FitOptions {
        int minDf = 2;   // terms in fewer training texts are ignored
        double c = 1.0;  // SVM cost: larger fits the training texts more closely
        int epochs = 20; // passes of dual coordinate descent
        unsigned seed = 7;
        std::vector<double> sampleWeights; // per text (empty: all 1), scales its cost
        double pruneBelow = 0;             // terms whose weights all stay within this of zero are left out
        int wordMax = 2;                   // word 1..wordMax-grams
        int charMin = 2, charMax = 5;      // character n-gram lengths
        double scale = 4.0;                // of the margins in probabilities()
        // Scales each term, per class, by the log ratio of its smoothed weight in
        // the class and outside it before fitting (naive Bayes features); 0: off.
        double nbSmoothing = 0;
        // The text as typed (lower-cased; LaTeX left as it is): word n-grams of tokens of
        // two or more word characters and character n-grams within word boundaries, the
        // two kinds normalised apart; otherwise the drawn form, all n-grams together.
        bool plain = false;
        double ridge = 1.0; // fitRegression()'s L2 penalty
    };

    // Word 1-2-grams ("w:") and character 2-5-grams ("c:"), with their counts.
    static QHash<QString, int> terms(const QString &text, int wordMax = 2, int charMin = 2, int charMax = 5,
                                     bool plain = false);

    static NgramModel fit(const QList<QString> &texts, const QList<int> &labels, const QStringList &classes,
                          const FitOptions &options);

    // Ridge regression of a value (a question's level) on the same features: a model
    // of one class, "value", whose score is the predicted value.
    static NgramModel fitRegression(const QList<QString> &texts, const std::vector<double> &values,
                                    const FitOptions &options);

    // Text format: "classes", "bias" and "scale" lines, an optional "ngrams" line
    // (word maximum, character minimum and maximum), an optional "form<TAB>plain" line,
    // then "term<TAB>idf<TAB>w1<TAB>w2...".
    QByteArray serialise() const;
    static NgramModel parse(const QByteArray &text); // empty model when malformed

    bool isEmpty() const { return m_classes.isEmpty(); }
    const QStringList &classes() const { return m_classes; }
    // SVM margins, in the order of classes().
    std::vector<double> scores(const QString &text) const;
    // Margins turned into probabilities (softmax of scale * margin).
    std::vector<double> probabilities(const QString &text) const;

private:
    struct Term {
        float idf = 0;
        std::vector<float> weights;
    };
    QStringList m_classes;
    std::vector<float> m_bias;
    double m_scale = 4.0;
    int m_wordMax = 2, m_charMin = 2, m_charMax = 5;
    bool m_plain = false;
    QHash<QString, Term> m_terms;
};

} // namespace engines
