// Answers, question texts and OCR output are outside text: none of them may crash
// the reader, make it compute without end, or be graded right by overflowing.
#include "engines/Engines.h"
#include "engines/MathAnswerGrader.h"
#include "engines/MathExpression.h"
#include "engines/QuestionSolver.h"

#include <gtest/gtest.h>

namespace {

// Concatenates piece the given number of times; zero times gives an empty string.
QString repeated(const char *piece, int times)
{
    return QString::fromUtf8(piece).repeated(times);
}

// Wraps inner in levels copies of open and close: nested("(", "1", ")", 2) is "((1))".
QString nested(const char *open, const char *inner, const char *close, int levels)
{
    return repeated(open, levels) + QString::fromUtf8(inner) + repeated(close, levels);
}

// A named input. The name goes to SCOPED_TRACE because the text itself may run to hundreds of
// thousands of characters.
struct HostileText {
    const char *name;
    QString text;
};

// Deep enough to overflow a worker thread's stack where a reader recurses without a bound.
std::vector<HostileText> deepTexts()
{
    // Sizes in characters: brackets is 9000 + 1 + 9000 = 18001, and braces is 400001. Unclosed
    // braces has no closing brace at all, so unbalanced input is covered as well as depth.
    return {
        {"brackets", nested("(", "1", ")", 9000)},
        {"square brackets", nested("[", "1", "]", 9000)},
        {"braces", nested("{", "1", "}", 200000)},
        {"unclosed braces", repeated("{", 200000)},
        {"fractions", nested("\\frac{", "1", "}{2}", 20000)},
        {"roots without braces", repeated("\\sqrt", 50000) + "2"},
        {"roots with indices", nested("\\sqrt[", "2", "]{3}", 20000)},
        {"scripts", nested("^{", "2", "}", 50000)},
        {"text wrappers", nested("\\text{", "a", "}", 50000)},
        {"environments", nested("\\begin{pmatrix}", "1", "\\end{pmatrix}", 5000)},
        {"plus signs", repeated("+", 50000) + "1"},
        {"minus signs", repeated("-", 50000) + "1"},
        {"powers", repeated("2^", 30000) + "2"},
        {"maths in dollars", "$" + nested("{", "x", "}", 200000) + "$"},
    };
}

TEST(HostileMath, DeepTextsAreReadWithoutRecursingWithoutBound)
{
    const engines::MathAnswerGrader grader;
    // Each text goes to every entry point that reads maths: the grader in all four positions,
    // readableMath, QuestionSolver, latexToPlain and MathReader::parse.
    for (const auto &[name, text] : deepTexts()) {
        SCOPED_TRACE(name);
        // None of the texts denotes 42, so a correct verdict here would mean a misread.
        EXPECT_FALSE(grader.grade(QStringLiteral("Compute it."), QStringLiteral("42"), text).correct);
        // As a question, a reference and a choice the bank holds (from OCR or a seed file).
        EXPECT_FALSE(grader.grade(text, QStringLiteral("42"), QStringLiteral("41")).correct);
        EXPECT_FALSE(grader.grade(QStringLiteral("Compute it."), text, QStringLiteral("41")).correct);
        // The text is both option A and the reference, while the answer picks B, whose option is
        // 2, so refusal is right whatever the reader makes of the text.
        EXPECT_FALSE(
            grader
                .grade(QStringLiteral("Pick one.\n(A) ") + text + QStringLiteral("\n(B) 2"), text, QStringLiteral("B"))
                .correct);
        // Expected outcomes: readableMath and latexToPlain still return text, the solver returns
        // nothing, and parse reports failure.
        EXPECT_FALSE(engines::readableMath(text).isEmpty());
        EXPECT_TRUE(engines::QuestionSolver::solve(QStringLiteral("Compute ") + text).isEmpty());
        EXPECT_FALSE(engines::MathReader::latexToPlain(text).isEmpty());
        // Declared after the grader and solver calls, so those run outside the lock; the guard
        // lasts until the end of this iteration.
        std::lock_guard lock(engines::ginacMutex());
        EXPECT_FALSE(engines::MathReader().parse(text));
    }
}

TEST(HostileMath, NestingWithinTheLimitsStillReads)
{
    using engines::MathLimits;
    // Held for the whole test, covering every parse and the readableMath call.
    std::lock_guard lock(engines::ginacMutex());
    engines::MathReader reader;
    // The checks pin the limit from both sides, whatever value maxDepth holds. Depth brackets
    // parse and one more fails; depth leading minus signs parse and three times as many fail; a
    // quarter of depth fractions still parse.
    const int depth = MathLimits::maxDepth;
    EXPECT_TRUE(reader.parse(nested("(", "1+x", ")", depth)));
    EXPECT_FALSE(reader.parse(nested("(", "1+x", ")", depth + 1)));
    EXPECT_TRUE(reader.parse(repeated("-", depth) + "1"));
    EXPECT_FALSE(reader.parse(repeated("-", 3 * depth) + "1"));
    EXPECT_TRUE(reader.parse(nested("\\frac{", "1", "}{2}", depth / 4)));
    // Thirty brace levels add no structure, so they vanish and only x² is left.
    EXPECT_EQ(engines::readableMath("$" + nested("{", "x^2", "}", 30) + "$"), QStringLiteral("x²"));
}

// Exact results that would take seconds and gigabytes: refused before GiNaC computes them.
TEST(HostileMath, HugeExactResultsAreNotComputed)
{
    const engines::MathAnswerGrader grader;
    // Each is refused by the reader, as an answer and as a reference. 2^(2^20) alone would have
    // 315653 decimal digits, and (x+1)^1000 expands to 1001 terms.
    for (const char *answer : {"9^(9^9)", "9^9^9", "2^(2^20)", "2^(2^20/3)", "(9^9)^(9^9)", "10^(10^5)",
                               "(10^1000)^1000", "sqrt(2)^(10^9)", "x^(10^9)", "(x+1)^(10^6)", "(x+1)^1000",
                               "(a+b+c+d+e+f+g+h)^40", "1/(x+1)^(10^6)", "(x^200+1)^200", "exp(10^9)^(10^9)"}) {
        SCOPED_TRACE(answer);
        {
            // The inner braces release the lock before the grader calls.
            std::lock_guard lock(engines::ginacMutex());
            EXPECT_FALSE(engines::MathReader().parse(QString::fromUtf8(answer)));
        }
        EXPECT_FALSE(
            grader.grade(QStringLiteral("Compute it."), QStringLiteral("42"), QString::fromUtf8(answer)).correct);
        EXPECT_FALSE(
            grader.grade(QStringLiteral("Compute it."), QString::fromUtf8(answer), QStringLiteral("42")).correct);
    }
    // Ordinary powers are still maths.
    EXPECT_TRUE(grader.grade(QStringLiteral("Compute it."), QStringLiteral("1024"), QStringLiteral("2^10")).correct);
    // Guards against limits set too tight: (x+1)^2 expands to x^2+2x+1, and x^50 x^50 is x^100.
    EXPECT_TRUE(grader.grade(QStringLiteral("Expand."), QStringLiteral("x^2+2x+1"), QStringLiteral("(x+1)^2")).correct);
    EXPECT_TRUE(
        grader.grade(QStringLiteral("Simplify."), QStringLiteral("x^{100}"), QStringLiteral("x^50 x^50")).correct);
}

// reference and answer as typed; correct is the expected verdict.
struct OverflowCase {
    const char *reference;
    const char *answer;
    bool correct;
};

class OverflowTest : public ::testing::TestWithParam<OverflowCase> {};

// A value past double's range never matches a finite reference; huge exact values compare exactly.
TEST_P(OverflowTest, ComparesHugeValuesExactly)
{
    const OverflowCase &c = GetParam();
    const engines::Grade grade = engines::MathAnswerGrader().grade(
        QStringLiteral("Compute it."), QString::fromUtf8(c.reference), QString::fromUtf8(c.answer));
    EXPECT_EQ(grade.correct, c.correct) << c.reference << " vs " << c.answer << ": " << grade.feedback.toStdString();
}

// 10^400 is past double's largest finite value (about 1.8e308), so a floating-point reading would
// turn it into infinity. Exact arithmetic lets 10^400/10^400 * 42 match 42 and 100^200 match
// 10^400. 42 + 0*10^400 is accepted though 0 times infinity is NaN in doubles, and 10^400 + 1 is
// refused though both sides would overflow alike.
INSTANTIATE_TEST_SUITE_P(
    Cases, OverflowTest,
    ::testing::Values(OverflowCase{"42", "10^400", false}, OverflowCase{"42", "-10^400", false},
                      OverflowCase{"42", "2^2000", false}, OverflowCase{"42", "10^400/10^400 * 42", true},
                      OverflowCase{"42", "10^400 - 10^400 + 42", true}, OverflowCase{"42", "1/10^400", false},
                      OverflowCase{"10^400", "100^200", true}, OverflowCase{"10^400", "10^400 + 1", false},
                      OverflowCase{"10^400", "42", false}, OverflowCase{"x", "x + 10^400", false},
                      OverflowCase{"42", "42 + 0*10^400", true}));

} // namespace
