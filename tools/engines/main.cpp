// Fits the engines' models on the MATH train split plus the training part of the
// development questions and prints their figures on the held-out part. Usage:
//   lernox-engines-lab train    [--data data/questions-dev.jsonl] [--train-data data/math-train.jsonl] --out DIR
//   lernox-engines-lab evaluate [--data ...] [--models DIR] [--ocr N] [--ocr-cache FILE] [--verbose]
//   lernox-engines-lab cv       [--data ...] [--train-data ...] [--verbose]   (training part only)
//   lernox-engines-lab ocrprobe TEXT...   (draws each text as question pages do, prints what OCR reads)
// Fit options for experiments come from LAB_* environment variables (topicOptions()).
#include "engines/ContentModerator.h"
#include "engines/Engines.h"
#include "engines/HashedEmbedder.h"
#include "engines/LinearModel.h"
#include "engines/MathAnswerGrader.h"
#include "engines/MathExpression.h"
#include "engines/OcrReader.h"
#include "engines/QuestionClassifier.h"
#include "engines/QuestionSolver.h"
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

// Model classes: MATH's algebra and intermediate algebra are told apart while
// fitting (their wording differs a lot) and add up to Algebra when classifying.
// With the field model, the sciences are its classes and not the topic model's.
QStringList modelClasses()
{
    QStringList classes{"Arithmetic", "Algebra", "Algebra:intermediate", "Geometry", "Precalculus", "Probability",
                        "Number Theory"};
    if (qEnvironmentVariableIsSet("LAB_JOIN_ALGEBRA"))
        classes.removeAll("Algebra:intermediate");
    if (!withField())
        classes << scienceTopics;
    return classes;
}

// The class a training question is fitted as (empty: not used for topics).
QString trainingClass(const Record &r)
{
    if (r.label == "Intermediate Algebra" && !qEnvironmentVariableIsSet("LAB_JOIN_ALGEBRA"))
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
};

// Features of every form of the training questions, computed once per run.
const QList<Sample> &samplesOf(const Record &r)
{
    static QHash<const Record *, QList<Sample>> cache;
    auto it = cache.find(&r);
    if (it != cache.end())
        return it.value();
    QList<Sample> forms{{TextFeatures::classifierFeatures(r.question, featureSet()), &r}};
    if (!qEnvironmentVariableIsSet("LAB_SOURCE_ONLY"))
        forms << Sample{TextFeatures::classifierFeatures(drawnForm(r.question), featureSet()), &r};
    return cache.insert(&r, forms).value();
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
    LinearModel topics, levels, field;
};

Models fitModels(const QList<const Record *> &records)
{
    const QStringList classes = modelClasses();
    const QStringList fieldClasses{"*", "Statistics", "Physics", "Chemistry", "Biology"};
    QList<QStringList> topicSamples, levelSamples, fieldSamples;
    QList<int> topicLabels, levelLabels, fieldLabels;
    const bool fieldFromAll = qEnvironmentVariableIsSet("LAB_FIELD_ALL");
    for (const Record *r : records) {
        const QString topic = trainingClass(*r);
        const QString field = fieldClass(*r);
        for (const Sample &s : samplesOf(*r)) {
            if (!topic.isEmpty()) {
                topicSamples << s.features;
                topicLabels << int(classes.indexOf(topic));
            }
            if (r->source == "MATH" && r->level >= 1) {
                levelSamples << s.features;
                if (!qEnvironmentVariableIsSet("LAB_LEVEL_NO_TOPIC"))
                    levelSamples.last() << QuestionClassifier::levelTopicFeature(topic);
                levelLabels << r->level - 1;
            }
            // The field model learns from the development questions (the MATH train
            // split would outweigh the few science questions).
            if (!field.isEmpty() && (fieldFromAll || !r->id.startsWith("train/"))) {
                fieldSamples << s.features;
                fieldLabels << int(fieldClasses.indexOf(field));
            }
        }
    }
    Models models;
    LinearModel::FitOptions options = topicOptions();
    // Class balancing: the training split has 2,936 algebra questions and 530 of
    // geometry; weight (mean class size / class size)^LAB_BALANCE.
    options.sampleWeights = balancedWeights(topicLabels, envDouble("LAB_BALANCE", 1.0));
    models.topics = LinearModel::fit(topicSamples, topicLabels, classes, options);
    if (withField()) {
        LinearModel::FitOptions fieldOptions = topicOptions();
        fieldOptions.sampleWeights = balancedWeights(fieldLabels, envDouble("LAB_FIELD_BALANCE", 1.0));
        models.field = LinearModel::fit(fieldSamples, fieldLabels, fieldClasses, fieldOptions);
    }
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

struct DataSet {
    QList<Record> dev, extra;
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
    DataSet data{loadRecords(devPath), trainPath.isEmpty() ? QList<Record>() : loadRecords(trainPath)};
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
    const Models models = fitModels(data.training());
    QDir().mkpath(outDir);
    for (const auto &[name, model] : {std::pair{QString("topic-model.tsv"), &models.topics},
                                      std::pair{QString("level-model.tsv"), &models.levels},
                                      std::pair{QString("field-model.tsv"), &models.field}}) {
        QFile file(QDir(outDir).filePath(name));
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            std::fprintf(stderr, "Cannot write %s\n", qPrintable(file.fileName()));
            return 1;
        }
        file.write(model->serialise());
        out() << "wrote " << file.fileName() << " (" << file.size() << " bytes)\n";
    }
    return 0;
}

LinearModel loadModel(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? LinearModel::parse(file.readAll()) : LinearModel();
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
        const QString pageText = QString::fromUtf16(cloud::questionCaption) + QChar(0x0A) + shown;
        reads << Read{similarity(pageText, cleaned), pageText, cleaned};
        accepted += !moderator.check(cleaned, read->confidence).has_value();
        const auto textResult = classifier.classify(r.question);
        const auto imageResult = classifier.classify(cleaned);
        fromText.add(r, textResult);
        fromImage.add(r, imageResult);
        sameTopic += textResult.topic == imageResult.topic;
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
        const Models models = fitModels(fit);
        const QuestionClassifier classifier(models.topics, models.levels, featureSet(), models.field);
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
    if (command != "train" && command != "cv" && command != "evaluate")
        parser.showHelp(1);
    const DataSet data = loadData(parser.value("data"), parser.value("train-data"));
    const bool verbose = parser.isSet("verbose");
    if (command == "train")
        return train(data, parser.value("out"));
    if (command == "cv")
        return crossValidate(data, verbose);
    std::shared_ptr<const QuestionClassifier> classifier;
    if (parser.isSet("models")) {
        const QDir dir(parser.value("models"));
        classifier = std::make_shared<QuestionClassifier>(loadModel(dir.filePath("topic-model.tsv")),
                                                          loadModel(dir.filePath("level-model.tsv")), featureSet(),
                                                          loadModel(dir.filePath("field-model.tsv")));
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
