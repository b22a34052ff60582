// Question records, the held-out split, the topic mapping and the printed goals.
#include "Lab.h"

namespace lab {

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
    QStringList classes{"Arithmetic",  "Algebra",     "Algebra:intermediate", "Geometry",
                        "Precalculus", "Probability", "Number Theory"};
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
DataSet loadData(const QString &devPath, const QString &trainPath)
{
    DataSet data{loadRecords(devPath), trainPath.isEmpty() ? QList<Record>() : loadRecords(trainPath), {}};
    setNaturalMix(data.extra);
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

QString percent(double part, double whole)
{
    return whole > 0 ? QString::number(100.0 * part / whole, 'f', 1) + "%" : QString("n/a");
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

struct Goal {
    QString what;
    double figure, target;
    bool atMost = false;
    bool points = false; // a difference in points, not a share
};
QList<Goal> &goals()
{
    static QList<Goal> list;
    return list;
}
void goal(const QString &what, double figure, double target, bool atMost)
{
    goals() << Goal{what, figure, target, atMost};
}

void goalInPoints(const QString &what, double figure, double target)
{
    goals() << Goal{what, figure, target, false, true};
}

namespace {
QHash<QString, double> &naturalMix()
{
    static QHash<QString, double> mix;
    return mix;
}
} // namespace

void setNaturalMix(const QList<Record> &mathTrain)
{
    naturalMix().clear();
    for (const Record &r : mathTrain)
        naturalMix()[r.label + QString::number(r.level)] += 1;
}

double naturalWeight(const Record &r)
{
    return naturalMix().isEmpty() ? 1.0 : naturalMix().value(r.label + QString::number(r.level));
}

void printGoals()
{
    out() << "\nGoals\n";
    for (const Goal &g : goals()) {
        const bool met = g.atMost ? g.figure <= g.target : g.figure >= g.target;
        const bool ratio = g.target <= 1.0 && !g.atMost && !g.points;
        out() << "  " << (met ? "met    " : "MISSED ") << g.what << ": "
              << (ratio ? QString::number(100 * g.figure, 'f', 1) : QString::number(g.figure, 'f', 1))
              << (g.atMost ? " (goal at most " : " (goal at least ")
              << (ratio ? QString::number(100 * g.target, 'f', 0) : QString::number(g.target, 'f', 1)) << ")\n";
    }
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

} // namespace lab
