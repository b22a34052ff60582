// The plain baseline every run prints beside the shipped models, on the same
// questions: TF-IDF word 1-2-grams plus character 2-5-grams within word boundaries
// of the question as typed (sub-linear counts, terms of at least 2 texts, the two
// kinds normalised apart), one linear SVM per MATH subject with C = 0.5, fitted on
// the MATH train split alone, its subjects mapped to the app's topics; and for the
// level, ridge regression on the same features, rounded. No rules, no field model,
// no class weights, no second form of the text.
#include "Lab.h"

namespace lab {

namespace {

const QStringList mathClasses{"Arithmetic",  "Algebra",     "Algebra:intermediate", "Geometry",
                              "Precalculus", "Probability", "Number Theory"};

// The subject a MATH question is fitted as (-1: none).
int mathClassOf(const Record &r)
{
    if (r.source != "MATH")
        return -1;
    if (r.label == "Intermediate Algebra")
        return int(mathClasses.indexOf("Algebra:intermediate"));
    return int(mathClasses.indexOf(evaluationTopic(r)));
}

} // namespace

NgramModel::FitOptions plainOptions()
{
    NgramModel::FitOptions o;
    o.plain = true;
    o.c = envDouble("LAB_PLAIN_C", 0.5);
    o.minDf = 2;
    o.wordMax = 2;
    o.charMin = 2;
    o.charMax = 5;
    o.epochs = int(envDouble("LAB_PLAIN_EPOCHS", 50));
    o.ridge = envDouble("LAB_PLAIN_RIDGE", 1.0);
    o.nbSmoothing = 0;
    o.pruneBelow = 0;
    return o;
}

PlainBaseline fitPlainBaseline(const QList<const Record *> &records, bool withDrawnForm)
{
    // Cross-validation asks for the same fit (the MATH train split) in every fold: fitted once.
    static QHash<QByteArray, PlainBaseline> fitted;
    QCryptographicHash key(QCryptographicHash::Sha1);
    key.addData(withDrawnForm ? "drawn\n" : "typed\n");
    for (const Record *r : records)
        key.addData(r->id.toUtf8() + '\n');
    const QByteArray id = key.result();
    if (const auto it = fitted.constFind(id); it != fitted.cend())
        return it.value();
    QList<QString> texts, levelTexts;
    QList<int> labels;
    std::vector<double> levels;
    for (const Record *r : records) {
        const int c = mathClassOf(*r);
        if (c >= 0) {
            texts << r->question;
            labels << c;
            // The text as a question page draws it too, which is what OCR reads back.
            if (withDrawnForm) {
                texts << drawnForm(r->question);
                labels << c;
            }
        }
        if (r->source == "MATH" && r->level >= 1) {
            levelTexts << r->question;
            levels.push_back(r->level);
        }
    }
    PlainBaseline b;
    b.topics = NgramModel::fit(texts, labels, mathClasses, plainOptions());
    NgramModel::FitOptions ridge = plainOptions();
    ridge.epochs = int(envDouble("LAB_PLAIN_CG_STEPS", 200));
    b.levels = NgramModel::fitRegression(levelTexts, levels, ridge);
    fitted.insert(id, b);
    return b;
}

QList<const Record *> mathTrainSplit(const DataSet &data)
{
    QList<const Record *> out;
    for (const Record &r : data.extra)
        out << &r;
    return out;
}

QuestionClassifier::Result classifyPlain(const PlainBaseline &b, const QString &text)
{
    QuestionClassifier::Result result;
    const std::vector<double> s = b.topics.scores(text);
    if (!s.empty())
        result.topic = b.topics.classes().at(std::max_element(s.begin(), s.end()) - s.begin()).section(':', 0, 0);
    const std::vector<double> level = b.levels.scores(text);
    result.textLevel = level.empty() ? 3.0 : level[0];
    result.difficulty = std::clamp(int(std::lround(result.textLevel)), 1, 5);
    return result;
}

// The baseline alone: fitted on the MATH train split, scored on the training part of
// the development questions (what settings may be chosen on) and on the held-out part.
int runPlainBaseline(const DataSet &data, bool verbose)
{
    // LAB_PLAIN_FORMS=both: also fitted on the text a page draws (a variant, not the baseline).
    const bool both = qEnvironmentVariable("LAB_PLAIN_FORMS") == "both";
    const PlainBaseline b = fitPlainBaseline(mathTrainSplit(data), both);
    Scores training, held;
    for (const Record &r : data.dev) {
        if (r.source != "MATH")
            continue;
        const auto result = classifyPlain(b, r.question);
        const bool right = (isHeldOut(r) ? held : training).add(r, result);
        if (verbose && !right && !isHeldOut(r))
            out() << "  miss [" << r.label << " -> " << result.topic << "] " << r.question.left(100).simplified()
                  << "\n";
    }
    training.printMath("plain baseline, training part of the development questions");
    if (!both) // a variant is chosen on the training part; the held-out part is for the baseline itself
        held.printMath("plain baseline, held-out part");
    out().flush();
    return 0;
}

} // namespace lab
