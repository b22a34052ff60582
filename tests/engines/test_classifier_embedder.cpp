/*
 * Tests the pieces behind question classification and search. The shipped classifier's topics and
 * 1-to-5 difficulty are checked on clear questions, and its rule-based topic override on
 * normalised text. The hashed embedder must return unit-length vectors that put similar questions
 * closer together. LinearModel and NgramModel are trained on tiny biology-versus-physics sets, and
 * their predictions, sample weighting, pruning and text round trips are checked. A final test
 * builds a classifier from a field model, a topic model whose "Topic:part" classes fold into their
 * topic, and a level model.
 */
#include "engines/HashedEmbedder.h"
#include "engines/LinearModel.h"
#include "engines/NgramModel.h"
#include "engines/QuestionClassifier.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>

namespace {

// A plain dot product. It is a cosine only because the embedder returns unit-length vectors, which
// FixedLengthNormalisedDeterministic checks. It reads b at every index of a, so b must be at least
// as long as a.
double cosine(const QList<float> &a, const QList<float> &b)
{
    double s = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        s += double(a[i]) * b[i];
    return s;
}

struct TopicCase {
    const char *text;
    const char *topic;
};

class ClassifierTest : public ::testing::TestWithParam<TopicCase> {
protected:
    static const engines::QuestionClassifier &classifier()
    {
        // The shipped classifier is default-constructed once and shared by every parameterised
        // case.
        static const engines::QuestionClassifier shipped;
        return shipped;
    }
};

// Besides the topic, every case requires a non-empty subtopic and tags and a difficulty within 1
// to 5 inclusive.
TEST_P(ClassifierTest, FindsTopic)
{
    const auto result = classifier().classify(QString::fromUtf8(GetParam().text));
    EXPECT_EQ(result.topic.toStdString(), GetParam().topic);
    EXPECT_FALSE(result.subtopic.isEmpty());
    EXPECT_GE(result.difficulty, 1);
    EXPECT_LE(result.difficulty, 5);
    EXPECT_FALSE(result.tags.isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    ClearCases, ClassifierTest,
    ::testing::Values(
        TopicCase{"Find the derivative of $x^3 + 2x$.", "Calculus"},
        TopicCase{"Evaluate the integral of 2x from 0 to 3.", "Calculus"},
        TopicCase{"Compute $\\sin 30^\\circ + \\cos 60^\\circ$.", "Trigonometry"},
        TopicCase{"What is the probability of rolling two sixes with two fair dice?", "Probability"},
        TopicCase{"Find the area of a triangle with base 6 and height 4.", "Geometry"},
        TopicCase{"What is the remainder when 2^100 is divided by 7?", "Number Theory"},
        TopicCase{"How many moles of oxygen gas react with 4 moles of hydrogen to form water?", "Chemistry"},
        TopicCase{"Which organelle carries out photosynthesis in plant cells?", "Biology"},
        TopicCase{"A ball is dropped from rest. What is its velocity after 2 s, ignoring air resistance?", "Physics"},
        TopicCase{"Solve for x: $3x + 5 = 20$.", "Algebra"},
        // Plain computations are arithmetic even when their symbols (powers, roots,
        // fractions) look like algebra; the same symbols with an unknown stay algebra.
        TopicCase{"What is $3.6 \\div 4 + 2 \\cdot 5$?", "Arithmetic"},
        TopicCase{"Compute $(2^3 - 5) \\times 12$.", "Arithmetic"},
        TopicCase{"Evaluate $\\sqrt{81} + 4^2$.", "Arithmetic"},
        TopicCase{"Simplify $\\frac{3}{4} + \\frac{5}{6}$. Express your answer as a common fraction.", "Arithmetic"},
        TopicCase{"A shirt costs \\$40 and is on sale for 25% off. What is the sale price?", "Arithmetic"},
        TopicCase{"Evaluate $x^2 + 4x$ when $x = 3$.", "Algebra"}));

// modelTopic stands for what the model predicted, and topic is what ruleTopic must return once its
// rules have seen the text.
struct RuleCase {
    const char *text; // normalised (lower-case readable) text
    const char *modelTopic;
    const char *topic;
};

class RuleTopicTest : public ::testing::TestWithParam<RuleCase> {};

// The same text can give different results depending on modelTopic. The derivative question
// becomes Calculus when the model said Algebra but stays Geometry when it said Geometry, and text
// that no rule touches keeps the model's topic.
TEST_P(RuleTopicTest, OverridesTheModelOnlyWhereTheDomainSaysSo)
{
    EXPECT_EQ(
        engines::QuestionClassifier::ruleTopic(QString::fromUtf8(GetParam().text), GetParam().modelTopic).toStdString(),
        GetParam().topic);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, RuleTopicTest,
    ::testing::Values(
        RuleCase{"find the derivative of x³ + 2x.", "Algebra", "Calculus"},
        RuleCase{"find the derivative of x³ + 2x.", "Geometry", "Geometry"},
        RuleCase{"compute sin 30° + cos 60°.", "Precalculus", "Trigonometry"},
        RuleCase{"what is the probability that a fair die shows 6?", "Arithmetic", "Probability"},
        RuleCase{"what is 2.4 ÷ 6 + 1/2?", "Probability", "Arithmetic"},
        RuleCase{"compute (3² - 5)³ · 12.", "Algebra", "Arithmetic"},
        RuleCase{"express 0.45 as a common fraction in simplest form.", "Number Theory", "Arithmetic"},
        RuleCase{"what is 2x + 3 = 7?", "Algebra", "Algebra"},
        RuleCase{"how many primes are less than 30?", "Number Theory", "Number Theory"},
        RuleCase{"compute [1 2; 3 4] · [1; 0].", "Precalculus", "Precalculus"},
        RuleCase{"solve 3x + 5 = 20 for x.", "Arithmetic", "Algebra"},
        RuleCase{"solve for y: 2y - 1 > 3", "Arithmetic", "Algebra"},
        RuleCase{"solve the puzzle: how many coins are left?", "Arithmetic", "Arithmetic"},
        RuleCase{"no numbers here at all.", "Algebra", "Algebra"},
        RuleCase{"a shirt costs $40 and is on sale for 25% off. what is the sale price?", "Algebra", "Arithmetic"},
        RuleCase{"eleven percent of what number is seventy-seven?", "Algebra", "Arithmetic"},
        RuleCase{"pens cost 45 cents each. if 2x pens cost $9, what is x?", "Algebra", "Algebra"},
        RuleCase{"a car's price p rises by 10%. find p if the new price is $22,000.", "Algebra", "Algebra"},
        RuleCase{"what is 20% of the number of primes below 50?", "Number Theory", "Number Theory"}));

TEST(ClassifierDifficultyTest, TroubleAndTimeNudgeByAtMostOne)
{
    using engines::QuestionClassifier;
    // With zero trouble and zero seconds there is no signal, and the rounded base difficulty comes
    // back unchanged.
    EXPECT_EQ(QuestionClassifier::adjustDifficulty(3.0, 0, 0), 3); // no signal
    // Trouble 3 and 400 seconds push 3 up to 4. Zero trouble and 30 seconds pull it down to 2, and
    // the ends stay clamped at 5 and 1.
    EXPECT_EQ(QuestionClassifier::adjustDifficulty(3.0, 3, 400), 4);
    EXPECT_EQ(QuestionClassifier::adjustDifficulty(3.0, 0, 30), 2);
    EXPECT_EQ(QuestionClassifier::adjustDifficulty(5.0, 3, 900), 5);
    EXPECT_EQ(QuestionClassifier::adjustDifficulty(1.0, 0, 10), 1);
}

TEST(EmbedderTest, FixedLengthNormalisedDeterministic)
{
    // The embedder is built from a shared pointer to a const classifier.
    auto classifier = std::make_shared<const engines::QuestionClassifier>();
    engines::HashedEmbedder embedder(classifier);
    // The empty string and "!!!" contain no word tokens, yet they must still give unit-length
    // vectors. The embedder must therefore never return an all-zero vector.
    for (const QString &text : {QStringLiteral("Solve x^2 = 4"), QString(), QStringLiteral("!!!")}) {
        const QList<float> v = embedder.embed(text, QStringLiteral("search_query"));
        ASSERT_EQ(v.size(), embedder.dimension());
        double norm = 0;
        for (float x : v)
            norm += double(x) * x;
        EXPECT_NEAR(std::sqrt(norm), 1.0, 1e-5) << text.toStdString();
        // The second argument differs ("search_query" vs "search_document"), but the vectors must
        // be identical, so that argument does not change the result.
        EXPECT_EQ(v, embedder.embed(text, QStringLiteral("search_document")));
    }
}

TEST(EmbedderTest, SimilarQuestionsAreCloser)
{
    engines::HashedEmbedder embedder(std::make_shared<const engines::QuestionClassifier>());
    const auto query = embedder.embed(QStringLiteral("slow quadratic equations"), QStringLiteral("search_query"));
    const auto quadratic = embedder.embed(QStringLiteral("Solve the quadratic equation $x^2 - 5x + 6 = 0$."),
                                          QStringLiteral("search_document"));
    const auto biology =
        embedder.embed(QStringLiteral("Which organelle makes ATP in animal cells?"), QStringLiteral("search_document"));
    // The query shares "quadratic" with the quadratic question and nothing with the biology one,
    // so it must score higher against the first.
    EXPECT_GT(cosine(query, quadratic), cosine(query, biology));
    // LaTeX source and its rendered or OCR'd form land close together.
    const auto rendered = embedder.embed(QStringLiteral("Solve the quadratic equation x² - 5x + 6 = 0."),
                                         QStringLiteral("search_document"));
    // $x^2$ in LaTeX and x² as plain text must embed to a cosine above 0.95.
    EXPECT_GT(cosine(quadratic, rendered), 0.95);
}

TEST(LinearModelTest, FitsSeparableDataAndRoundTrips)
{
    const QList<QStringList> samples{
        {"w:cell", "w:gene"}, {"w:gene", "w:dna"}, {"w:force", "w:mass"}, {"w:mass", "w:speed"}};
    const QList<int> labels{0, 0, 1, 1};
    engines::LinearModel::FitOptions options;
    // With minCount at 1, a feature seen in a single sample, such as "w:force", takes part in the
    // fit; the prediction for {"w:force"} relies on it.
    options.minCount = 1;
    const auto model = engines::LinearModel::fit(samples, labels, {"Biology", "Physics"}, options);
    EXPECT_EQ(model.predict({"w:dna", "w:cell"}), 0);
    EXPECT_EQ(model.predict({"w:force"}), 1);
    // serialise and parse must round-trip the class names and predictions. Text that is not a
    // model must parse to an empty model rather than throw.
    const auto copy = engines::LinearModel::parse(model.serialise());
    EXPECT_EQ(copy.classes(), model.classes());
    EXPECT_EQ(copy.predict({"w:speed"}), 1);
    EXPECT_TRUE(engines::LinearModel::parse("not a model").isEmpty());
}

TEST(LinearModelTest, BatchFitSeparatesAndShrinksWithThePenalty)
{
    // The fifth sample mixes "w:cell" with "w:mass" under the biology label, so "w:mass" appears
    // on both sides.
    const QList<QStringList> samples{
        {"w:cell", "w:gene"}, {"w:gene", "w:dna"}, {"w:force", "w:mass"}, {"w:mass", "w:speed"}, {"w:cell", "w:mass"}};
    const QList<int> labels{0, 0, 1, 1, 0};
    engines::LinearModel::FitOptions options;
    options.minCount = 1;
    options.batchSteps = 300;
    options.termWeighting = 2;
    options.l2 = 1e-3;
    const auto loose = engines::LinearModel::fit(samples, labels, {"Biology", "Physics"}, options);
    EXPECT_EQ(loose.predict({"w:dna"}), 0);
    EXPECT_EQ(loose.predict({"w:speed", "w:force"}), 1);
    options.l2 = 1.0;
    const auto tight = engines::LinearModel::fit(samples, labels, {"Biology", "Physics"}, options);
    // A strong penalty keeps the scores near the class priors.
    EXPECT_GT(loose.probabilities({"w:dna"})[0], tight.probabilities({"w:dna"})[0]);
    // Three of the five samples are biology, giving a prior of 0.6. Under l2 = 1.0 the probability
    // for "w:dna" must stay within 0.15 of that prior.
    EXPECT_LT(std::abs(tight.probabilities({"w:dna"})[0] - 0.6), 0.15);
    // Weighting the lone physics-only samples up moves the shared feature to physics.
    options.l2 = 1e-3;
    // Weight 0.01 nearly removes the only biology sample containing "w:mass", so "w:mass" must
    // lean further towards physics than it does in the loose fit.
    options.sampleWeights = {1, 1, 1, 1, 0.01};
    const auto weighted = engines::LinearModel::fit(samples, labels, {"Biology", "Physics"}, options);
    EXPECT_LT(weighted.probabilities({"w:mass"})[0], loose.probabilities({"w:mass"})[0]);
}

TEST(LinearModelTest, StochasticFitHonoursSampleWeightsAndPrunes)
{
    // "w:mass" is seen twice as physics and once as biology: weighting the biology
    // sample up turns it into a biology word.
    const QList<QStringList> samples{{"w:cell", "w:mass"}, {"w:force", "w:mass"}, {"w:speed", "w:mass"}};
    const QList<int> labels{0, 1, 1};
    engines::LinearModel::FitOptions options;
    options.minCount = 1;
    const auto plain = engines::LinearModel::fit(samples, labels, {"Biology", "Physics"}, options);
    // Unweighted, "w:mass" appears twice as physics and once as biology, so it predicts physics.
    EXPECT_EQ(plain.predict({"w:mass"}), 1);
    // Weight 6 on the biology sample outweighs the two physics samples' combined weight of 2, so
    // "w:mass" flips to biology.
    options.sampleWeights = {6, 1, 1};
    const auto weighted = engines::LinearModel::fit(samples, labels, {"Biology", "Physics"}, options);
    EXPECT_EQ(weighted.predict({"w:mass"}), 0);
    // Pruning leaves out features whose weights all stay small.
    options.sampleWeights.clear();
    // A threshold of 1e6 is above any weight these three samples produce, so every feature is
    // pruned. The text form then keeps only its two newline-terminated lines.
    options.pruneBelow = 1e6;
    const auto pruned = engines::LinearModel::fit(samples, labels, {"Biology", "Physics"}, options);
    EXPECT_EQ(pruned.serialise().count('\n'), 2); // classes and bias only
}

// Two biology and two physics questions, labelled {0, 0, 1, 1}.
const QList<QString> &biologyPhysicsTexts()
{
    // The order of these texts matches the label list {0, 0, 1, 1} that each test passes alongside
    // them.
    static const QList<QString> texts{
        "Which organelle holds the cell's DNA?", "A gene on a chromosome codes for a protein.",
        "A force of 10 N acts on a mass of 2 kg.", "What is the speed of the cart in m/s?"};
    return texts;
}

TEST(NgramModelTest, FitsRoundTripsAndWeighsSamples)
{
    using engines::NgramModel;
    const QList<QString> &texts = biologyPhysicsTexts();
    NgramModel::FitOptions options;
    options.minDf = 1;
    const NgramModel model = NgramModel::fit(texts, {0, 0, 1, 1}, {"Biology", "Physics"}, options);
    // best returns the index of the highest probability; on a tie, max_element returns the first.
    auto best = [](const NgramModel &m, const QString &text) {
        const auto p = m.probabilities(text);
        return int(std::max_element(p.begin(), p.end()) - p.begin());
    };
    EXPECT_EQ(best(model, "the DNA of a cell"), 0);
    EXPECT_EQ(best(model, "The MASS and the FORCE"), 1); // case folded
    const auto p = model.probabilities("chromosomes");
    ASSERT_EQ(p.size(), 2u);
    // Even for a word not seen in training, the probabilities must form a distribution over both
    // classes.
    EXPECT_NEAR(p[0] + p[1], 1.0, 1e-9);
    // The text form keeps what the model says.
    const NgramModel copy = NgramModel::parse(model.serialise());
    EXPECT_EQ(copy.classes(), model.classes());
    // Scores after reloading only need to agree to 1e-2, but serialising the copy must reproduce
    // the same bytes, so the text form is stable under a second round trip.
    EXPECT_NEAR(copy.scores("speed of a cell")[0], model.scores("speed of a cell")[0], 1e-2);
    EXPECT_EQ(copy.serialise(), model.serialise());
    // The malformed texts include an empty string, a two-class header with one bias, a non-numeric
    // scale and a term line with a single field. Each must parse to an empty model.
    for (const char *bad : {"", "not a model", "classes\tA\tB\nbias\t1\nscale\t4\n", "classes\tA\nbias\t0\nscale\tx\n",
                            "classes\tA\nbias\t0\nscale\t4\nterm\t1\n"})
        EXPECT_TRUE(NgramModel::parse(bad).isEmpty()) << bad;
    // Text with no known term: the biases decide; a huge text is cut, not refused.
    EXPECT_EQ(model.scores("zzzz").size(), 2u);
    // A 200000-character word followed by " cell" must still give one score per class.
    EXPECT_EQ(model.scores(QString(200000, QChar('a')) + " cell").size(), 2u);
    // Weighting the one biology text that shares "mass" with physics up moves "mass" towards biology.
    const QList<QString> shared{"cell mass", "force mass", "speed mass"};
    // "mass" appears in all three texts, twice under physics, so the unweighted model puts it in
    // physics.
    const NgramModel plain = NgramModel::fit(shared, {0, 1, 1}, {"Biology", "Physics"}, options);
    EXPECT_EQ(best(plain, "mass"), 1);
    options.sampleWeights = {8, 1, 1};
    const NgramModel weighted = NgramModel::fit(shared, {0, 1, 1}, {"Biology", "Physics"}, options);
    // Weight 8 on the biology text must raise biology's probability for "mass" by more than 0.05.
    EXPECT_GT(weighted.probabilities("mass")[0], plain.probabilities("mass")[0] + 0.05);
}

TEST(NgramModelTest, OtherGramRangesAndNaiveBayesFeaturesRoundTrip)
{
    using engines::NgramModel;
    const QList<QString> &texts = biologyPhysicsTexts();
    NgramModel::FitOptions options;
    options.minDf = 1;
    // Allows word n-grams up to three words and character n-grams from one to six characters.
    // nbSmoothing is set to a non-zero value here.
    options.wordMax = 3;
    options.charMin = 1;
    options.charMax = 6;
    options.nbSmoothing = 0.1;
    const NgramModel model = NgramModel::fit(texts, {0, 0, 1, 1}, {"Biology", "Physics"}, options);
    // terms takes the text, the word maximum and the character range. With the defaults the
    // trigram "w:a b c" is absent, so the default word maximum is below three.
    EXPECT_TRUE(NgramModel::terms("a b c d", 3, 1, 6).contains("w:a b c"));
    EXPECT_FALSE(NgramModel::terms("a b c d").contains("w:a b c"));
    const auto p = model.probabilities("the chromosome of a cell");
    EXPECT_GT(p[0], p[1]);
    // The ranges travel with the model, so a loaded model sees the terms it was fitted on.
    const QByteArray text = model.serialise();
    // The ranges are written as one line, "ngrams", wordMax, charMin and charMax, separated by
    // tabs.
    EXPECT_TRUE(text.contains("\nngrams\t3\t1\t6\n"));
    const NgramModel copy = NgramModel::parse(text);
    EXPECT_NEAR(copy.scores("speed of a cell")[0], model.scores("speed of a cell")[0], 1e-2);
    EXPECT_EQ(copy.serialise(), text);
    // Ranges that would make every text cost far more are refused.
    for (const char *ngrams : {"ngrams\t3\t1\n", "ngrams\t0\t2\t5\n", "ngrams\t2\t4\t3\n", "ngrams\t2\t1\t40\n",
                               "ngrams\t9\t2\t5\n", "ngrams\tx\t2\t5\n"})
        EXPECT_TRUE(NgramModel::parse(QByteArray("classes\tA\nbias\t0\nscale\t4\n") + ngrams).isEmpty()) << ngrams;
}

// The text as typed: word tokens of two or more characters, character n-grams within
// each word padded by a space (a short word once), the two kinds normalised apart.
TEST(NgramModelTest, PlainFormTermsRoundTripAndRegressionOrdersValues)
{
    using engines::NgramModel;
    // The fifth argument selects the plain form, with word n-grams up to two and character n-grams
    // from two to five.
    const auto terms = NgramModel::terms("A $\\frac{1}{2}$ cell", 2, 2, 5, true);
    EXPECT_TRUE(terms.contains("w:cell"));
    EXPECT_TRUE(terms.contains("w:frac"));
    EXPECT_FALSE(terms.contains("w:a")); // one character: not a word token
    EXPECT_TRUE(terms.contains("c: a"));
    EXPECT_EQ(terms.value("c: a "), 1); // a word no longer than n counts once, whole, and stops there
    EXPECT_EQ(terms.value("c:cell "), 1);
    // Padded, "cell" becomes " cell " with six characters, one more than charMax 5. The whole
    // padded word is therefore never a term, while five-character pieces such as "cell " are.
    EXPECT_FALSE(terms.contains("c: cell "));
    EXPECT_TRUE(terms.contains("c: cel"));
    EXPECT_TRUE(terms.contains("c:ell "));
    EXPECT_FALSE(terms.contains("c:l $")); // never across words
    NgramModel::FitOptions options;
    options.minDf = 1;
    options.plain = true;
    const NgramModel model = NgramModel::fit(biologyPhysicsTexts(), {0, 0, 1, 1}, {"Biology", "Physics"}, options);
    const QByteArray text = model.serialise();
    // The plain option travels as a "form" line, and an unknown form value makes parse refuse the
    // model, as checked below.
    EXPECT_TRUE(text.contains("\nform\tplain\n"));
    const NgramModel copy = NgramModel::parse(text);
    EXPECT_NEAR(copy.scores("speed of a cell")[0], model.scores("speed of a cell")[0], 1e-2);
    EXPECT_EQ(copy.serialise(), text);
    const auto p = model.probabilities("the chromosome of a cell");
    EXPECT_GT(p[0], p[1]);
    EXPECT_TRUE(NgramModel::parse("classes\tA\nbias\t0\nscale\t4\nform\tother\n").isEmpty());
    // Ridge regression: easy questions low, hard ones high, and it survives the text form.
    const QList<QString> questions{"add two small numbers",     "add three small numbers",   "prove the hard theorem",
                                   "prove the hard inequality", "solve the medium equation", "solve the medium system"};
    options.ridge = 0.1;
    options.epochs = 100;
    // fitRegression takes numeric targets instead of class indices. The model has a single class
    // named "value", and scores()[0] is the predicted number.
    const NgramModel levels = NgramModel::fitRegression(questions, {1, 1, 5, 5, 3, 3}, options);
    ASSERT_EQ(levels.classes(), QStringList{"value"});
    // Neither test phrase appears in training: "lemma" is new, but "prove the hard" is shared with
    // the level-5 questions and "add ... small numbers" with the level-1 ones.
    const double easy = levels.scores("add small numbers")[0], hard = levels.scores("prove the hard lemma")[0];
    EXPECT_LT(easy, 2.5);
    EXPECT_GT(hard, 3.5);
    EXPECT_NEAR(NgramModel::parse(levels.serialise()).scores("prove the hard lemma")[0], hard, 1e-2);
    // The classifier reads a regression as its level model.
    engines::QuestionClassifier classifier(model, {});
    classifier.setLevelRegression(levels);
    EXPECT_GE(classifier.classify("prove the hard lemma").difficulty, 4);
    EXPECT_LE(classifier.classify("add small numbers").difficulty, 2);
}

// A field model ("*" = maths) in front of a maths topic model whose classes
// "Topic:part" add up to their topic; the level model sees the chosen class.
TEST(ClassifierModelsTest, FieldModelSplitsOffTheSciencesAndPartsAddUpToTheirTopic)
{
    using engines::LinearModel;
    using engines::QuestionClassifier;
    engines::TextFeatures::FeatureSet features;
    // Every feature list comes from classifierFeatures with the same FeatureSet, so the field,
    // topic and level models see matching feature names.
    auto featuresOf = [&](const char *text) { return engines::TextFeatures::classifierFeatures(text, features); };
    LinearModel::FitOptions options;
    options.minCount = 1;
    const QList<QString> mathTexts{"Solve the quadratic equation x^2 = 9.", "Find the roots of the polynomial x^4 - 1.",
                                   "Find the area of the triangle with sides 3, 4 and 5."};
    QList<QStringList> maths;
    for (const QString &text : mathTexts)
        maths << engines::TextFeatures::classifierFeatures(text, features);
    engines::NgramModel::FitOptions ngramOptions;
    ngramOptions.minDf = 1;
    const engines::NgramModel topics =
        engines::NgramModel::fit(mathTexts, {0, 1, 2}, {"Algebra", "Algebra:intermediate", "Geometry"}, ngramOptions);
    QList<QStringList> fieldSamples = maths;
    fieldSamples << featuresOf("Which organelle makes proteins in a cell?");
    // All three maths texts are labelled "*" and the organelle question Biology.
    const LinearModel field = LinearModel::fit(fieldSamples, {0, 0, 0, 1}, {"*", "Biology"}, options);
    // Levels: the geometry class alone decides.
    QStringList easy = featuresOf("Find the area of the triangle.");
    // levelTopicFeature adds the chosen class to the features. The easy sample is labelled index 0
    // ("1") and the hard one index 4 ("5").
    easy << QuestionClassifier::levelTopicFeature("Geometry");
    QStringList hard = featuresOf("Find the roots of the polynomial.");
    hard << QuestionClassifier::levelTopicFeature("Algebra:intermediate");
    const LinearModel levels = LinearModel::fit({easy, hard}, {0, 4}, {"1", "2", "3", "4", "5"}, options);

    const QuestionClassifier classifier(topics, levels, features, field);
    EXPECT_EQ(classifier.modelTopics(), QStringList({"Algebra", "Geometry", "Biology"}));
    const auto roots = classifier.classify("Find the roots of the polynomial x^6 - 1.");
    EXPECT_EQ(roots.topic.toStdString(), "Algebra");
    ASSERT_EQ(roots.topicScores.size(), 3u);
    // topicScores has one entry per modelTopics entry, and together they must sum to 1.
    EXPECT_NEAR(roots.topicScores[0] + roots.topicScores[1] + roots.topicScores[2], 1.0, 1e-9);
    EXPECT_EQ(classifier.classify("Which organelle makes proteins?").topic.toStdString(), "Biology");
    // The geometry question must get a lower textLevel than the roots question, which falls into
    // the Algebra:intermediate class.
    EXPECT_LT(classifier.classify("Find the area of the triangle with sides 5, 12 and 13.").textLevel, roots.textLevel);
    // Without a field model the topic model decides alone.
    const QuestionClassifier alone(topics, levels, features);
    EXPECT_EQ(alone.modelTopics(), QStringList({"Algebra", "Geometry"}));
    EXPECT_EQ(alone.classify("Which organelle makes proteins?").topicScores.size(), 2u);
}

} // namespace
