/*
 * Checks readableMath, which rewrites the LaTeX in a question as plain Unicode text, against a
 * table of expected outputs. It also checks printableMath, which draws multiplication dots as
 * times signs. Cases fix where dollar signs count as maths delimiters and where they stay
 * currency, and when exponents become Unicode superscripts rather than ^(…).
 */
#include "engines/Engines.h"

#include <gtest/gtest.h>

namespace {

struct ReadableCase {
    const char *latex;
    const char *readable;
};

class ReadableMathTest : public ::testing::TestWithParam<ReadableCase> {};

TEST_P(ReadableMathTest, RendersPlainText)
{
    EXPECT_EQ(engines::readableMath(QString::fromUtf8(GetParam().latex)).toStdString(), GetParam().readable);
}

// Superscripts are used only when every character has one: x¹⁰ and 2ⁿ⁺¹, but e^(x/2) and x^(1/2).
// Tom has $5 and Ann has $10 comes back unchanged, while an escaped \$ becomes $.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadableMathTest,
    ::testing::Values(
        ReadableCase{"Solve $x^2 - 5x + 6 = 0$.", "Solve x² - 5x + 6 = 0."}, ReadableCase{"$\\frac{1}{2}$", "1/2"},
        ReadableCase{"$\\frac{x+1}{2x}$", "(x+1)/(2x)"}, ReadableCase{"$\\dfrac{47}{1001}$", "47/1001"},
        ReadableCase{"$\\sqrt{2}$ and $\\sqrt{x+1}$", "√2 and √(x+1)"}, ReadableCase{"$\\sqrt[3]{8}$", "³√8"},
        ReadableCase{"$2 \\cdot 3 \\times 4 \\div 6$", "2 · 3 × 4 ÷ 6"}, ReadableCase{"$2\\pi r$", "2π r"},
        ReadableCase{"$x^{10}$ and $2^{n+1}$ and $e^{x/2}$", "x¹⁰ and 2ⁿ⁺¹ and e^(x/2)"},
        ReadableCase{"$40_9$ and $a_{12}$", "40₉ and a₁₂"}, ReadableCase{"$60^\\circ$", "60°"},
        ReadableCase{"$x \\le 3$, $y \\geq 4$, $z \\neq 0$", "x ≤ 3, y ≥ 4, z ≠ 0"},
        ReadableCase{"$\\left( \\frac{3}{4} \\right)^3$", "(3/4)³"},
        ReadableCase{"$\\sin \\theta + \\cos x$", "sin θ + cos x"}, ReadableCase{"$\\text{4 cm}$", "4 cm"},
        ReadableCase{"It costs \\$5 or 10\\%.", "It costs $5 or 10%."},
        ReadableCase{"Tom has $5 and Ann has $10.", "Tom has $5 and Ann has $10."},
        ReadableCase{"$2\\frac{1}{4}$", "2 1/4"}, ReadableCase{"$\\binom{5}{2}$", "C(5, 2)"},
        ReadableCase{"$\\begin{pmatrix} 1 \\\\ 2 \\end{pmatrix}$", "[1; 2]"},
        ReadableCase{"Which?\n(A) \\frac{1}{20}\n(B) 3", "Which?\n(A) 1/20\n(B) 3"},
        ReadableCase{"Compute $\\dfrac 43\\cdot \\dfrac{10}{6}$.", "Compute 4/3 · 10/6."},
        ReadableCase{"Express $\\sqrt[12]{8^4}$", "Express ¹²√(8⁴)"},
        ReadableCase{"$\\frac{a+b}{c}$ is $120\\%$ of 30", "(a+b)/c is 120% of 30"},
        ReadableCase{"$\\text{cost} = \\$5$", "cost = $5"}, ReadableCase{"$x^{\\frac{1}{2}}$", "x^(1/2)"},
        ReadableCase{"Choose:\n(A) $4$\n(B) 5", "Choose:\n(A) 4\n(B) 5"},
        ReadableCase{"No maths here.", "No maths here."}));

TEST(PrintableMathTest, DrawsMultiplicationDotsAsTimesSigns)
{
    // Both the middle dot · and the dot operator ⋅ become ×; text with neither comes back
    // unchanged.
    EXPECT_EQ(engines::printableMath(QStringLiteral("Compute 4/3 · 10/6 and 2⋅3.")).toStdString(),
              "Compute 4/3 × 10/6 and 2×3.");
    EXPECT_EQ(engines::printableMath(QStringLiteral("x² - 5x + 6 = 0")).toStdString(), "x² - 5x + 6 = 0");
}

} // namespace
