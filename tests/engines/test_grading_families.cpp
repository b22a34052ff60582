// Right answers in the many forms students type them, and wrong answers close to
// the right one: each family has rows the grader must accept and rows it must refuse.
#include "engines/MathAnswerGrader.h"

#include <QElapsedTimer>
#include <gtest/gtest.h>

namespace {

// One table case. family names the group for failure messages and for the coverage check below.
// question is passed to the grader too, because its wording changes verdicts: π against 3.14 is
// refused under plain but accepted under toHundredth. correct is the expected verdict for answer
// against reference.
struct Row {
    const char *family;
    const char *question;
    const char *reference;
    const char *answer;
    bool correct;
};

// Question with no format instructions. Rows under it expect exact equality, so rounded decimals
// such as 0.33 for 1/3 or 1.414 for √2 are refused.
const char *plain = "Compute the value.";
// Probability wording. Rows under it accept equal values in any form, percentages included, so 50%
// and 2/4 both count as 1/2.
const char *probability = "A fair coin is tossed once. What is the probability that it shows heads?";
// With this wording an unreduced fraction is refused: 2/4 and 50/100 fail against 1/2 here, though
// 2/4 passes under probability.
const char *simplestFraction = "What fraction of the class are girls? Express your answer as a common fraction in "
                               "simplest form.";
// Simplest-radical wording: √8 is refused against 2√2 here, while under plain both directions are
// accepted.
const char *simplestRadical = "Find the length of the diagonal. Express your answer in simplest radical form.";
// Degree wording: rows accept π/6 for 30° and refuse 6 and π/3, so a radian answer is judged by
// the angle it names.
const char *inDegrees = "Find the measure of angle ABC in degrees.";
// Radian wording: the reverse direction is refused, so 30° and 30 both fail against π/6, and the
// same refusal is also expected under plain.
const char *inRadians = "Find the angle, in radians, that the line makes with the x-axis.";
// Rounding to the hundredth: 3.14 and 6.28 are accepted for π and 2π, while 3.1 (too coarse) and
// 3.15 (wrong last digit) are refused.
const char *toHundredth = "Find the circumference. Express your answer as a decimal to the nearest hundredth.";
const char *toTenth = "What is the mean? Round your answer to the nearest tenth.";
// Asks for a common fraction, so the decimal 0.67 is refused for 2/3.
const char *asFraction = "What is the probability? Express your answer as a common fraction.";
// Lettered options, one per line. Rows accept B, b, (B), the letter with its text, or the option
// text alone for the reference text, and refuse other letters or other options' text.
const char *choices = "Which process moves heat in a pot of boiling water?\n(A) radiation\n(B) convection currents\n"
                      "(C) conduction\n(D) none of these";

// Each element becomes one parameterised case below. Accepted rows are forms a student may type
// for the same value; refused rows sit one step away (sign, digit, bracket, unit, order). The
// sample-point rows check that equality is not decided at a few points: x + (x - 0.3711)(x -
// 1.7303)(x - 2.2279) equals x at exactly those three x values yet must be refused, and x +
// sin(πx) equals x at every integer. The huge and not-a-number rows expect 10^400, 1/0 and 0/0
// never to match 12, and 0/0 never to match 0.
const Row rows[] = {
    // Equal values in other forms.
    {"fraction forms", probability, "\\frac{1}{2}", "0.5", true},
    {"fraction forms", probability, "\\frac{1}{2}", "1/2", true},
    {"fraction forms", probability, "\\frac{1}{2}", "\\frac12", true},
    {"fraction forms", probability, "\\frac{1}{2}", "\\dfrac{1}{2}", true},
    {"fraction forms", probability, "\\frac{1}{2}", ".5", true},
    {"fraction forms", probability, "\\frac{1}{2}", "50%", true},
    {"fraction forms", probability, "\\frac{1}{2}", "50 \\%", true},
    {"fraction forms", probability, "\\frac{1}{2}", "0.50", true},
    {"fraction forms", probability, "\\frac{1}{2}", "$\\frac{1}{2}$", true},
    {"fraction forms", probability, "0.5", "\\frac{1}{2}", true},
    {"fraction forms", probability, "\\frac{1}{2}", "2/4", true},
    {"fraction forms", probability, "\\frac{1}{2}", "\\frac{1}{3}", false},
    {"fraction forms", probability, "\\frac{1}{2}", "3/2", false},
    {"fraction forms", probability, "\\frac{1}{2}", "5%", false},
    {"fraction forms", probability, "\\frac{1}{2}", "0.05", false},
    {"fraction forms", probability, "\\frac{1}{2}", "-1/2", false},
    {"radicals", plain, "2\\sqrt{2}", "\\sqrt{8}", true},
    {"radicals", plain, "2\\sqrt{2}", "2√2", true},
    {"radicals", plain, "2\\sqrt{2}", "2 sqrt(2)", true},
    {"radicals", plain, "\\sqrt{8}", "2\\sqrt{2}", true},
    {"radicals", plain, "2\\sqrt{2}", "2\\sqrt{3}", false},
    {"radicals", plain, "2\\sqrt{2}", "3\\sqrt{2}", false},
    {"radicals", plain, "2\\sqrt{2}", "-2\\sqrt{2}", false},
    {"radicals", plain, "2\\sqrt{2}", "\\sqrt{2}", false},
    {"one unknown", plain, "3", "x = 3", true},
    {"one unknown", plain, "3", "x=3", true},
    {"one unknown", plain, "x = 3", "3", true},
    {"one unknown", plain, "3", "x = 4", false},
    {"one unknown", plain, "3", "x = -3", false},
    {"solution sets", plain, "3, -2", "-2, 3", true},
    {"solution sets", plain, "3, -2", "x = -2 or x = 3", true},
    {"solution sets", plain, "3, -2", "3,-2", true},
    {"solution sets", plain, "3, -2", "3", false},
    {"solution sets", plain, "3, -2", "3, 2", false},
    {"solution sets", plain, "3, -2", "-3, 2", false},
    {"solution sets", plain, "3, -2", "3, -2, 0", false},
    {"ordered pairs", plain, "(3, -2)", "(3,-2)", true},
    {"ordered pairs", plain, "(3, -2)", "( 3 , -2 )", true},
    {"ordered pairs", plain, "(3, -2)", "(-2, 3)", false},
    {"ordered pairs", plain, "(3, -2)", "(3, 2)", false},
    {"ordered pairs", plain, "(3, -2)", "(-3, -2)", false},
    {"thousands", plain, "1000", "1,000", true},
    {"thousands", plain, "1000", "1 000", true},
    {"thousands", plain, "1000", "1{,}000", true},
    {"thousands", plain, "1,000", "1000", true},
    {"thousands", plain, "1,000", "1 000", true},
    {"thousands", plain, "1000000", "1 000 000", true},
    {"thousands", plain, "1000", "100", false},
    {"thousands", plain, "1000", "1,001", false},
    {"thousands", plain, "1000", "10 00", false},
    {"thousands", plain, "1000", "1 0000", false},
    {"units", plain, "5\\text{ cm}", "5", true},
    {"units", plain, "5\\text{ cm}", "5 cm", true},
    {"units", plain, "5\\text{ cm}", "5cm", true},
    {"units", plain, "5\\text{ cm}", "5 centimeters", true},
    {"units", plain, "5\\text{ cm}", "6 cm", false},
    {"units", plain, "5\\text{ cm}", "5 m", false},
    {"units", plain, "5\\text{ cm}", "5 mm", false},
    {"units", plain, "5\\text{ cm}", "50", false},
    {"degrees", inDegrees, "30^\\circ", "30", true},
    {"degrees", inDegrees, "30^\\circ", "30°", true},
    {"degrees", inDegrees, "30^\\circ", "30 degrees", true},
    {"degrees", inDegrees, "30", "30^\\circ", true},
    {"degrees", inDegrees, "30^\\circ", "\\pi/6", true},
    {"degrees", inDegrees, "30^\\circ", "\\frac{\\pi}{6}", true},
    {"degrees", inDegrees, "30", "π/6", true},
    {"degrees", inDegrees, "30^\\circ", "31°", false},
    {"degrees", inDegrees, "30^\\circ", "-30°", false},
    {"degrees", inDegrees, "30^\\circ", "\\pi/3", false},
    {"degrees", inDegrees, "30^\\circ", "6", false},
    {"radians", inRadians, "\\frac{\\pi}{6}", "\\pi/6", true},
    {"radians", inRadians, "\\frac{\\pi}{6}", "π/6", true},
    {"radians", inRadians, "\\frac{\\pi}{6}", "30°", false},
    {"radians", inRadians, "\\frac{\\pi}{6}", "30", false},
    {"radians", plain, "\\frac{\\pi}{6}", "30°", false},
    {"intervals", plain, "[2, 5)", "[2,5)", true},
    {"intervals", plain, "[2, 5)", "[ 2 , 5 )", true},
    {"intervals", plain, "[2, 5)", "(2, 5)", false},
    {"intervals", plain, "[2, 5)", "[2, 5]", false},
    {"intervals", plain, "[2, 5)", "[5, 2)", false},
    {"infinity", plain, "(-\\infty, 3]", "(-\\infty, 3]", true},
    {"infinity", plain, "(-\\infty, 3]", "(-∞, 3]", true},
    {"infinity", plain, "(-\\infty, 3]", "(-inf, 3]", true},
    {"infinity", plain, "(-\\infty, 3]", "(-infinity, 3]", true},
    {"infinity", plain, "-\\infty", "-∞", true},
    {"infinity", plain, "(-\\infty, 3]", "(-\\infty, 3)", false},
    {"infinity", plain, "(-\\infty, 3]", "(\\infty, 3]", false},
    {"infinity", plain, "(-\\infty, 3]", "(-\\infty, -3]", false},
    {"infinity", plain, "-\\infty", "\\infty", false},
    {"infinity", plain, "-\\infty", "-3", false},
    {"multiple choice", choices, "convection currents", "B", true},
    {"multiple choice", choices, "convection currents", "(B)", true},
    {"multiple choice", choices, "convection currents", "b", true},
    {"multiple choice", choices, "convection currents", "convection currents", true},
    {"multiple choice", choices, "convection currents", "B) convection currents", true},
    {"multiple choice", choices, "convection currents", "A", false},
    {"multiple choice", choices, "convection currents", "(C)", false},
    {"multiple choice", choices, "convection currents", "conduction", false},
    {"multiple choice", choices, "convection currents", "none of these", false},

    // Near misses.
    {"off by one", plain, "12", "11", false},
    {"off by one", plain, "12", "13", false},
    {"off by one", plain, "-7", "-6", false},
    {"off by one", plain, "\\frac{3}{4}", "\\frac{4}{4}", false},
    {"sign", plain, "12", "-12", false},
    {"sign", plain, "-12", "12", false},
    {"sign", plain, "x - 1", "1 - x", false},
    {"sign", plain, "x^2 - 1", "x^2 + 1", false},
    {"rounding", plain, "\\pi", "3.14", false},
    {"rounding", plain, "2\\pi", "6.28", false},
    {"rounding", plain, "\\frac{1}{3}", "0.33", false},
    {"rounding", plain, "\\frac{1}{3}", "0.333333", false},
    {"rounding", asFraction, "\\frac{2}{3}", "0.67", false},
    {"rounding", plain, "12", "12.000000001", false},
    {"rounding", plain, "\\sqrt{2}", "1.414", false},
    {"rounding", toHundredth, "\\pi", "3.14", true},
    {"rounding", toHundredth, "2\\pi", "6.28", true},
    {"rounding", toHundredth, "\\pi", "3.1", false},
    {"rounding", toHundredth, "\\pi", "3.15", false},
    {"rounding", toHundredth, "\\pi", "3", false},
    {"rounding", toTenth, "\\frac{1}{3}", "0.3", true},
    {"rounding", toTenth, "\\frac{1}{3}", "0.4", false},
    {"rounding", toTenth, "7.5", "7.5", true},
    {"sample points", plain, "x", "x + (x - 0.3711)(x - 1.7303)(x - 2.2279)", false},
    {"sample points", plain, "x", "\\sqrt{x^2}", false},
    {"sample points", plain, "x", "|x|", false},
    {"sample points", plain, "2x", "x + |x|", false},
    {"sample points", plain, "x", "x + \\sin(\\pi x)", false},
    {"sample points", plain, "1", "\\sin^2 x + \\cos^2 x", true},
    {"sample points", plain, "1", "sin(x)^2 + cos(x)^2", true},
    {"sample points", plain, "\\sqrt{4x}", "2\\sqrt{x}", true},
    {"sample points", plain, "\\tan x", "\\frac{\\sin x}{\\cos x}", true},
    {"sample points", plain, "x + 1", "\\frac{x^2 - 1}{x - 1}", true},
    {"simplest form", simplestFraction, "\\frac{1}{2}", "\\frac{1}{2}", true},
    {"simplest form", simplestFraction, "\\frac{1}{2}", "1/2", true},
    {"simplest form", simplestFraction, "\\frac{1}{2}", "\\frac{2}{4}", false},
    {"simplest form", simplestFraction, "\\frac{1}{2}", "2/4", false},
    {"simplest form", simplestFraction, "\\frac{1}{2}", "\\frac{50}{100}", false},
    {"simplest form", simplestRadical, "2\\sqrt{2}", "2\\sqrt{2}", true},
    {"simplest form", simplestRadical, "2\\sqrt{2}", "2√2", true},
    {"simplest form", simplestRadical, "2\\sqrt{2}", "\\sqrt{8}", false},
    {"simplest form", simplestRadical, "3\\sqrt{2}", "\\sqrt{18}", false},
    {"simplest form", simplestRadical, "\\frac{\\sqrt{3}}{2}", "\\frac{\\sqrt{12}}{4}", false},
    {"huge values", plain, "12", "10^{400}", false},
    {"huge values", plain, "12", "1e400", false},
    {"huge values", plain, "12", "99999999999999999999", false},
    {"huge values", plain, "12", "12 + 10^{-400}", false},
    {"huge values", plain, "12", "-10^{400}", false},
    {"not a number", plain, "12", "NaN", false},
    {"not a number", plain, "12", "nan", false},
    {"not a number", plain, "12", "inf", false},
    {"not a number", plain, "12", "Infinity", false},
    {"not a number", plain, "12", "-inf", false},
    {"not a number", plain, "12", "∞", false},
    {"not a number", plain, "12", "1/0", false},
    {"not a number", plain, "12", "0/0", false},
    {"not a number", plain, "0", "0/0", false},
};

// Valid LaTeX that is enormous to compute: refused within the existing limits.
const char *costly[] = {
    "(x+1)^{100000}",
    "\\frac{1}{(x+1)^{1000}}",
    "10^{10^{10}}",
    "\\sqrt{2}^{10^{9}}",
    "2^{2^{2^{2^{2}}}}",
    "(a+b+c+d+e+f+g+h+i+j)^{60}",
    "\\left(\\frac{x^{300}+1}{x^{300}-1}\\right)^{300}",
    "\\sin(x)^{100000} + \\cos(x)^{100000}",
    "x^{1000000} - x^{1000000} + 12",
    "e^{e^{e^{e^{10}}}}",
};

// Parameterised over Row and holds no state, so each case runs on its own.
class GradingFamilies : public ::testing::TestWithParam<Row> {};

TEST_P(GradingFamilies, Judges)
{
    const Row &r = GetParam();
    // A new grader per row keeps any state out of the comparison. The strings go through fromUtf8
    // because rows carry characters such as √, ° and π as UTF-8 bytes.
    const engines::Grade grade = engines::MathAnswerGrader().grade(
        QString::fromUtf8(r.question), QString::fromUtf8(r.reference), QString::fromUtf8(r.answer));
    // Parameter cases are named only by index, so the message repeats family, reference and answer
    // along with the grader's feedback to show which row failed.
    EXPECT_EQ(grade.correct, r.correct) << r.family << ": " << r.reference << " vs " << r.answer << ": "
                                        << grade.feedback.toStdString();
}

// Generates one Table/GradingFamilies.Judges case per element of rows.
INSTANTIATE_TEST_SUITE_P(Table, GradingFamilies, ::testing::ValuesIn(rows));

// Both directions, so no family is only ever accepted or only refused.
TEST(GradingFamiliesTable, EveryFamilyHasAcceptedAndRefusedRows)
{
    // Maps each family name to (accepted rows, refused rows).
    std::map<std::string, std::pair<int, int>> counts;
    // The conditional picks which counter to bump; for example, fraction forms ends at 11 accepted
    // and 5 refused.
    for (const Row &r : rows)
        (r.correct ? counts[r.family].first : counts[r.family].second) += 1;
    // std::map walks the families in sorted order, so failures are listed alphabetically.
    for (const auto &[family, count] : counts) {
        // These four families hold only refused rows. Off by one, for example, counts 0 accepted
        // and 4 refused, so the first check would fail without this skip. Any new one-direction
        // family has to be listed here too.
        if (family == "not a number" || family == "huge values" || family == "off by one" || family == "sign")
            continue; // refusals only by nature
        EXPECT_GT(count.first, 0) << family;
        EXPECT_GT(count.second, 0) << family;
    }
}

TEST(GradingFamiliesTable, CostlyLatexIsRefusedInsteadOfComputed)
{
    // One grader serves all forty calls (ten texts, four calls each); being const, it also shows
    // grade can be called on a const object.
    const engines::MathAnswerGrader grader;
    // Each text is valid LaTeX whose exact value is enormous to build, and only a false verdict is
    // checked. x^{1000000} - x^{1000000} + 12 equals 12, yet it must still be refused against 12,
    // so refusal is expected rather than a simplified match.
    for (const char *text : costly) {
        // Adds the text to any failure message from this iteration.
        SCOPED_TRACE(text);
        const QString t = QString::fromUtf8(text);
        // The text as an answer against 12, then as the reference against the answer 12.
        EXPECT_FALSE(grader.grade(QString::fromUtf8(plain), QStringLiteral("12"), t).correct);
        EXPECT_FALSE(grader.grade(QString::fromUtf8(plain), t, QStringLiteral("12")).correct);
        // The same text under simplest-radical and degree wording, which change verdicts elsewhere
        // in the table, so those readings meet it too.
        EXPECT_FALSE(grader.grade(QString::fromUtf8(simplestRadical), QStringLiteral("2\\sqrt{2}"), t).correct);
        EXPECT_FALSE(grader.grade(QString::fromUtf8(inDegrees), QStringLiteral("30^\\circ"), t).correct);
    }
}

} // namespace
