// Fitting the shipped models, and cross-validation on the training part.
#include "Lab.h"

namespace lab {

bool plainTopics()
{
    return qEnvironmentVariableIsSet("LAB_TOPIC_PLAIN");
}

bool ridgeLevels()
{
    return qEnvironmentVariableIsSet("LAB_LEVEL_RIDGE");
}

QByteArray levelFile(const Models &models)
{
    return models.levelValue.isEmpty() ? models.levels.serialise() : models.levelValue.serialise();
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
        forms << Sample{TextFeatures::classifierFeatures(pageForm(r.question), featureSet()), &r, pageForm(r.question)};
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
    if (plainTopics()) {
        // The plain baseline's topic SVM (MATH subjects, the text as typed, C = 0.5, no
        // class weights), fitted on the MATH train split alone unless LAB_PLAIN_WITH_DEV.
        QList<const Record *> math;
        for (const Record *r : records)
            if (r->id.startsWith("train/") || qEnvironmentVariableIsSet("LAB_PLAIN_WITH_DEV"))
                math << r;
        const PlainBaseline plain = fitPlainBaseline(math, qEnvironmentVariable("LAB_PLAIN_FORMS") == "both");
        models.topics = plain.topics;
        if (ridgeLevels())
            models.levelValue = plain.levels;
    } else {
        models.topics = NgramModel::fit(topicTexts, topicLabels, classes, options);
    }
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
    if (ridgeLevels()) {
        if (models.levelValue.isEmpty()) {
            QList<const Record *> math;
            for (const Record *r : records)
                if (r->id.startsWith("train/") || qEnvironmentVariableIsSet("LAB_PLAIN_WITH_DEV"))
                    math << r;
            models.levelValue = fitPlainBaseline(math).levels;
        }
        return models;
    }
    models.levels = LinearModel::fit(levelSamples, levelLabels, {"1", "2", "3", "4", "5"}, levelOptions);
    return models;
}

int train(const DataSet &data, const QString &outDir)
{
    // The shipped models are fitted on the training questions only, so the figures
    // the evaluation prints for the held-out part stay honest.
    const Models models = fitModels(data.training(), data.terms);
    QDir().mkpath(outDir);
    for (const auto &[name, text] : {std::pair{QString("topic-model.tsv"), models.topics.serialise()},
                                     std::pair{QString("level-model.tsv"), levelFile(models)},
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
                                         std::pair{QString("level-model.tsv"), levelFile(models)}}) {
            QFile file(prefix + name);
            if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
                file.write(text);
        }
    }
    Models models;
    models.topics = loadModel<NgramModel>(prefix + "topic-model.tsv");
    models.wordTopics = loadModel<LinearModel>(prefix + "topic-words-model.tsv");
    models.levels = loadModel<LinearModel>(prefix + "level-model.tsv");
    if (models.levels.isEmpty())
        models.levelValue = loadModel<NgramModel>(prefix + "level-model.tsv");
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
    const int repeats =
        qEnvironmentVariableIsSet("LAB_PARTITIONS") ? qEnvironmentVariableIntValue("LAB_PARTITIONS") : 2;
    for (int fold = 0; fold < 5 * repeats; ++fold) {
        QList<const Record *> fit, test;
        for (const Record &r : data.extra)
            fit << &r;
        for (const Record *r : devTrain)
            (foldOf(*r, fold / 5) == fold % 5 ? test : fit) << r;
        const Models models = cvModels(fit, data.terms, fold);
        QuestionClassifier classifier(models.topics, models.levels, featureSet(), models.field, models.wordTopics,
                                      ensembleWeight());
        classifier.setLevelRegression(models.levelValue);
        for (const Record *r : test) {
            const auto result =
                classifier.classify(qEnvironmentVariableIsSet("LAB_CV_DRAWN") ? drawnForm(r->question) : r->question);
            if (!scores.add(*r, result) && verbose)
                out() << "  miss [" << r->label << " -> " << result.topic << "] " << r->question.left(110).simplified()
                      << "\n";
        }
    }
    out() << "5-fold CV on the training part of the development questions (" << repeats << " partitions, "
          << data.extra.size() << " MATH train questions in every fit):\n";
    scores.print(true);
    // The plain baseline on the same questions: fitted on the MATH train split alone,
    // it is the same model in every fold.
    const PlainBaseline baseline = fitPlainBaseline(mathTrainSplit(data));
    Scores plain;
    for (const Record *r : devTrain)
        if (r->source == "MATH")
            plain.add(*r, classifyPlain(baseline, r->question));
    plain.printMath("plain baseline (same questions)");
    scores.printMath("these models    (CV)");
    return 0;
}

} // namespace lab
