#pragma once
// Shared parts of the engines lab: the question records, the held-out split, the
// label -> topic mapping, the fitted models and the figures printed.
#include "engines/ContentModerator.h"
#include "engines/Engines.h"
#include "engines/HashedEmbedder.h"
#include "engines/LinearModel.h"
#include "engines/MathAnswerGrader.h"
#include "engines/MathExpression.h"
#include "engines/NgramModel.h"
#include "engines/OcrReader.h"
#include "engines/QuestionClassifier.h"
#include "engines/QuestionSolver.h"
#include "engines/TermsFile.h"
#include "engines/TextCleanup.h"
#include "engines/TextFeatures.h"
#include "server/function/QuestionRenderer.h"

#include <QCommandLineParser>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QSet>
#include <QTextStream>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <numeric>
#include <random>
#include <QRegularExpression>

namespace lab {

using namespace engines;

struct Record {
    QString source, id, question, answer, label;
    int level = 0;
};

QTextStream &out();
QList<Record> loadRecords(const QString &path);
// The held-out fifth of the questions, fixed by a hash of the id.
bool isHeldOut(const Record &r);
// Which of the five folds a training question is in, for partition `repeat`.
int foldOf(const Record &r, int repeat);
// The label -> topic mapping used for measuring.
QString evaluationTopic(const Record &r);
bool acceptedTopic(const QString &expected, const QString &predicted);
bool withField();
extern const QStringList scienceTopics;
extern const QStringList fieldClasses;
bool splitAlgebra();
QStringList modelClasses();
QString trainingClass(const Record &r);
QString fieldClass(const Record &r);
double envDouble(const char *name, double fallback);
QString drawnForm(const QString &question);
QString pageForm(const QString &question);
QString percent(double part, double whole);
void softmaxInPlace(std::vector<double> &s);
double similarity(const QString &a, const QString &b);
// A MATH question's weight when figures are weighted as the MATH train split mixes
// (subject, level) cells; 1 until setNaturalMix() is called.
void setNaturalMix(const QList<Record> &mathTrain);
double naturalWeight(const Record &r);
void goal(const QString &what, double figure, double target, bool atMost = false);
void goalInPoints(const QString &what, double figure, double target); // a difference in points
void printGoals();

// OCR outputs of drawn question pages, by a hash of the page's pixels (a cache
// under build/ for the evaluation; fitting never needs it). Delete it after
// changing the OCR settings.
class OcrCache {
public:
    explicit OcrCache(QString path = {}) : m_path(std::move(path))
    {
        QFile file(m_path);
        if (m_path.isEmpty() || !file.open(QIODevice::ReadOnly))
            return;
        while (!file.atEnd()) {
            const QByteArray line = file.readLine();
            const QJsonArray pair = QJsonDocument::fromJson(line).array();
            if (pair.size() == 3)
                m_entries.insert(pair[0].toString(), {pair[1].toString(), pair[2].toInt()});
        }
    }
    std::optional<OcrReader::Result> find(const QString &key) const
    {
        const auto it = m_entries.constFind(key);
        if (it == m_entries.cend())
            return std::nullopt;
        return it.value();
    }
    void insert(const QString &key, const OcrReader::Result &result)
    {
        m_entries.insert(key, result);
        QFile file(m_path);
        if (m_path.isEmpty() || !file.open(QIODevice::Append))
            return;
        file.write(QJsonDocument(QJsonArray{key, result.text, result.confidence}).toJson(QJsonDocument::Compact) +
                   '\n');
    }

private:
    QString m_path;
    QHash<QString, OcrReader::Result> m_entries;
};

struct Models {
    NgramModel topics;
    LinearModel levels, field;
    LinearModel wordTopics; // averaged with the n-gram topic model
    NgramModel levelValue;  // a regression of the level, in place of levels
};

struct DataSet {
    QList<Record> dev, extra;
    QList<TermsFile::Entry> terms; // extra field-model samples
    // Training questions: all of the extra (MATH train) file, and the dev questions not held out.
    QList<const Record *> training() const
    {
        QList<const Record *> out;
        for (const Record &r : extra)
            out << &r;
        for (const Record &r : dev)
            if (!isHeldOut(r))
                out << &r;
        return out;
    }
};

DataSet loadData(const QString &devPath, const QString &trainPath);

template<class Model>
Model loadModel(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? Model::parse(file.readAll()) : Model();
}

// Topic and difficulty figures over a set of labelled questions.
struct Scores {
    QMap<QString, std::pair<int, int>> perLabel; // label -> (right, total)
    int mathRight = 0, mathTotal = 0, sciRight = 0, sciTotal = 0, arithRight = 0, arithTotal = 0;
    int exact = 0, withinOne = 0, levelTotal = 0;
    QMap<QString, int> confusion;
    QMap<QString, int> altExact, altWithin;

    // MATH figures weighted as MATH's own split mixes subjects and levels (the
    // development questions have 20 of every subject and level).
    double natRight = 0, natTotal = 0, natExact = 0, natWithin = 0;

    // False when the question has no topic label.
    bool add(const Record &r, const QuestionClassifier::Result &result)
    {
        const QString expected = evaluationTopic(r);
        if (expected.isEmpty())
            return true;
        const bool right = acceptedTopic(expected, result.topic);
        auto &cell = perLabel[r.source + " " + r.label];
        cell.first += right;
        ++cell.second;
        if (!right)
            ++confusion[r.label + " -> " + result.topic];
        if (r.source == "MATH") {
            mathRight += right;
            ++mathTotal;
            if (expected == "Arithmetic") {
                arithRight += right;
                ++arithTotal;
            }
            const double nat = naturalWeight(r);
            natRight += right * nat;
            natTotal += nat;
            natExact += (result.difficulty == r.level) * nat;
            natWithin += (std::abs(result.difficulty - r.level) <= 1) * nat;
            exact += result.difficulty == r.level;
            withinOne += std::abs(result.difficulty - r.level) <= 1;
            ++levelTotal;
            // Other ways to read a level off the probabilities, for comparison.
            const auto &p = result.levelScores;
            if (p.size() == 5) {
                const int argmax = int(std::max_element(p.begin(), p.end()) - p.begin()) + 1;
                int band = 1;
                double bestBand = -1;
                for (int l = 1; l <= 5; ++l) {
                    const double mass = p[size_t(l - 1)] + (l > 1 ? p[size_t(l - 2)] : 0) + (l < 5 ? p[size_t(l)] : 0);
                    if (mass > bestBand) {
                        bestBand = mass;
                        band = l;
                    }
                }
                double e = 0;
                for (size_t i = 0; i < p.size(); ++i)
                    e += p[i] * double(i + 1);
                auto stretched = [e](double f) { return std::clamp(int(std::lround(3 + f * (e - 3))), 1, 5); };
                for (const auto &[name, level] :
                     {std::pair{QString("argmax"), argmax}, std::pair{QString("band"), band},
                      std::pair{QString("mean"), stretched(1.0)},
                      std::pair{QString("mean stretched 1.2"), stretched(1.2)}}) {
                    altExact[name] += level == r.level;
                    altWithin[name] += std::abs(level - r.level) <= 1;
                }
            }
        } else {
            sciRight += right;
            ++sciTotal;
        }
        return right;
    }
    double math() const { return mathTotal ? double(mathRight) / mathTotal : 0; }
    double arithmetic() const { return arithTotal ? double(arithRight) / arithTotal : 0; }
    double science() const { return sciTotal ? double(sciRight) / sciTotal : 0; }
    double all() const { return mathTotal + sciTotal ? double(mathRight + sciRight) / (mathTotal + sciTotal) : 0; }
    double levelExact() const { return levelTotal ? double(exact) / levelTotal : 0; }
    double levelWithinOne() const { return levelTotal ? double(withinOne) / levelTotal : 0; }

    // MATH topic and level figures only (the plain baseline has no science classes).
    void printMath(const QString &name) const
    {
        out() << "  " << name << ": MATH " << mathRight << " / " << mathTotal << "  " << percent(mathRight, mathTotal)
              << " (Prealgebra -> Arithmetic " << percent(arithRight, arithTotal) << "); difficulty exact "
              << percent(exact, levelTotal) << ", within one " << percent(withinOne, levelTotal)
              << " | weighted as MATH's mix: MATH " << percent(natRight, natTotal) << ", difficulty exact "
              << percent(natExact, natTotal) << ", within one " << percent(natWithin, natTotal) << "\n";
    }

    void print(bool perLabelLines) const
    {
        out() << "  MATH labels (mapped to topics): " << mathRight << " / " << mathTotal << "  "
              << percent(mathRight, mathTotal) << "; of which Prealgebra -> Arithmetic " << arithRight << " / "
              << arithTotal << "  " << percent(arithRight, arithTotal) << "\n";
        out() << "  science labels: " << sciRight << " / " << sciTotal << "  " << percent(sciRight, sciTotal) << "\n";
        out() << "  weighted as MATH's own mix of subjects and levels: MATH " << percent(natRight, natTotal)
              << ", difficulty exact " << percent(natExact, natTotal) << ", within one " << percent(natWithin, natTotal)
              << "\n";
        out() << "  difficulty vs MATH level (no trouble/time signal): exact " << percent(exact, levelTotal)
              << ", within one " << percent(withinOne, levelTotal) << " (n=" << levelTotal << ")\n";
        for (auto it = altExact.cbegin(); it != altExact.cend(); ++it)
            out() << "    difficulty read as " << it.key() << ": exact " << percent(it.value(), levelTotal)
                  << ", within one " << percent(altWithin[it.key()], levelTotal) << "\n";
        if (perLabelLines)
            for (auto it = perLabel.cbegin(); it != perLabel.cend(); ++it)
                out() << "    " << it.key().leftJustified(36) << QString::number(it.value().first).rightJustified(4)
                      << " / " << QString::number(it.value().second).leftJustified(4)
                      << percent(it.value().first, it.value().second) << "\n";
        if (qEnvironmentVariableIsSet("LAB_CONFUSION"))
            for (auto it = confusion.cbegin(); it != confusion.cend(); ++it)
                out() << "    " << it.key() << ": " << it.value() << "\n";
    }
};

// The plain baseline printed beside the shipped models (PlainBaseline.cpp).
struct PlainBaseline {
    NgramModel topics; // MATH subjects
    NgramModel levels; // ridge regression of the level
};
NgramModel::FitOptions plainOptions();
PlainBaseline fitPlainBaseline(const QList<const Record *> &records, bool withDrawnForm = false);
QList<const Record *> mathTrainSplit(const DataSet &data);
QuestionClassifier::Result classifyPlain(const PlainBaseline &b, const QString &text);
int runPlainBaseline(const DataSet &data, bool verbose);

// Fitting (Fit.cpp).
TextFeatures::FeatureSet featureSet();
double ensembleWeight();
std::vector<double> balancedWeights(const QList<int> &labels, double exponent);
Models fitModels(const QList<const Record *> &records, const QList<TermsFile::Entry> &terms);
int train(const DataSet &data, const QString &outDir);
bool plainTopics();
bool ridgeLevels();
int crossValidate(const DataSet &data, bool verbose);

// Figures on the held-out part (Evaluate.cpp, Grading.cpp).
Scores evaluateClassifier(const QList<Record> &records, const QuestionClassifier &classifier, bool verbose,
                          const PlainBaseline *baseline = nullptr);
void evaluateEmbedding(const QList<Record> &records, std::shared_ptr<const QuestionClassifier> classifier);
void evaluateGrading(const QList<Record> &records, bool verbose);
void evaluateSolverAndModeration(const QList<Record> &records, bool verbose);
void evaluateImagePath(const QList<Record> &records, int count, const QuestionClassifier &classifier, OcrCache &cache,
                       bool verbose, const PlainBaseline *baseline = nullptr);

// Experiments with plain TF-IDF models (Experiments.cpp).
int runExperiments(const DataSet &data);

} // namespace lab
