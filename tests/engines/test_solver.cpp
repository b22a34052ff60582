/*
 * Runs each question in the table through QuestionSolver::solve and checks the reply. An empty
 * expected answer means the solver must give back an empty string. Any other expected answer is
 * compared with MathAnswerGrader::sameAnswer rather than as text, so an equivalent form such as
 * roots in another order still passes.
 */
#include "engines/MathAnswerGrader.h"
#include "engines/QuestionSolver.h"

#include <gtest/gtest.h>

namespace {

struct SolveCase {
    const char *question;
    const char *expected; // "" when the solver must not answer
};

class SolverTest : public ::testing::TestWithParam<SolveCase> {};

TEST_P(SolverTest, ComputesReference)
{
    const QString answer = engines::QuestionSolver::solve(QString::fromUtf8(GetParam().question));
    const QString expected = QString::fromUtf8(GetParam().expected);
    // An empty expected string marks a question the solver must refuse, so this branch runs before
    // the grader is ever called. For example, "Solve x² + 1 = 0" has no real roots and must yield
    // nothing.
    if (expected.isEmpty()) {
        EXPECT_TRUE(answer.isEmpty()) << answer.toStdString();
        return;
    }
    // Compared as answers, so the form may differ ("2, 3" vs "3, 2").
    EXPECT_TRUE(engines::MathAnswerGrader::sameAnswer(expected, answer)) << answer.toStdString();
}

// The last eight cases fall outside what the solver handles: complex roots, a cubic, sin, a word
// problem, a non-maths question, two variables, division by zero and empty input. Each must give
// an empty answer.
INSTANTIATE_TEST_SUITE_P(
    Cases, SolverTest,
    ::testing::Values(
        SolveCase{"What is 12 × 7 + 3?", "87"}, SolveCase{"Compute $\\frac{1}{2} + \\frac{1}{3}$.", "5/6"},
        SolveCase{"Simplify $\\frac{64}{7}\\div\\frac{8}{3}$.", "24/7"}, SolveCase{"Evaluate $\\sqrt{5625}$.", "75"},
        SolveCase{"Evaluate (2+3)^2", "25"}, SolveCase{"Solve 3x + 5 = 20 for x.", "5"},
        SolveCase{"Solve 3x − 4 = 8", "4"}, SolveCase{"Solve x² - 5x + 6 = 0", "2, 3"},
        SolveCase{"Solve $x^2 = 2$.", "sqrt(2), -sqrt(2)"}, SolveCase{"Find the roots of 2x^2 - 8 = 0", "2, -2"},
        SolveCase{"Find the derivative of x^3 + 2x", "3x^2 + 2"}, SolveCase{"Differentiate 3x² - 4x + 1.", "6x - 4"},
        SolveCase{"Expand (x + 2)(x - 3)", "x^2 - x - 6"}, SolveCase{"Expand $(a+b)^2$.", "a^2 + 2ab + b^2"},
        // not solvable here: no made-up answers
        SolveCase{"Solve x² + 1 = 0", ""}, SolveCase{"Solve x^3 = 8", ""}, SolveCase{"Differentiate sin(x)", ""},
        SolveCase{"Tom has 5 apples and buys 3 more. How many apples does he have?", ""},
        SolveCase{"What is the capital of France?", ""}, SolveCase{"Solve x + y = 3", ""},
        SolveCase{"What is 1/0?", ""}, SolveCase{"", ""}));

} // namespace
