/*
 * Judges typed answers against reference answers through a table of question, reference, answer
 * and expected verdict. A fresh MathAnswerGrader grades each case, and the feedback must start
 * with "Correct: " or "Not quite: " to match the verdict. The question is passed in because it
 * sets context: whether rounding is allowed, which unit is measured, and which labelled choices
 * exist. The cases are grouped into plain numbers with units, fractions and percentages, LaTeX and
 * algebra, several values, and multiple choice. Separate tests pin exact feedback wording and
 * check that malformed answers are marked wrong rather than thrown.
 */
#include "engines/MathAnswerGrader.h"

#include <gtest/gtest.h>

namespace {

// question supplies context only; the verdict compares answer with reference within what the
// question allows.
struct GradeCase {
    const char *question;
    const char *reference;
    const char *answer;
    bool correct;
};

class GraderTest : public ::testing::TestWithParam<GradeCase> {};

TEST_P(GraderTest, Judges)
{
    const GradeCase &c = GetParam();
    const engines::Grade grade = engines::MathAnswerGrader().grade(
        QString::fromUtf8(c.question), QString::fromUtf8(c.reference), QString::fromUtf8(c.answer));
    EXPECT_EQ(grade.correct, c.correct) << c.reference << " vs " << c.answer << ": " << grade.feedback.toStdString();
    // The expected prefix follows the expected verdict, so a wrong verdict fails both
    // expectations.
    EXPECT_TRUE(grade.feedback.startsWith(c.correct ? QStringLiteral("Correct: ") : QStringLiteral("Not quite: ")));
}

// Gives no choices, unit or rounding instruction, so only the bare value counts.
const char *noChoices = "Compute the value.";
// Rounded decimals of exact values are right only where the question asks for them.
const char *toHundredth = "Compute the value as a decimal, to the nearest hundredth.";
// The choices are lettered A to D, and the last one is a LaTeX fraction, so the letter D and the
// value 1/12 both match it.
const char *choiceQuestion =
    "Which process moves heat in a pot of boiling water?\n(A) radiation\n(B) convection currents\n"
    "(C) conduction\n(D) \\frac{1}{12}";
// The question measures in centimetres. "24 cm^2" and "24 square centimeters" then pass against a
// bare 24, while kg, m^2 or a different number fail.
const char *areaInCm = "A rectangle is 4 cm wide and 6 cm long. What is its area?";
// Numbered choices: "3" is the label of the choice whose value is 9, and "C" is the third letter,
// so both are correct. "8" and "2" fail whether read as values or labels.
const char *numberedChoices = "Pick one.\n(1) 8\n(2) 6\n(3) 9\n(4) 2";

INSTANTIATE_TEST_SUITE_P(
    Numbers, GraderTest,
    ::testing::Values(GradeCase{noChoices, "12", "12", true}, GradeCase{noChoices, "12", " 12.0 ", true},
                      GradeCase{noChoices, "12", "13", false}, GradeCase{noChoices, "12", "", false},
                      GradeCase{noChoices, "2,125", "2125", true}, GradeCase{noChoices, "2125", "2,125", true},
                      GradeCase{noChoices, "10,\\!080", "10080", true}, GradeCase{noChoices, "36", "$36", true},
                      GradeCase{noChoices, "\\$0.50", "0.5", true}, GradeCase{noChoices, "36", "36 signatures", true},
                      GradeCase{noChoices, "440\\text{ cm}^2", "440", true},
                      GradeCase{noChoices, "440\\text{ cm}^2", "440 cm^2", true},
                      GradeCase{noChoices, "440\\text{ cm}^2", "441", false},
                      GradeCase{noChoices, "106^\\circ", "106", true}, GradeCase{noChoices, "-46", "46", false},
                      // A bare reference: the answer may carry the unit the question measures in.
                      GradeCase{areaInCm, "24", "24 cm^2", true}, GradeCase{areaInCm, "24", "24 cm²", true},
                      GradeCase{areaInCm, "24", "24 square centimeters", true},
                      GradeCase{areaInCm, "24", "24 kg", false}, GradeCase{areaInCm, "24", "24 m^2", false},
                      GradeCase{areaInCm, "24", "25 cm^2", false}));

INSTANTIATE_TEST_SUITE_P(
    FractionsDecimalsPercent, GraderTest,
    ::testing::Values(
        GradeCase{noChoices, "\\frac{1}{2}", "0.5", true}, GradeCase{noChoices, "0.5", "1/2", true},
        GradeCase{noChoices, "\\frac{1}{2}", "50%", true}, GradeCase{noChoices, "25\\%", "0.25", true},
        GradeCase{noChoices, "25\\%", "25", true}, GradeCase{noChoices, "25\\%", "26%", false},
        GradeCase{noChoices, "\\frac{47}{1001}", "47/1001", true},
        GradeCase{noChoices, "\\frac{47}{1001}", "47/1000", false},
        GradeCase{noChoices, "\\dfrac{5}{2}", "2 1/2", false}, GradeCase{noChoices, "2\\frac{1}{2}", "5/2", true},
        GradeCase{toHundredth, "\\frac{1}{3}", "0.33", true}, GradeCase{toHundredth, "\\frac{1}{3}", "0.3", false},
        GradeCase{noChoices, "\\frac{1}{4}", "0.2", false}, GradeCase{noChoices, "37.72", "37.7", false}));

INSTANTIATE_TEST_SUITE_P(
    LatexAndAlgebra, GraderTest,
    ::testing::Values(
        GradeCase{noChoices, "\\sqrt{2}", "sqrt(2)", true}, GradeCase{noChoices, "\\sqrt{2}", "√2", true},
        GradeCase{noChoices, "\\frac{\\sqrt{2}}{2}", "1/sqrt(2)", true}, GradeCase{noChoices, "2\\pi", "2pi", true},
        GradeCase{toHundredth, "2\\pi", "6.28", true}, GradeCase{toHundredth, "2\\pi", "6.3", false},
        GradeCase{noChoices, "8\\pi", "8π", true}, GradeCase{noChoices, "2x^2 + 5x - 1", "5x + 2x² - 1", true},
        GradeCase{noChoices, "x^2 - 5x + 6", "(x-2)(x-3)", true},
        GradeCase{noChoices, "x^2 - 5x + 6", "(x-2)(x+3)", false}, GradeCase{noChoices, "x+1", "(x^2-1)/(x-1)", true},
        GradeCase{noChoices, "y = 2x + 3", "2x+3", true},
        GradeCase{noChoices, "x^2 + y^2 = 25", "25 = y^2 + x^2", true}, GradeCase{noChoices, "3 - 2i", "3-2i", true},
        GradeCase{noChoices, "40_9", "40_{9}", true}, GradeCase{noChoices, "\\text{Tuesday}", "tuesday", true},
        GradeCase{noChoices, "\\text{Tuesday}", "Monday", false}));

INSTANTIATE_TEST_SUITE_P(
    SeveralValues, GraderTest,
    ::testing::Values(GradeCase{noChoices, "2, 3", "3, 2", true}, GradeCase{noChoices, "2, 3", "x = 3 or x = 2", true},
                      GradeCase{noChoices, "2, 3", "2", false}, GradeCase{noChoices, "2, 3", "2, 3, 4", false},
                      GradeCase{noChoices, "1 \\pm \\sqrt{2}", "1 - sqrt(2), 1 + sqrt(2)", true},
                      GradeCase{noChoices, "(5 \\sqrt{2}, 5 \\sqrt{2})", "(5sqrt2, 5sqrt2)", true},
                      GradeCase{noChoices, "(1, 2)", "(2, 1)", false},
                      GradeCase{noChoices, "(-\\infty, 3]", "(-\\infty, 3]", true},
                      GradeCase{noChoices, "[2, 5)", "(2, 5)", false},
                      GradeCase{noChoices, "\\begin{pmatrix} 11 \\\\ 44 \\end{pmatrix}", "(11, 44)", true},
                      GradeCase{noChoices, "\\begin{pmatrix} 11 \\\\ 44 \\end{pmatrix}", "(44, 11)", false}));

INSTANTIATE_TEST_SUITE_P(
    MultipleChoice, GraderTest,
    ::testing::Values(GradeCase{choiceQuestion, "convection currents", "B", true},
                      GradeCase{choiceQuestion, "convection currents", "(b)", true},
                      GradeCase{choiceQuestion, "convection currents", "B) convection currents", true},
                      GradeCase{choiceQuestion, "convection currents", "Convection Currents", true},
                      GradeCase{choiceQuestion, "convection currents", "A", false},
                      GradeCase{choiceQuestion, "convection currents", "conduction", false},
                      GradeCase{choiceQuestion, "\\frac{1}{12}", "D", true},
                      GradeCase{choiceQuestion, "\\frac{1}{12}", "1/12", true},
                      GradeCase{numberedChoices, "9", "9", true}, GradeCase{numberedChoices, "9", "3", true},
                      GradeCase{numberedChoices, "9", "C", true}, GradeCase{numberedChoices, "9", "8", false},
                      GradeCase{numberedChoices, "9", "2", false}));

// A correct answer in another form is echoed with "equals" and the reference in readable form. A
// wrong one gets the reference, shown as √2 or with its choice letter, as in "(B) convection
// currents".
TEST(GraderFeedbackTest, SaysWhy)
{
    engines::MathAnswerGrader grader;
    EXPECT_EQ(grader.grade(noChoices, "\\frac{1}{2}", "0.5").feedback, QStringLiteral("Correct: 0.5 equals 1/2."));
    EXPECT_EQ(grader.grade(noChoices, "12", "13").feedback, QStringLiteral("Not quite: the expected answer is 12."));
    EXPECT_EQ(grader.grade(noChoices, "12", "12").feedback, QStringLiteral("Correct: the answer is 12."));
    EXPECT_EQ(grader.grade(noChoices, "\\sqrt{2}", "x").feedback,
              QStringLiteral("Not quite: the expected answer is √2."));
    EXPECT_EQ(grader.grade(choiceQuestion, "convection currents", "A").feedback,
              QStringLiteral("Not quite: the expected answer is (B) convection currents."));
    EXPECT_EQ(grader.grade(choiceQuestion, "convection currents", "b").feedback,
              QStringLiteral("Correct: (B) convection currents."));
}

TEST(GraderFeedbackTest, GarbageInputIsRefusedNotThrown)
{
    engines::MathAnswerGrader grader;
    // Each of these must grade as wrong without throwing. They include malformed LaTeX, unbalanced
    // brackets, division by zero, the square root of a negative number, an emoji and a 26-digit
    // number.
    for (const char *answer : {"x^^2", "((((", "\\frac{", "1/0", "\\sqrt{-1}", "🙂", "99999999999999999999999999"})
        EXPECT_FALSE(grader.grade(noChoices, "12", QString::fromUtf8(answer)).correct) << answer;
}

} // namespace
