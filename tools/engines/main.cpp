// Fits the engines' models on the MATH train split plus the training part of the
// development questions and prints their figures on the held-out part. Usage:
//   lernox-engines-lab train    [--data data/questions-dev.jsonl] [--train-data data/math-train.jsonl]
//                               [--terms data/science-terms.tsv] --out DIR
//   lernox-engines-lab evaluate [--data ...] [--models DIR] [--ocr N] [--ocr-cache FILE] [--verbose]
//   lernox-engines-lab cv       [--data ...] [--train-data ...] [--terms ...] [--verbose]   (training part only)
//   lernox-engines-lab ocrprobe TEXT...   (draws each text as question pages do, prints what OCR reads)
//   lernox-engines-lab baseline [--data ...] [--train-data ...]   (plain TF-IDF n-gram models, LAB_BL_*)
// Fit options for experiments come from LAB_* environment variables (topicOptions()).
// --terms: the project's own science sentences, extra field-model samples (fitField()).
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
#include "server/QuestionRenderer.h"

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

using namespace engines;

namespace {

struct Record {
    QString source, id, question, answer, label;
    int level = 0;
};

QTextStream &out()
{
    static QTextStream stream(stdout);
    return stream;
}

QList<Record> loadRecords(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "Cannot read %s\n", qPrintable(path));
        std::exit(1);
    }
    QList<Record> records;
    while (!file.atEnd()) {
        const QByteArray line = file.readLine().trimmed();
        if (line.isEmpty())
            continue;
        const QJsonObject o = QJsonDocument::fromJson(line).object();
        Record r;
        r.source = o.value("source").toString();
        r.id = o.value("id").toString();
        r.question = o.value("question").toString();
        r.answer = o.value("answer").toString();
        r.label = o.value("topic").toString();
        r.level = o.value("level").toInt(0);
        records << r;
    }
    return records;
}

// The held-out fifth of the questions, fixed by a hash of the id.
bool isHeldOut(const Record &r)
{
    quint32 h = 2166136261u;
    for (char c : r.id.toUtf8()) {
        h ^= quint8(c);
        h *= 16777619u;
    }
    return h % 5 == 0;
}

// The label -> topic mapping used for measuring.
QString evaluationTopic(const Record &r)
{
    static const QMap<QString, QString> map{
        {"Algebra", "Algebra"},
        {"Intermediate Algebra", "Algebra"},
        {"Prealgebra", "Arithmetic"},
        {"Counting & Probability", "Probability"},
        {"Geometry", "Geometry"},
        {"Number Theory", "Number Theory"},
        {"Precalculus", "Precalculus"},
        {"high_school_statistics", "Statistics"},
        {"high_school_physics", "Physics"},
        {"conceptual_physics", "Physics"},
        {"high_school_chemistry", "Chemistry"},
        {"high_school_biology", "Biology"},
    };
    return map.value(r.label);
}

bool acceptedTopic(const QString &expected, const QString &predicted)
{
    if (expected == "Precalculus")
        return predicted == "Precalculus" || predicted == "Trigonometry";
    return expected == predicted;
}

bool withField()
{
    return !qEnvironmentVariableIsSet("LAB_NO_FIELD");
}

const QStringList scienceTopics{"Statistics", "Physics", "Chemistry", "Biology"};

// Model classes: MATH's algebra and intermediate algebra are one class (told apart
// while fitting with LAB_SPLIT_ALGEBRA, they add up to Algebra when classifying).
// With the field model, the sciences are its classes and not the topic model's.
bool splitAlgebra()
{
    return qEnvironmentVariableIsSet("LAB_SPLIT_ALGEBRA");
}

QStringList modelClasses()
{
    QStringList classes{"Arithmetic", "Algebra", "Algebra:intermediate", "Geometry", "Precalculus", "Probability",
                        "Number Theory"};
    if (!splitAlgebra())
        classes.removeAll("Algebra:intermediate");
    if (!withField())
        classes << scienceTopics;
    return classes;
}

// The class a training question is fitted as (empty: not used for topics).
QString trainingClass(const Record &r)
{
    if (r.label == "Intermediate Algebra" && splitAlgebra())
        return "Algebra:intermediate";
    const QString topic = evaluationTopic(r);
    return withField() && scienceTopics.contains(topic) ? QString() : topic;
}

// The field model's class: a science topic, or "*" for any maths (the grade-school
// word problems and MMLU's mathematics included, which have no topic label).
QString fieldClass(const Record &r)
{
    const QString topic = evaluationTopic(r);
    if (scienceTopics.contains(topic))
        return topic;
    if (!topic.isEmpty() || r.source == "GSM8K" || r.label == "elementary_mathematics" ||
        r.label == "high_school_mathematics")
        return "*";
    return {};
}

double envDouble(const char *name, double fallback)
{
    return qEnvironmentVariableIsSet(name) ? qEnvironmentVariable(name).toDouble() : fallback;
}

LinearModel::FitOptions topicOptions()
{
    LinearModel::FitOptions o;
    o.epochs = int(envDouble("LAB_EPOCHS", 20));
    o.learningRate = envDouble("LAB_LR", 0.5);
    o.l2 = envDouble("LAB_L2", 1e-4);
    o.minCount = int(envDouble("LAB_MINCOUNT", 3));
    o.pruneBelow = envDouble("LAB_PRUNE", 0);
    // The full-batch fit (LAB_BATCH=steps, LAB_TW=term weighting).
    o.batchSteps = qEnvironmentVariableIntValue("LAB_BATCH");
    o.termWeighting = qEnvironmentVariable("LAB_TW").toDouble();
    return o;
}

// Forms of a question the models are fitted on: its source (LaTeX) and the text
// a question page draws, which is what OCR gives back (no LaTeX commands, "×").
QString drawnForm(const QString &question)
{
    return printableMath(readableMath(question));
}

// All a question page draws, its caption included: what OCR reads from a page.
QString pageForm(const QString &question)
{
    if (qEnvironmentVariableIsSet("LAB_NO_CAPTION"))
        return drawnForm(question);
    return QString::fromUtf16(cloud::questionCaption) + QChar(0x0A) + drawnForm(question);
}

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

// LAB_FEATURES="-allPairs,+prefixes": feature groups switched off or on.
TextFeatures::FeatureSet featureSet()
{
    TextFeatures::FeatureSet set;
    for (const QString &item : qEnvironmentVariable("LAB_FEATURES").split(',', Qt::SkipEmptyParts)) {
        const bool on = item.startsWith('+');
        const QString name = item.mid(1);
        if (name == "allPairs")
            set.allPairs = on;
        else if (name == "mathShape")
            set.mathShape = on;
        else if (name == "prefixes")
            set.prefixes = on;
        else if (name == "numbers")
            set.numbers = on;
        else {
            std::fprintf(stderr, "Unknown feature group %s\n", qPrintable(name));
            std::exit(2);
        }
    }
    return set;
}

struct Sample {
    QStringList features;
    const Record *record = nullptr;
    QString text;
};

// Features of every form of the training questions, computed once per run.
const QList<Sample> &samplesOf(const Record &r)
{
    static QHash<const Record *, QList<Sample>> cache;
    auto it = cache.find(&r);
    if (it != cache.end())
        return it.value();
    QList<Sample> forms{{TextFeatures::classifierFeatures(r.question, featureSet()), &r, r.question}};
    if (!qEnvironmentVariableIsSet("LAB_SOURCE_ONLY"))
        forms << Sample{TextFeatures::classifierFeatures(pageForm(r.question), featureSet()), &r,
                        pageForm(r.question)};
    return cache.insert(&r, forms).value();
}

// Each sample's base weight times (mean class weight / its class's weight)^exponent.
std::vector<double> balancedWeights(const QList<int> &labels, const std::vector<double> &base, double exponent)
{
    QMap<int, double> totals;
    for (qsizetype i = 0; i < labels.size(); ++i)
        totals[labels[i]] += base[size_t(i)];
    double sum = 0;
    for (double t : totals)
        sum += t;
    const double mean = sum / std::max<qsizetype>(1, totals.size());
    std::vector<double> weights;
    for (qsizetype i = 0; i < labels.size(); ++i)
        weights.push_back(base[size_t(i)] * std::pow(mean / totals[labels[i]], exponent));
    return weights;
}

std::vector<double> balancedWeights(const QList<int> &labels, double exponent)
{
    QMap<int, int> counts;
    for (int l : labels)
        ++counts[l];
    const double mean = double(labels.size()) / std::max<qsizetype>(1, counts.size());
    std::vector<double> weights;
    for (int l : labels)
        weights.push_back(std::pow(mean / counts[l], exponent));
    return weights;
}

struct Models {
    NgramModel topics;
    LinearModel levels, field;
    LinearModel wordTopics; // averaged with the n-gram topic model
};

// Weight of the word-feature topic model in the average (LAB_ENSEMBLE, 0 = n-grams alone).
double ensembleWeight()
{
    return envDouble("LAB_ENSEMBLE", QuestionClassifier::defaultWordTopicWeight);
}

NgramModel::FitOptions ngramOptions(const char *prefix)
{
    NgramModel::FitOptions o;
    const QString p = QString::fromLatin1(prefix);
    o.c = envDouble(qPrintable(p + "C"), 1.0);
    // Terms of at least 3 texts and weights over 0.01: the same figures as keeping
    // them all, in a fraction of the file.
    o.minDf = int(envDouble(qPrintable(p + "MINDF"), 3));
    o.epochs = int(envDouble(qPrintable(p + "EPOCHS"), 20));
    o.pruneBelow = envDouble(qPrintable(p + "PRUNE"), 0.01);
    o.wordMax = int(envDouble(qPrintable(p + "WORDMAX"), o.wordMax));
    o.scale = envDouble(qPrintable(p + "SCALE"), o.scale);
    // Naive Bayes feature scaling: 1.1 points more in cross-validation, and the
    // image path keeps closer to the text path (1.1 points below it, from 2.6).
    o.nbSmoothing = envDouble(qPrintable(p + "NB"), 0.1);
    o.charMin = int(envDouble(qPrintable(p + "CHARMIN"), o.charMin));
    o.charMax = int(envDouble(qPrintable(p + "CHARMAX"), o.charMax));
    return o;
}

const QStringList fieldClasses{"*", "Statistics", "Physics", "Chemistry", "Biology"};

// Forms of a science sentence the field model is fitted on (LAB_TERMS_FORMS:
// source, page or both), like the questions' two forms.
const QList<QStringList> &termSamplesOf(const TermsFile::Entry &entry)
{
    static QHash<const TermsFile::Entry *, QList<QStringList>> cache;
    auto it = cache.find(&entry);
    if (it != cache.end())
        return it.value();
    const QString forms = qEnvironmentVariable("LAB_TERMS_FORMS", "both");
    QList<QStringList> samples;
    if (forms != "page")
        samples << TextFeatures::classifierFeatures(entry.text, featureSet());
    if (forms != "source")
        samples << TextFeatures::classifierFeatures(pageForm(entry.text), featureSet());
    return cache.insert(&entry, samples).value();
}

// The field model learns from the science sentences and all the training
// questions, the MATH train split included, so that maths told in prose (counting
// people, socks, plants) stays maths. With the few science questions alone the
// split outweighed them; LAB_FIELD_DEV_ONLY leaves it out. Classes are balanced;
// a sentence counts LAB_TERMS_WEIGHT within its class.
LinearModel fitField(const QList<const Record *> &records, const QList<TermsFile::Entry> &terms)
{
    QList<QStringList> samples;
    QList<int> labels;
    std::vector<double> base;
    const bool fromAll = !qEnvironmentVariableIsSet("LAB_FIELD_DEV_ONLY");
    for (const Record *r : records) {
        const QString field = fieldClass(*r);
        if (field.isEmpty() || (!fromAll && r->id.startsWith("train/")))
            continue;
        for (const Sample &s : samplesOf(*r)) {
            samples << s.features;
            labels << int(fieldClasses.indexOf(field));
            base.push_back(1.0);
        }
    }
    const double termWeight = envDouble("LAB_TERMS_WEIGHT", 1.0);
    for (const TermsFile::Entry &entry : terms)
        for (const QStringList &features : termSamplesOf(entry)) {
            samples << features;
            labels << int(fieldClasses.indexOf(entry.subject));
            base.push_back(termWeight);
        }
    LinearModel::FitOptions options = topicOptions();
    options.l2 = envDouble("LAB_FIELD_L2", options.l2);
    options.epochs = int(envDouble("LAB_FIELD_EPOCHS", options.epochs));
    options.minCount = int(envDouble("LAB_FIELD_MINCOUNT", options.minCount));
    options.sampleWeights = balancedWeights(labels, base, envDouble("LAB_FIELD_BALANCE", 1.0));
    return LinearModel::fit(samples, labels, fieldClasses, options);
}

Models fitModels(const QList<const Record *> &records, const QList<TermsFile::Entry> &terms)
{
    const QStringList classes = modelClasses();
    QList<QStringList> topicSamples, levelSamples;
    QList<QString> topicTexts;
    QList<int> topicLabels, levelLabels;
    for (const Record *r : records) {
        const QString topic = trainingClass(*r);
        for (const Sample &s : samplesOf(*r)) {
            if (!topic.isEmpty()) {
                topicSamples << s.features;
                topicTexts << s.text;
                topicLabels << int(classes.indexOf(topic));
            }
            if (r->source == "MATH" && r->level >= 1) {
                levelSamples << s.features;
                if (!qEnvironmentVariableIsSet("LAB_LEVEL_NO_TOPIC"))
                    levelSamples.last() << QuestionClassifier::levelTopicFeature(topic);
                levelLabels << r->level - 1;
            }
        }
    }
    Models models;
    NgramModel::FitOptions options = ngramOptions("LAB_TOPIC_");
    // Class balancing: the training split has 2,936 algebra questions and 530 of
    // geometry; weight (mean class size / class size)^LAB_BALANCE.
    options.sampleWeights = balancedWeights(topicLabels, envDouble("LAB_BALANCE", 1.0));
    models.topics = NgramModel::fit(topicTexts, topicLabels, classes, options);
    if (ensembleWeight() > 0) {
        LinearModel::FitOptions words = topicOptions();
        words.sampleWeights = options.sampleWeights;
        models.wordTopics = LinearModel::fit(topicSamples, topicLabels, classes, words);
    }
    if (withField())
        models.field = fitField(records, terms);
    LinearModel::FitOptions levelOptions = topicOptions();
    levelOptions.epochs = int(envDouble("LAB_LEVEL_EPOCHS", 30));
    levelOptions.l2 = envDouble("LAB_LEVEL_L2", 3e-4);
    // The split has four times more level-5 than level-1 questions; questions to file are not skewed so.
    levelOptions.sampleWeights = balancedWeights(levelLabels, envDouble("LAB_LEVEL_BALANCE", 1.0));
    // Neighbouring levels are near misses: each question also counts, less, as the
    // levels next to its own (soft labels that teach the model the levels' order).
    const double smooth = envDouble("LAB_LEVEL_SMOOTH", 0.3);
    for (qsizetype i = 0, n = levelSamples.size(); smooth > 0 && i < n; ++i)
        for (int next : {levelLabels[i] - 1, levelLabels[i] + 1})
            if (next >= 0 && next <= 4) {
                levelSamples << levelSamples[i];
                levelLabels << next;
                levelOptions.sampleWeights.push_back(levelOptions.sampleWeights[size_t(i)] * smooth);
            }
    models.levels = LinearModel::fit(levelSamples, levelLabels, {"1", "2", "3", "4", "5"}, levelOptions);
    return models;
}

void softmaxInPlace(std::vector<double> &s)
{
    const double top = *std::max_element(s.begin(), s.end());
    double sum = 0;
    for (double &x : s) {
        x = std::exp(x - top);
        sum += x;
    }
    for (double &x : s)
        x /= sum;
}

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

DataSet loadData(const QString &devPath, const QString &trainPath)
{
    DataSet data{loadRecords(devPath), trainPath.isEmpty() ? QList<Record>() : loadRecords(trainPath), {}};
    QSet<QString> devIds;
    for (const Record &r : data.dev)
        devIds.insert(r.id);
    for (const Record &r : data.extra)
        if (devIds.contains(r.id)) {
            std::fprintf(stderr, "%s is in both files\n", qPrintable(r.id));
            std::exit(1);
        }
    return data;
}

int train(const DataSet &data, const QString &outDir)
{
    // The shipped models are fitted on the training questions only, so the figures
    // the evaluation prints for the held-out part stay honest.
    const Models models = fitModels(data.training(), data.terms);
    QDir().mkpath(outDir);
    for (const auto &[name, text] :
         {std::pair{QString("topic-model.tsv"), models.topics.serialise()},
          std::pair{QString("level-model.tsv"), models.levels.serialise()},
          std::pair{QString("field-model.tsv"), models.field.serialise()},
          std::pair{QString("topic-words-model.tsv"), models.wordTopics.serialise()}}) {
        QFile file(QDir(outDir).filePath(name));
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            std::fprintf(stderr, "Cannot write %s\n", qPrintable(file.fileName()));
            return 1;
        }
        file.write(text);
        out() << "wrote " << file.fileName() << " (" << file.size() << " bytes)\n";
    }
    return 0;
}

template<class Model>
Model loadModel(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? Model::parse(file.readAll()) : Model();
}

QString percent(double part, double whole)
{
    return whole > 0 ? QString::number(100.0 * part / whole, 'f', 1) + "%" : QString("n/a");
}

// Topic and difficulty figures over a set of labelled questions.
struct Scores {
    QMap<QString, std::pair<int, int>> perLabel; // label -> (right, total)
    int mathRight = 0, mathTotal = 0, sciRight = 0, sciTotal = 0, arithRight = 0, arithTotal = 0;
    int exact = 0, withinOne = 0, levelTotal = 0;
    QMap<QString, int> confusion;
    QMap<QString, int> altExact, altWithin;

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
                      std::pair{QString("mean"), stretched(1.0)}, std::pair{QString("mean stretched 1.2"), stretched(1.2)}}) {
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
    double all() const
    {
        return mathTotal + sciTotal ? double(mathRight + sciRight) / (mathTotal + sciTotal) : 0;
    }
    double levelExact() const { return levelTotal ? double(exact) / levelTotal : 0; }
    double levelWithinOne() const { return levelTotal ? double(withinOne) / levelTotal : 0; }

    void print(bool perLabelLines) const
    {
        out() << "  MATH labels (mapped to topics): " << mathRight << " / " << mathTotal << "  "
              << percent(mathRight, mathTotal) << "; of which Prealgebra -> Arithmetic " << arithRight << " / "
              << arithTotal << "  " << percent(arithRight, arithTotal) << "\n";
        out() << "  science labels: " << sciRight << " / " << sciTotal << "  " << percent(sciRight, sciTotal) << "\n";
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

struct Goal {
    QString what;
    double figure, target;
    bool atMost = false;
};
QList<Goal> &goals()
{
    static QList<Goal> list;
    return list;
}
void goal(const QString &what, double figure, double target, bool atMost = false)
{
    goals() << Goal{what, figure, target, atMost};
}

Scores evaluateClassifier(const QList<Record> &records, const QuestionClassifier &classifier, bool verbose)
{
    Scores scores;
    QMap<QString, int> unlabelled;
    for (const Record &r : records) {
        if (!isHeldOut(r))
            continue;
        const auto result = classifier.classify(r.question);
        if (r.source == "GSM8K" || r.source.startsWith("ARC"))
            ++unlabelled[r.source.left(3) + " -> " + result.topic];
        if (!scores.add(r, result) && verbose)
            out() << "  miss [" << r.label << " -> " << result.topic << "] " << r.question.left(100).simplified()
                  << "\n";
    }
    out() << "\nTopic and difficulty from the text of the held-out questions (label -> topic mapping as documented)\n";
    scores.print(true);
    out() << "  unlabelled held-out sources classified as:";
    for (auto it = unlabelled.cbegin(); it != unlabelled.cend(); ++it)
        out() << " [" << it.key() << ": " << it.value() << "]";
    out() << "\n";
    goal("topic, MATH labels", scores.math(), 0.85);
    goal("topic, Prealgebra -> Arithmetic", scores.arithmetic(), 0.65);
    goal("topic, science labels", scores.science(), 0.92);
    goal("difficulty within one level", scores.levelWithinOne(), 0.82);
    goal("difficulty exact", scores.levelExact(), 0.33);
    return scores;
}

double dot(const QList<float> &a, const QList<float> &b)
{
    double s = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        s += double(a[i]) * b[i];
    return s;
}

void evaluateEmbedding(const QList<Record> &records, std::shared_ptr<const QuestionClassifier> classifier)
{
    QList<const Record *> pool;
    for (const Record &r : records)
        if (isHeldOut(r) && !evaluationTopic(r).isEmpty())
            pool << &r;
    for (double weight : {0.0, HashedEmbedder::defaultTopicWeight}) {
        HashedEmbedder embedder(classifier, weight);
        QList<QList<float>> vectors;
        for (const Record *r : pool)
            vectors << embedder.embed(r->question, "search_document");
        double precision = 0;
        for (qsizetype q = 0; q < pool.size(); ++q) {
            std::vector<std::pair<double, qsizetype>> scored;
            for (qsizetype d = 0; d < pool.size(); ++d)
                if (d != q)
                    scored.push_back({dot(vectors[q], vectors[d]), d});
            const size_t top = std::min<size_t>(10, scored.size()); // small data sets in the smoke test
            std::partial_sort(scored.begin(), scored.begin() + qsizetype(top), scored.end(),
                              [](const auto &a, const auto &b) { return a.first > b.first; });
            int same = 0;
            for (size_t k = 0; k < top; ++k)
                same += evaluationTopic(*pool[scored[k].second]) == evaluationTopic(*pool[q]);
            precision += top ? double(same) / double(top) : 0.0;
        }
        out() << "Embedding same-topic precision@10 on " << pool.size() << " held-out questions ("
              << (weight > 0 ? "with learned topic block" : "hashed n-grams only")
              << "): " << QString::number(precision / pool.size(), 'f', 3) << "\n";
        if (weight > 0)
            goal("embedding same-topic precision@10 (in %)", precision / pool.size(), 0.6);
    }
}

// Forms a student could type for the same answer, and wrong answers close to it.
struct Variants {
    QStringList same, wrong;
};

QString formatNumber(double v)
{
    if (std::abs(v - std::round(v)) < 1e-12)
        return QString::number(qint64(std::llround(v)));
    return QString::number(v, 'g', 12);
}

QString withThousands(qint64 v)
{
    QString digits = QString::number(std::llabs(v));
    for (qsizetype i = digits.size() - 3; i > 0; i -= 3)
        digits.insert(i, ',');
    return (v < 0 ? "-" : "") + digits;
}

Variants variantsFor(const Record &r)
{
    Variants v;
    const auto choices = MathAnswerGrader::choices(r.question);
    for (qsizetype i = 0; i < choices.size(); ++i) {
        if (choices[i].text != r.answer)
            continue;
        const QString label = choices[i].label;
        v.same << label << "(" + label.toLower() + ")" << label + ")" << r.answer.toLower() << "  " + r.answer + " "
               << "(" + label + ") " + r.answer;
        for (qsizetype j = 0; j < choices.size(); ++j)
            if (j != i && MathAnswerGrader::plainForm(choices[j].text) != MathAnswerGrader::plainForm(r.answer))
                v.wrong << choices[j].label << choices[j].text;
        return v;
    }
    v.same << readableMath("$" + r.answer + "$");
    if (r.answer.contains("\\text") || r.answer.contains("\\mbox")) {
        v.wrong << "0"
                << "1" + r.answer;
        return v;
    }
    std::lock_guard lock(ginacMutex());
    MathReader reader;
    const auto e = reader.parse(r.answer);
    if (!e) {
        v.wrong << "0" << r.answer + " 1";
        return v;
    }
    const auto value = MathReader::numericValue(*e);
    if (value) {
        const double x = *value;
        const GiNaC::ex exact = e->eval();
        const bool rational = GiNaC::is_a<GiNaC::numeric>(exact) && GiNaC::ex_to<GiNaC::numeric>(exact).is_rational();
        if (rational) {
            const GiNaC::numeric q = GiNaC::ex_to<GiNaC::numeric>(exact);
            if (!q.is_integer()) {
                v.same << MathReader::print(exact); // p/q
                if (std::abs(x * 1e6 - std::round(x * 1e6)) < 1e-6)
                    v.same << formatNumber(x); // terminating decimal
            } else {
                v.same << formatNumber(x) + ".0";
                if (std::abs(x) >= 1000)
                    v.same << withThousands(qint64(std::llround(x)));
                if (r.question.contains('$') && r.source == "GSM8K")
                    v.same << "$" + formatNumber(x);
                if (r.source == "GSM8K")
                    v.same << formatNumber(x) + " units";
            }
        } else {
            v.same << MathReader::print(*e);
            v.same << QString::number(x, 'f', 4); // rounded decimal
        }
        v.wrong << formatNumber(x + 1) << formatNumber(x * 2 == x ? x - 1 : x * 2);
        if (x != 0)
            v.wrong << formatNumber(-x);
        v.wrong << MathReader::print(*e + 1);
    } else {
        v.same << MathReader::print(*e) << MathReader::print(GiNaC::expand(*e));
        v.wrong << MathReader::print(*e + 1) << MathReader::print(*e * 2);
    }
    return v;
}

void evaluateGrading(const QList<Record> &records, bool verbose)
{
    MathAnswerGrader grader;
    int refOk = 0, refTotal = 0, sameOk = 0, sameTotal = 0, wrongOk = 0, wrongTotal = 0;
    for (const Record &r : records) {
        ++refTotal;
        const Grade self = grader.grade(r.question, r.answer, r.answer);
        refOk += self.correct;
        if (verbose && !self.correct)
            out() << "  reference refused: " << r.answer << " | " << self.feedback << "\n";
        const Variants v = variantsFor(r);
        for (const QString &s : v.same) {
            ++sameTotal;
            const Grade g = grader.grade(r.question, r.answer, s);
            sameOk += g.correct;
            if (verbose && !g.correct)
                out() << "  rewrite refused: ref " << r.answer << " | typed " << s << "\n";
        }
        for (const QString &w : v.wrong) {
            ++wrongTotal;
            const Grade g = grader.grade(r.question, r.answer, w);
            wrongOk += !g.correct;
            if (verbose && g.correct)
                out() << "  wrong accepted: ref " << r.answer << " | typed " << w << " | " << g.feedback << "\n";
        }
    }
    out() << "\nGrading on all " << refTotal << " development answers\n";
    out() << "  reference answers accepted: " << refOk << " / " << refTotal << "  " << percent(refOk, refTotal) << "\n";
    out() << "  equivalent rewritings accepted: " << sameOk << " / " << sameTotal << "  " << percent(sameOk, sameTotal)
          << "\n";
    out() << "  accepted overall (references + rewritings): " << percent(refOk + sameOk, refTotal + sameTotal) << "\n";
    out() << "  perturbed wrong answers refused: " << wrongOk << " / " << wrongTotal << "  "
          << percent(wrongOk, wrongTotal) << "\n";
    goal("grading, references and rewritings accepted", double(refOk + sameOk) / (refTotal + sameTotal), 0.99);
    goal("grading, wrong answers refused", double(wrongOk) / wrongTotal, 0.99);
}

void evaluateSolverAndModeration(const QList<Record> &records, bool verbose)
{
    MathAnswerGrader grader;
    ContentModerator moderator;
    int solved = 0, agree = 0, refused = 0;
    for (const Record &r : records) {
        if (const auto refusal = moderator.check(r.question)) {
            ++refused;
            if (verbose)
                out() << "  moderation refused (" << refusal->category << "): " << r.question.left(120).simplified()
                      << "\n";
        }
        const QString answer = QuestionSolver::solve(r.question);
        if (answer.isEmpty())
            continue;
        ++solved;
        const bool same = grader.grade(r.question, r.answer, answer).correct;
        agree += same;
        if (verbose)
            out() << "  solver " << (same ? "agrees" : "DIFFERS") << ": " << r.question.left(80).simplified() << " -> "
                  << answer << " (dataset: " << r.answer << ")\n";
    }
    out() << "\nSolver: computed a reference for " << solved << " of " << records.size() << " questions; " << agree
          << " agree with the dataset's answer\n";
    out() << "Moderation: " << refused << " of " << records.size()
          << " development questions refused (all are clean)\n";
}

double similarity(const QString &a, const QString &b)
{
    // 1 - normalised Levenshtein distance on simplified text.
    const QString s = a.simplified(), t = b.simplified();
    std::vector<int> prev(size_t(t.size()) + 1), cur(size_t(t.size()) + 1);
    for (qsizetype j = 0; j <= t.size(); ++j)
        prev[size_t(j)] = int(j);
    for (qsizetype i = 1; i <= s.size(); ++i) {
        cur[0] = int(i);
        for (qsizetype j = 1; j <= t.size(); ++j)
            cur[size_t(j)] = std::min(
                {prev[size_t(j)] + 1, cur[size_t(j - 1)] + 1, prev[size_t(j - 1)] + (s[i - 1] == t[j - 1] ? 0 : 1)});
        std::swap(prev, cur);
    }
    const int longest = int(std::max(s.size(), t.size()));
    return longest == 0 ? 1.0 : 1.0 - double(prev[size_t(t.size())]) / longest;
}

// The image path: each held-out question drawn as the server's question pages
// draw it, read by OCR, cleaned, then classified; compared with the text path on
// the same questions.
void evaluateImagePath(const QList<Record> &records, int count, const QuestionClassifier &classifier,
                       OcrCache &cache, bool verbose)
{
    OcrReader reader;
    ContentModerator moderator;
    Scores fromText, fromImage;
    struct Read {
        double similarity;
        QString shown, cleaned;
    };
    QList<Read> reads;
    int accepted = 0, sameTopic = 0, timed = 0;
    qint64 ocrMs = 0;
    QElapsedTimer timer;
    for (const Record &r : records) {
        if (!isHeldOut(r) || evaluationTopic(r).isEmpty())
            continue;
        if (reads.size() >= count)
            break;
        const QString shown = drawnForm(r.question);
        const QImage page = cloud::renderQuestion(readableMath(r.question));
        // Keyed by the pixels, so a change to the drawing reads the pages afresh.
        const QString key = QString::fromLatin1(
            QCryptographicHash::hash(QByteArrayView(page.constBits(), page.sizeInBytes()), QCryptographicHash::Sha1)
                .toHex());
        auto read = cache.find(key);
        if (!read) {
            timer.start();
            read = reader.read(page);
            ocrMs += timer.elapsed();
            ++timed;
            cache.insert(key, *read);
        }
        const QString cleaned = cleanOcrText(read->text);
        // The page's caption is drawn too, and read.
        const QString pageText = pageForm(r.question);
        reads << Read{similarity(pageText, cleaned), pageText, cleaned};
        accepted += !moderator.check(cleaned, read->confidence).has_value();
        const auto textResult = classifier.classify(r.question);
        const auto imageResult = classifier.classify(cleaned);
        fromText.add(r, textResult);
        fromImage.add(r, imageResult);
        sameTopic += textResult.topic == imageResult.topic;
        if (verbose && textResult.topic != imageResult.topic)
            out() << "  image path differs [" << r.label << ": text " << textResult.topic << ", image "
                  << imageResult.topic << "] " << cleaned.simplified().left(160) << "\n";
    }
    const int n = int(reads.size());
    double total = 0;
    for (const Read &read : reads)
        total += read.similarity;
    std::vector<double> sorted;
    for (const Read &read : reads)
        sorted.push_back(read.similarity);
    std::sort(sorted.begin(), sorted.end());
    out() << "\nImage path on " << n << " held-out questions (drawn as question pages are, OCR, cleanup):\n";
    out() << "  OCR character similarity to the drawn text (caption and question): mean " << QString::number(total / std::max(1, n), 'f', 3)
          << ", median " << QString::number(n ? sorted[size_t(n / 2)] : 0, 'f', 3) << ", lowest "
          << QString::number(n ? sorted[0] : 0, 'f', 3) << "; passed moderation " << accepted << "/" << n
          << "; same topic as from the source " << sameTopic << "/" << n;
    if (timed)
        out() << "; mean OCR time " << ocrMs / timed << " ms (" << timed << " read now, " << n - timed
              << " from the cache)";
    out() << "\n";
    std::sort(reads.begin(), reads.end(), [](const Read &a, const Read &b) { return a.similarity < b.similarity; });
    for (qsizetype i = 0; i < std::min<qsizetype>(verbose ? n : 5, n); ++i)
        out() << "  " << QString::number(reads[i].similarity, 'f', 3) << "  drawn: " << reads[i].shown.simplified()
              << "\n         read:  " << reads[i].cleaned.simplified() << "\n";
    out() << " text path on these questions:\n";
    fromText.print(false);
    out() << " image path:\n";
    fromImage.print(false);
    goal("OCR character similarity mean", total / std::max(1, n), 0.97);
    goal("image path topic accuracy, points below the text path",
         100.0 * (fromText.all() - fromImage.all()), 3.0, true);
}

// Which of the five folds a training question is in, for partition `repeat`.
int foldOf(const Record &r, int repeat)
{
    quint32 h = 2166136261u;
    for (char c : (r.id + QString::number(repeat)).toUtf8()) {
        h ^= quint8(c);
        h *= 16777619u;
    }
    return int(h % 5);
}

// A fold's models. LAB_CV_CACHE=DIR keeps each fold's maths topic and level models
// there, so later runs refit only the field model (for trying field options: the
// figures can differ a little from a fresh fit, as the files round the weights;
// empty DIR after changing anything else).
Models cvModels(const QList<const Record *> &fit, const QList<TermsFile::Entry> &terms, int fold)
{
    const QString cache = qEnvironmentVariable("LAB_CV_CACHE");
    if (cache.isEmpty())
        return fitModels(fit, terms);
    const QString prefix = QDir(cache).filePath(QString("fold%1-").arg(fold));
    if (!QFile::exists(prefix + "level-model.tsv")) {
        const Models models = fitModels(fit, terms);
        QDir().mkpath(cache);
        for (const auto &[name, text] : {std::pair{QString("topic-model.tsv"), models.topics.serialise()},
                                         std::pair{QString("topic-words-model.tsv"), models.wordTopics.serialise()},
                                         std::pair{QString("level-model.tsv"), models.levels.serialise()}}) {
            QFile file(prefix + name);
            if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
                file.write(text);
        }
    }
    Models models;
    models.topics = loadModel<NgramModel>(prefix + "topic-model.tsv");
    models.wordTopics = loadModel<LinearModel>(prefix + "topic-words-model.tsv");
    models.levels = loadModel<LinearModel>(prefix + "level-model.tsv");
    if (withField())
        models.field = fitField(fit, terms);
    return models;
}

// 5-fold cross-validation over the training part of the development questions
// (for choosing features and fit options without looking at the held-out ones):
// each fold is fitted on the MATH train split and the other four folds.
int crossValidate(const DataSet &data, bool verbose)
{
    QList<const Record *> devTrain;
    for (const Record &r : data.dev)
        if (!isHeldOut(r))
            devTrain << &r;
    Scores scores;
    // Repeated over partitions: one 5-fold split of ~1200 questions moves the
    // figure by a point or two either way.
    const int repeats = qEnvironmentVariableIsSet("LAB_PARTITIONS") ? qEnvironmentVariableIntValue("LAB_PARTITIONS") : 2;
    for (int fold = 0; fold < 5 * repeats; ++fold) {
        QList<const Record *> fit, test;
        for (const Record &r : data.extra)
            fit << &r;
        for (const Record *r : devTrain)
            (foldOf(*r, fold / 5) == fold % 5 ? test : fit) << r;
        const Models models = cvModels(fit, data.terms, fold);
        const QuestionClassifier classifier(models.topics, models.levels, featureSet(), models.field,
                                            models.wordTopics, ensembleWeight());
        for (const Record *r : test) {
            const auto result = classifier.classify(qEnvironmentVariableIsSet("LAB_CV_DRAWN") ? drawnForm(r->question)
                                                                                             : r->question);
            if (!scores.add(*r, result) && verbose)
                out() << "  miss [" << r->label << " -> " << result.topic << "] "
                      << r->question.left(110).simplified() << "\n";
        }
    }
    out() << "5-fold CV on the training part of the development questions (" << repeats << " partitions, "
          << data.extra.size() << " MATH train questions in every fit):\n";
    scores.print(true);
    return 0;
}


// ---- Experiments: a plain TF-IDF bag of n-grams with a linear model ----------
// MATH topic figures (CV and held-out, also weighted as MATH's own test split is
// distributed) of models without the classifier's rules or field model.
// LAB_BL_* variables: WORDS (max word n), CMIN/CMAX (char n-grams, 0 = none),
// CHARWB (char n-grams within words), MINDF, MODEL (svm|lr|mlp), C, L2, EPOCHS, LR,
// HIDDEN/DROPOUT/INIT (mlp), BALANCE, CLASSES (7|6), RAW (LaTeX source instead of
// readable text), OURS (add the classifier's features), RULES, SOURCE (source form
// only), SUBLINEAR, IDF; LAB_BL_SPLIT_ONLY fits the held-out model on the MATH split alone.
namespace baseline {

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

QHash<QString, int> &dictionary()
{
    static QHash<QString, int> d;
    return d;
}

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
    QString norm = o.raw ? text.toLower() : TextFeatures::normalise(text);
    norm = norm.simplified();
    QHash<int, float> counts;
    static const QRegularExpression word(QStringLiteral("[a-zα-ω]+|\\d+|[^\\s\\w]"));
    QStringList words;
    auto it = word.globalMatch(norm);
    while (it.hasNext())
        words << it.next().captured(0);
    for (int n = 1; n <= o.words; ++n)
        for (qsizetype i = 0; i + n <= words.size(); ++i)
            counts[termId("w:" + words.mid(i, n).join(' '))] += 1;
    if (o.cmax > 0) {
        if (o.charWb) {
            for (const QString &w : norm.split(' ', Qt::SkipEmptyParts)) {
                const QString p = ' ' + w + ' ';
                for (int n = o.cmin; n <= o.cmax; ++n)
                    for (qsizetype i = 0; i + n <= p.size(); ++i)
                        counts[termId("c:" + p.mid(i, n))] += 1;
            }
        } else {
            for (int n = o.cmin; n <= o.cmax; ++n)
                for (qsizetype i = 0; i + n <= norm.size(); ++i)
                    counts[termId("c:" + norm.mid(i, n))] += 1;
        }
    }
    if (o.ours)
        for (const QString &f : TextFeatures::classifierFeatures(text, featureSet()))
            counts[termId("o:" + f)] += 1;
    std::vector<std::pair<int, float>> out;
    for (auto i = counts.cbegin(); i != counts.cend(); ++i)
        out.push_back({i.key(), i.value()});
    std::sort(out.begin(), out.end());
    return out;
}

using Row = std::vector<std::pair<int, float>>;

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
            for (size_t c = 0; c < k; ++c) {
                const double g = (scores[c] - (size_t(labels[r]) == c ? 1.0 : 0.0)) * sw[r];
                gb2[c] += float(g * g);
                m.b2[c] -= float(lr * g / std::sqrt(gb2[c]));
                for (size_t j = 0; j < h; ++j) {
                    if (hidden[j] <= 0)
                        continue;
                    float &wv = m.w2[j * k + c];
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
    if (o.model == "svm") {
        // One-vs-rest L2-loss linear SVM, dual coordinate descent (bias as a feature of value 1).
        for (int c = 0; c < k; ++c) {
            std::vector<double> alpha(x.size(), 0.0), wc(terms + 1, 0.0);
            std::vector<double> qii(x.size());
            for (size_t i = 0; i < x.size(); ++i) {
                double s = 1.0;
                for (const auto &e : x[i])
                    s += double(e.second) * e.second;
                qii[i] = s + 1.0 / (2 * o.c * sw[i]);
            }
            for (int epoch = 0; epoch < o.epochs; ++epoch) {
                std::shuffle(order.begin(), order.end(), rng);
                for (size_t i : order) {
                    const double y = labels[i] == c ? 1.0 : -1.0;
                    double s = wc[terms];
                    for (const auto &e : x[i])
                        s += wc[size_t(e.first)] * e.second;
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
    QStringList classes{"Arithmetic", "Algebra", "Algebra:intermediate", "Geometry", "Precalculus", "Probability",
                        "Number Theory"};
    const bool join = envDouble("LAB_BL_CLASSES", 7) == 6;
    if (join)
        classes.removeAll("Algebra:intermediate");
    auto classOf = [&](const Record &r) -> int {
        if (r.source != "MATH")
            return -1;
        if (r.label == "Intermediate Algebra" && !join)
            return int(classes.indexOf("Algebra:intermediate"));
        return int(classes.indexOf(evaluationTopic(r)));
    };
    // Every MATH record's forms, vectorised once.
    QHash<const Record *, std::vector<Row>> forms;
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
    const int repeats = qEnvironmentVariableIsSet("LAB_PARTITIONS") ? qEnvironmentVariableIntValue("LAB_PARTITIONS") : 2;
    for (int fold = 0; fold < 5 * repeats; ++fold) {
        QList<const Record *> fitSet = extra, test;
        for (const Record *r : devTrain)
            (foldOf(*r, fold / 5) == fold % 5 ? test : fitSet) << r;
        evaluate(fitSet, test, cv);
    }
    Tally held;
    QList<const Record *> fitAll = extra;
    if (!qEnvironmentVariableIsSet("LAB_BL_SPLIT_ONLY"))
        fitAll << devTrain;
    evaluate(fitAll, heldOut, held);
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

} // namespace baseline

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
    QGuiApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addPositionalArgument("command", "train, evaluate, cv or ocrprobe");
    parser.addOption({"data", "development questions (JSON Lines); a fifth is held out", "file",
                      "data/questions-dev.jsonl"});
    parser.addOption({"train-data", "further training questions (JSON Lines)", "file", "data/math-train.jsonl"});
    parser.addOption({"terms", "science sentences (Subject<TAB>text) for the field model; \"\" for none", "file",
                      "data/science-terms.tsv"});
    parser.addOption({"out", "where train writes the models", "dir", "src/engines/models"});
    parser.addOption({"models", "evaluate these model files instead of the built-in ones", "dir"});
    parser.addOption({"ocr", "also read this many drawn held-out questions by OCR (the image path)", "n", "0"});
    parser.addOption({"ocr-cache", "keep OCR outputs of drawn questions in this file", "file"});
    parser.addOption({"verbose", "list every miss"});
    parser.addHelpOption();
    parser.process(app);
    const QStringList args = parser.positionalArguments();
    const QString command = args.value(0);
    if (command == "ocrprobe") {
        OcrReader reader;
        for (const QString &t : args.mid(1)) {
            const auto read = reader.read(cloud::renderQuestion(t));
            out() << printableMath(t) << "  =>  " << read.text.trimmed() << "  =>  " << cleanOcrText(read.text)
                  << "\n";
        }
        out().flush();
        return 0;
    }
    if (command == "baseline")
        return baseline::run(loadData(parser.value("data"), parser.value("train-data")));
    if (command != "train" && command != "cv" && command != "evaluate")
        parser.showHelp(1);
    DataSet data = loadData(parser.value("data"), parser.value("train-data"));
    // The default file is optional (a checkout without it fits on the questions alone);
    // one named on the command line must be there, and any bad line stops the fit.
    const QString termsPath = parser.value("terms");
    if (command != "evaluate" && !termsPath.isEmpty() && (parser.isSet("terms") || QFile::exists(termsPath))) {
        const auto read = TermsFile::read(termsPath, scienceTopics);
        for (const QString &error : read.errors)
            std::fprintf(stderr, "%s: %s\n", qPrintable(termsPath), qPrintable(error));
        if (!read.errors.isEmpty())
            return 1;
        data.terms = read.entries;
        out() << data.terms.size() << " science sentences from " << termsPath << " for the field model\n";
    }
    const bool verbose = parser.isSet("verbose");
    if (command == "train")
        return train(data, parser.value("out"));
    if (command == "cv")
        return crossValidate(data, verbose);
    std::shared_ptr<const QuestionClassifier> classifier;
    if (parser.isSet("models")) {
        const QDir dir(parser.value("models"));
        classifier = std::make_shared<QuestionClassifier>(
            loadModel<NgramModel>(dir.filePath("topic-model.tsv")),
            loadModel<LinearModel>(dir.filePath("level-model.tsv")), featureSet(),
            loadModel<LinearModel>(dir.filePath("field-model.tsv")),
            loadModel<LinearModel>(dir.filePath("topic-words-model.tsv")), ensembleWeight());
    } else {
        classifier = std::make_shared<QuestionClassifier>();
    }
    const QList<Record> &records = data.dev;
    int held = 0;
    for (const Record &r : records)
        held += isHeldOut(r);
    out() << records.size() << " development questions, " << held << " held out (fnv1a(id) % 5 == 0); "
          << data.training().size() << " training questions (" << data.extra.size() << " of the MATH train split)\n";
    evaluateClassifier(records, *classifier, verbose);
    evaluateEmbedding(records, classifier);
    evaluateGrading(records, verbose);
    evaluateSolverAndModeration(records, verbose);
    if (parser.value("ocr").toInt() > 0) {
        OcrCache cache(parser.value("ocr-cache"));
        evaluateImagePath(records, parser.value("ocr").toInt(), *classifier, cache, verbose);
    }
    out() << "\nGoals\n";
    for (const Goal &g : goals()) {
        const bool met = g.atMost ? g.figure <= g.target : g.figure >= g.target;
        const bool ratio = g.target <= 1.0 && !g.atMost;
        out() << "  " << (met ? "met    " : "MISSED ") << g.what << ": "
              << (ratio ? QString::number(100 * g.figure, 'f', 1) : QString::number(g.figure, 'f', 1))
              << (g.atMost ? " (goal at most " : " (goal at least ")
              << (ratio ? QString::number(100 * g.target, 'f', 0) : QString::number(g.target, 'f', 1)) << ")\n";
    }
    out().flush();
    return 0;
}
