/*
 * Works out a question's topic, subtopic, difficulty and tags. classify() normalises the text and
 * builds word features. It averages the n-gram topic model with the word topic model, then lets
 * the field model hand part of the probability to science topics. ruleTopic() corrects the winner,
 * and the first matching keyword rule of subtopicRules() picks the subtopic. The level comes from
 * the regression model when one is set, otherwise from the level probabilities. adjustDifficulty()
 * nudges it and keyword tags follow. The constructor fills m_topicNames and the class-to-topic
 * maps that classify() indexes into, so models must be supplied there or through
 * setLevelRegression() before classifying.
 */
#include "QuestionClassifier.h"

#include "TextFeatures.h"

#include <QFile>
#include <QRegularExpression>
#include <algorithm>
#include <cmath>

namespace engines {
namespace {

// A file that cannot be opened gives a default-constructed Model, so callers test isEmpty() rather
// than catch an error.
template<class Model>
Model loadModel(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return Model::parse(file.readAll());
}

// Every keyword pattern is case-insensitive, so "Percent" and "percent" match alike.
QRegularExpression rx(const char *pattern)
{
    return QRegularExpression(QString::fromUtf8(pattern), QRegularExpression::CaseInsensitiveOption);
}

// One keyword rule: a subtopic is chosen when its pattern matches anywhere in the normalised text.
struct SubtopicRule {
    QString name;
    QRegularExpression pattern;
};

// The rules of one topic are tried in list order; fallback is the subtopic when none of them
// match.
struct TopicRules {
    QString topic;
    QList<SubtopicRule> rules;
    QString fallback;
};

// Built once on first call as a function-local static. Order within a topic matters because the
// first match wins: "25% off the price" is Percentages, not Money, since Percentages is tried
// first.
const QList<TopicRules> &subtopicRules()
{
    static const QList<TopicRules> table{
        {"Arithmetic",
         {
             {"Percentages", rx("percent|%")},
             {"Fractions", rx("fraction|numerator|denominator|\\d/\\d|mixed number")},
             {"Ratios and rates", rx("\\bratio|\\brate\\b|per hour|per minute|mph|km/h|speed|proportion")},
             {"Money", rx("\\$|dollar|cent|price|cost|pay|spend|earn|sell|bought|buy|profit|discount|salary")},
             {"Decimals", rx("decimal|\\d\\.\\d")},
             {"Time and measurement",
              rx("hour|minute|second|week|month|year|inch|feet|foot|meter|metre|kilogram|gram|pound|liter|litre|"
                 "gallon")},
             {"Order of operations", rx("^[\\d\\s+\\-×÷·*/()=?.]+$|evaluate|simplify")},
         },
         "Word problems"},
        {"Algebra",
         {
             {"Quadratic equations", rx("quadratic|x²|\\^2|²|discriminant|vertex|parabola")},
             {"Systems of equations", rx("system of|simultaneous|two equations|both equations")},
             {"Inequalities", rx("inequalit|[<>≤≥]")},
             {"Logarithms", rx("\\blog|\\bln\\b")},
             {"Sequences and series", rx("sequence|series|\\bterm\\b|arithmetic progression|geometric progression")},
             {"Polynomials", rx("polynomial|degree|coefficient|factor|root")},
             {"Functions", rx("function|f\\(|g\\(|domain|range|inverse")},
             {"Exponents and radicals", rx("exponent|power|√|radical|square root|cube root|[⁰¹³⁴⁵⁶⁷⁸⁹]")},
             {"Absolute value", rx("absolute value|\\|")},
         },
         "Linear equations"},
        {"Geometry",
         {
             {"Circles", rx("circle|radius|diameter|circumference|arc|chord|tangent|π")},
             {"Triangles", rx("triangle|pythag|hypotenuse|isosceles|equilateral|right angle|△")},
             {"Volume and surface area", rx("volume|surface area|cube|sphere|cylinder|cone|prism|pyramid")},
             {"Coordinate geometry",
              rx("coordinate|\\(\\s*-?\\d+\\s*,\\s*-?\\d+\\s*\\)|slope|midpoint|distance between")},
             {"Polygons",
              rx("polygon|hexagon|pentagon|octagon|square|rectangle|parallelogram|trapezoid|rhombus|quadrilateral")},
             {"Angles", rx("angle|degree|°|∠|parallel|perpendicular")},
             {"Area and perimeter", rx("area|perimeter")},
         },
         "Plane geometry"},
        {"Trigonometry",
         {
             {"Trig identities", rx("identit|simplify|prove|express .* in terms")},
             {"Trig equations", rx("solve|solution|all values|find all")},
             {"Laws of sines and cosines", rx("law of (?:sines|cosines)|triangle")},
             {"Inverse trig functions", rx("arcsin|arccos|arctan|inverse")},
         },
         "Trig values"},
        {"Precalculus",
         {
             {"Vectors", rx("vector|dot product|cross product|projection")},
             {"Matrices", rx("matri|determinant|\\[.*;.*\\]")},
             {"Complex numbers", rx("complex|imaginary|\\bi\\b|\\bz\\b")},
             {"Polar coordinates", rx("polar|rectangular coordinates|spherical|cylindrical")},
             {"Parametric equations", rx("parametri|\\bline\\b.*\\bt\\b")},
         },
         "Functions and graphs"},
        {"Calculus",
         {
             {"Integrals", rx("integra|antiderivative|∫|area under")},
             {"Limits", rx("\\blim|limit|approaches")},
             {"Series", rx("series|converge|diverge|taylor")},
             {"Optimisation", rx("maximi|minimi|optimi")},
         },
         "Derivatives"},
        {"Probability",
         {
             {"Probability", rx("probab|chance|likely|random|odds|expected value|fair coin|die|dice")},
             {"Permutations and combinations", rx("arrange|order|permutation|combination|choose|committee|C\\(")},
         },
         "Counting"},
        {"Statistics",
         {
             {"Study design", rx("sample|survey|experiment|bias|random assign|observational|census|control group")},
             {"Inference", rx("hypothes|confidence interval|p-value|significan|test statistic|null")},
             {"Regression and correlation", rx("regression|correlation|residual|scatter|least.squares")},
             {"Distributions", rx("distribution|normal|binomial|z-score|standard normal|probability")},
             {"Descriptive statistics",
              rx("mean|median|mode|standard deviation|variance|quartile|range|outlier|average")},
         },
         "Data analysis"},
        {"Number Theory",
         {
             {"Number bases", rx("base|₀|₁|₂|₃|₄|₅|₆|₇|₈|₉")},
             {"Modular arithmetic", rx("remainder|modulo|mod\\b|congruen|≡")},
             {"GCD and LCM", rx("greatest common|least common|gcd|lcm|common divisor|common multiple")},
             {"Primes and divisibility", rx("prime|divis|divides|factor|multiple")},
             {"Digits", rx("digit")},
         },
         "Integers"},
        {"Physics",
         {
             {"Electricity and magnetism",
              rx("charge|electric|current|voltage|resist|circuit|magnet|capacitor|coulomb")},
             {"Waves and optics", rx("wave|frequency|wavelength|light|lens|mirror|sound|refract|reflect")},
             {"Thermodynamics", rx("heat|temperature|thermal|entropy|gas|pressure")},
             {"Modern physics", rx("photon|nucle|quantum|radioactiv|atom|electron|relativ")},
             {"Energy and momentum", rx("energy|work|power|momentum|collision|joule")},
         },
         "Mechanics"},
        {"Chemistry",
         {
             {"Acids and bases", rx("acid|base|ph\\b|buffer|titrat")},
             {"Stoichiometry", rx("mole|molar|grams|stoichiometr|yield|mass of")},
             {"Atomic structure", rx("electron|orbital|proton|neutron|isotope|atomic|ionization|periodic")},
             {"Chemical bonding", rx("bond|lewis|hybridi|polar|molecul|geometr")},
             {"Thermochemistry", rx("enthalpy|entropy|gibbs|exothermic|endothermic|heat")},
             {"Equilibrium and kinetics", rx("equilibri|rate|catalyst|le chatelier|reaction order")},
             {"Redox", rx("oxidation|reduction|redox|electrochem|cell potential")},
         },
         "General chemistry"},
        {"Biology",
         {
             {"Genetics", rx("gene|allele|dna|rna|chromosom|mutation|heredit|inherit|dominant|recessive")},
             {"Evolution", rx("evolution|natural selection|species|adaptation|fossil")},
             {"Ecology", rx("ecosystem|population|food chain|food web|habitat|predator|prey|environment")},
             {"Cells", rx("cell|membrane|mitochondri|nucleus|organelle|ribosome|photosynthe|respiration")},
             {"Human body", rx("heart|blood|organ|muscle|nerv|digest|hormone|immune|lung")},
             {"Plants", rx("plant|leaf|leaves|root|seed|flower|pollen")},
         },
         "Life science"},
    };
    return table;
}

} // namespace

// Delegates with a default FeatureSet and the default word-topic weight (0.4). Each missing
// resource leaves its model empty, and that part of classify() is then skipped.
QuestionClassifier::QuestionClassifier() :
    QuestionClassifier(loadModel<NgramModel>(QStringLiteral(":/lernox/engines/topic-model.tsv")),
                       loadModel<LinearModel>(QStringLiteral(":/lernox/engines/level-model.tsv")), {},
                       loadModel<LinearModel>(QStringLiteral(":/lernox/engines/field-model.tsv")),
                       loadModel<LinearModel>(QStringLiteral(":/lernox/engines/topic-words-model.tsv")))
{
    // The level model is either level probabilities or a regression of the level.
    if (m_levels.isEmpty())
        setLevelRegression(loadModel<NgramModel>(QStringLiteral(":/lernox/engines/level-model.tsv")));
}

// Only a model whose class list is exactly "value" is taken. Any other model, including an empty
// one, leaves m_levelValue unchanged, so a level-model file in the other format is ignored here.
void QuestionClassifier::setLevelRegression(NgramModel model)
{
    if (model.classes() == QStringList{QStringLiteral("value")})
        m_levelValue = std::move(model);
}

// m_topicNames collects topic-model topics first, then field-only topics, in first-seen order.
// Example: topic classes "Algebra:intermediate", "Algebra:pre", "Geometry" give names Algebra,
// Geometry and m_topicOfClass 0, 0, 1. Field classes "*", "Physics" then add Physics at index 2,
// so m_topicOfField is -1, 2.
QuestionClassifier::QuestionClassifier(NgramModel topicModel, LinearModel levelModel, TextFeatures::FeatureSet features,
                                       LinearModel fieldModel, LinearModel wordTopicModel, double wordTopicWeight) :
    m_topics(std::move(topicModel)),
    m_levels(std::move(levelModel)), m_features(features), m_field(std::move(fieldModel)),
    m_wordTopics(std::move(wordTopicModel)), m_wordTopicWeight(wordTopicWeight)
{
    // Appends a topic the first time it is seen, so the indices already handed out stay valid.
    auto indexOf = [this](const QString &topic) {
        if (!m_topicNames.contains(topic))
            m_topicNames << topic;
        return int(m_topicNames.indexOf(topic));
    };
    // The part before the first ':' is the topic; a class without ':' is its own topic.
    for (const QString &name : m_topics.classes())
        m_topicOfClass.push_back(indexOf(name.section(':', 0, 0)));
    for (const QString &name : m_field.classes())
        m_topicOfField.push_back(name == QStringLiteral("*") ? -1 : indexOf(name));
}

// A fixed list, independent of which models were loaded.
QStringList QuestionClassifier::allTopics()
{
    return {"Arithmetic",  "Algebra",    "Geometry",      "Trigonometry", "Precalculus", "Calculus",
            "Probability", "Statistics", "Number Theory", "Physics",      "Chemistry",   "Biology"};
}

// Each override fires only for particular model topics, and the first one that fires decides.
// Example: "find the derivative of x^2" with model topic Algebra gives Calculus, while with
// Geometry the text keeps Geometry.
QString QuestionClassifier::ruleTopic(const QString &normalisedText, const QString &modelTopic)
{
    static const QRegularExpression calculus(
        QStringLiteral("\\b(?:derivative|differentiate|antiderivative|integrate|integral|d/dx|dy/dx|"
                       "rate of change of|tangent line to the curve)\\b|∫|\\blim(?:\\s|_|\\()"));
    static const QRegularExpression trig(
        QStringLiteral("\\b(?:sin|cos|tan|cot|sec|csc|arcsin|arccos|arctan)\\b|trigonometr"));
    // Calculus wording overrides only Precalculus, Algebra, Arithmetic or Physics.
    if (calculus.match(normalisedText).hasMatch() &&
        (modelTopic == QStringLiteral("Precalculus") || modelTopic == QStringLiteral("Algebra") ||
         modelTopic == QStringLiteral("Arithmetic") || modelTopic == QStringLiteral("Physics")))
        return QStringLiteral("Calculus");
    // Trigonometry is taken only from Precalculus, where trig questions are otherwise filed.
    if (modelTopic == QStringLiteral("Precalculus") && trig.match(normalisedText).hasMatch())
        return QStringLiteral("Trigonometry");
    // A bare computation with numbers only ("Find 2.4 ÷ 6.", "What is (1/2 + 1/3) · 6?")
    // is arithmetic, whatever topic its symbols suggest to the model.
    static const QRegularExpression plainComputation(QStringLiteral(
        "^(?:(?:what|is|the|value|of|compute|evaluate|simplify|find|calculate|express|your|answer|as|a|common|"
        "fraction|in|simplest|form|decimal|mixed|number|to|nearest|round|tenth|hundredth|whole|following|"
        "expression|and|write|result)\\b|[\\d\\s+\\-−×÷·*/^²³√().,:%$?!\\[\\]=])++$"));
    static const QRegularExpression digit(QStringLiteral("\\d"));
    // The digit test stops a text made only of listed words, or only punctuation, from counting as
    // a computation.
    if (modelTopic != QStringLiteral("Arithmetic") && normalisedText.contains(digit) &&
        plainComputation.match(normalisedText).hasMatch())
        return QStringLiteral("Arithmetic");
    // A money or percent word problem with no unknown in it ("A shirt costs $40 and is
    // 25% off...") is arithmetic: MATH files these under algebra and pre-algebra about
    // equally, and the algebra side pulls the model there.
    static const QRegularExpression moneyOrPercent(
        QStringLiteral("\\d\\s*%|\\bpercent|\\$\\s*\\d|\\bdollars?\\b|\\bcents?\\b"));
    // An unknown is a lone letter other than "a" and "i" (those are words), an "=" or an equation
    // word. "a shirt costs $40 and is 25% off" has none, so it turns to Arithmetic.
    static const QRegularExpression unknown(
        QStringLiteral("(?<![a-z])[b-hj-z](?![a-z])|=|\\bsolve|\\bequation|\\bunknown|\\bvariable"));
    if (modelTopic == QStringLiteral("Algebra") && moneyOrPercent.match(normalisedText).hasMatch() &&
        !unknown.match(normalisedText).hasMatch())
        return QStringLiteral("Arithmetic");
    // Solving an equation is algebra, even a one-step one that MATH files under
    // pre-algebra (in its questions with "solve ... for x" or "solve ... =", algebra
    // outnumbers pre-algebra six to one).
    static const QRegularExpression solve(QStringLiteral("\\bsolve\\b[^.?\\n]*(?:\\bfor [a-z]\\b|=)"));
    // "solve" must reach "for <letter>" or "=" before a full stop, question mark or new line.
    if (modelTopic == QStringLiteral("Arithmetic") && solve.match(normalisedText).hasMatch())
        return QStringLiteral("Algebra");
    // A question about a probability is filed under Probability even when its
    // arithmetic is simple (the training labels file those under pre-algebra).
    static const QRegularExpression probability(QStringLiteral("\\bprobabilit"));
    // Moves only questions the model put under Arithmetic.
    if (modelTopic == QStringLiteral("Arithmetic") && probability.match(normalisedText).hasMatch())
        return QStringLiteral("Probability");
    return modelTopic;
}

// The first rule of the topic that matches wins, else the topic's fallback. A topic with no entry
// in the table is returned as its own subtopic.
QString QuestionClassifier::subtopicFor(const QString &topic, const QString &normalisedText)
{
    for (const TopicRules &entry : subtopicRules()) {
        if (entry.topic != topic)
            continue;
        for (const SubtopicRule &rule : entry.rules)
            if (rule.pattern.match(normalisedText).hasMatch())
                return rule.name;
        return entry.fallback;
    }
    return topic;
}

// Example: "Algebra" becomes "t:Algebra". The level model's training features have to use the same
// prefix.
QString QuestionClassifier::levelTopicFeature(const QString &topicClass)
{
    return QStringLiteral("t:") + topicClass;
}

// Scores each level as twice its probability plus its neighbours'. Example: p = 0.1, 0.3, 0.25,
// 0.2, 0.15 scores 0.5, 0.95, 1.0, 0.8 and 0.5, so level 3. Ties keep the lower level, since only
// a strictly higher score replaces it.
double QuestionClassifier::textLevel(const std::vector<double> &p)
{
    // The level most likely to be right or one off, being right counting twice:
    // the expected level (the mean) lands in the middle too often, the most likely
    // level alone is one off or further too often.
    int best = 3;
    // Starting below any score means the first level always takes over; empty p leaves 3.
    double bestScore = -1;
    for (int level = 1; level <= int(p.size()); ++level) {
        const size_t i = size_t(level - 1);
        const double score = 2 * p[i] + (i > 0 ? p[i - 1] : 0.0) + (i + 1 < p.size() ? p[i + 1] : 0.0);
        if (score > bestScore) {
            bestScore = score;
            best = level;
        }
    }
    return best;
}

// Branches are tested in order and only one applies. Example: text level 2.5 with trouble 2 after
// 700 s adds 1, giving 3.5, which rounds to 4. Trouble 1 after 1000 s adds 0.5.
int QuestionClassifier::adjustDifficulty(double textLevel, int trouble, double durationSeconds)
{
    // The student's own experience moves the level by at most one step: a
    // question they could not do, or worked on for over ten minutes, is harder
    // than its text suggests; one they found easy and did in under a minute is easier.
    double level = textLevel;
    // An unknown duration (zero or negative) skips the nudge entirely, whatever the trouble
    // rating.
    if (durationSeconds > 0) {
        if (trouble >= 3 || (trouble >= 2 && durationSeconds > 600))
            level += 1.0;
        else if (trouble == 2 || durationSeconds > 900)
            level += 0.5;
        else if (trouble == 0 && durationSeconds < 60)
            level -= 1.0;
        else if (trouble == 0 && durationSeconds < 180)
            level -= 0.5;
    }
    // lround rounds halves away from zero (2.5 becomes 3) before the result is held to 1-5.
    return std::clamp(int(std::lround(level)), 1, 5);
}

QuestionClassifier::Result QuestionClassifier::classify(const QString &text, int trouble, double durationSeconds) const
{
    Result result;
    // The rules and tags read the normalised text, the linear models the features of the raw text,
    // and the n-gram models the raw text itself.
    const QString normalised = TextFeatures::normalise(text);
    const QStringList features = TextFeatures::classifierFeatures(text, m_features);

    // Without a topic model the rules start from Arithmetic.
    QString modelTopic = QStringLiteral("Arithmetic");
    QString topicClass; // the topic model's most likely class
    if (!m_topics.isEmpty()) {
        // Classes "Topic:part" (e.g. "Algebra:intermediate") add up to their topic.
        auto p = m_topics.probabilities(text);
        // The word model sees stems, maths shapes and domain words; the n-gram model
        // the text as written: averaged, they err less than either alone.
        if (m_wordTopicWeight > 0 && m_wordTopics.classes() == m_topics.classes()) {
            const auto q = m_wordTopics.probabilities(features);
            for (size_t c = 0; c < p.size(); ++c)
                p[c] = (1 - m_wordTopicWeight) * p[c] + m_wordTopicWeight * q[c];
        }
        // Sized to every topic name, so field-only topics such as the sciences get a score too.
        result.topicScores.assign(size_t(m_topicNames.size()), 0.0);
        double share = 1.0; // of the topic model
        // The field model's "*" probability becomes the share left to the topic model. Example:
        // "*" 0.7 and Physics 0.3, with p Algebra 0.6 and Geometry 0.4, give Algebra 0.42,
        // Geometry 0.28 and Physics 0.3.
        if (!m_field.isEmpty()) {
            const auto fields = m_field.probabilities(features);
            share = 0.0;
            for (size_t c = 0; c < fields.size(); ++c) {
                if (m_topicOfField[c] < 0)
                    share += fields[c];
                else
                    result.topicScores[size_t(m_topicOfField[c])] += fields[c];
            }
        }
        for (size_t c = 0; c < p.size(); ++c)
            result.topicScores[size_t(m_topicOfClass[c])] += share * p[c];
        // topicClass comes from p alone, before the field model, so it can name a maths class even
        // when a science topic wins below.
        topicClass = m_topics.classes().at(std::max_element(p.begin(), p.end()) - p.begin());
        const auto best = std::max_element(result.topicScores.begin(), result.topicScores.end());
        // On equal scores max_element keeps the first, the earlier topic in m_topicNames.
        modelTopic = m_topicNames.at(best - result.topicScores.begin());
    }
    result.topic = ruleTopic(normalised, modelTopic);
    result.subtopic = subtopicFor(result.topic, normalised);

    // A regression model takes precedence; its prediction is held to 1-5 and levelScores stays
    // empty.
    if (!m_levelValue.isEmpty()) {
        const std::vector<double> value = m_levelValue.scores(text);
        // A model that returns no score counts as the middle level, 3.
        result.textLevel = std::clamp(value.empty() ? 3.0 : value[0], 1.0, 5.0);
    } else if (!m_levels.isEmpty()) {
        // Levels are relative to a subject (a level-5 pre-algebra question is easier
        // than a level-5 intermediate algebra one): the level model also sees the
        // maths class the topic model chose.
        QStringList levelFeatures = features;
        // Empty only when there is no topic model, and then the level model gets no topic feature.
        if (!topicClass.isEmpty())
            levelFeatures << levelTopicFeature(topicClass.section(':', 0, 0)); // parts: as their topic
        result.levelScores = m_levels.probabilities(levelFeatures);
        result.textLevel = textLevel(result.levelScores);
    }
    // With no level model at all, textLevel keeps its default of 2.0.
    result.difficulty = adjustDifficulty(result.textLevel, trouble, durationSeconds);

    // Tags: the subtopic, then what kind of question it is.
    auto addTag = [&](const QString &tag) {
        // Tags are unique regardless of case and capped at five. The subtopic goes first, so it is
        // never crowded out.
        if (!tag.isEmpty() && !result.tags.contains(tag, Qt::CaseInsensitive) && result.tags.size() < 5)
            result.tags << tag;
    };
    addTag(result.subtopic.toLower());
    // A line that begins like "(a) " or "(3) " marks listed answer choices.
    static const QRegularExpression choices(QStringLiteral("(?:^|\\n)\\([a-h1-8]\\) "));
    if (choices.match(normalised).hasMatch())
        addTag(QStringLiteral("multiple choice"));
    static const QRegularExpression wordProblem(
        QStringLiteral("\\b(?:he|she|they|his|her|their|buys|has|each|costs?)\\b"));
    // Needs pronoun or buying words, more than 120 characters and no answer choices.
    if (wordProblem.match(normalised).hasMatch() && normalised.size() > 120 && !choices.match(normalised).hasMatch())
        addTag(QStringLiteral("word problem"));
    static const QList<std::pair<QString, QRegularExpression>> keywordTags{
        {"fractions", rx("fraction|\\d/\\d")},
        {"percent", rx("percent|%")},
        {"money", rx("\\$|dollar|cost|price")},
        {"equation", rx("solve|equation")},
        {"graphs", rx("graph")},
        {"units", rx("\\b(?:cm|km|kg|mph|m/s)\\b")},
    };
    // Keyword tags are added in list order until the cap of five is reached.
    for (const auto &[tag, pattern] : keywordTags)
        if (pattern.match(normalised).hasMatch())
            addTag(tag);
    return result;
}

} // namespace engines
