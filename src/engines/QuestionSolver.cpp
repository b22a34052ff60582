/*
 * Turns a short exercise into a reference answer by trying four narrow solvers in turn:
 * derivative, expansion, equation, then arithmetic. solve first flattens LaTeX to plain text and
 * rejects long text, then holds the shared GiNaC lock for the whole run, and the first solver that
 * returns a non-empty string wins. Each solver removes its command words with a leading regular
 * expression plus a shared trailing one, parses what remains with MathReader, and returns empty
 * whenever the text, the parse or the shape of the expression is outside what it handles. GiNaC
 * exceptions are caught inside each solver and also become empty answers.
 */
#include "QuestionSolver.h"

#include "Engines.h"
#include "MathExpression.h"

#include <QRegularExpression>

namespace engines::QuestionSolver {
namespace {

using namespace GiNaC;

QString plainText(const QString &question)
{
    // En dashes become hyphens so that "x – 3" parses as a subtraction, and simplified collapses
    // runs of whitespace into single spaces.
    QString t = MathReader::latexToPlain(question);
    t.replace(QStringLiteral("–"), QStringLiteral("-"));
    return t.simplified();
}

// The maths of "Solve 3x + 5 = 20 for x." is what remains after the command words.
QString stripPhrases(QString t, const QRegularExpression &lead)
{
    t.remove(lead);
    // Removes an optional ", for x" or "with respect to x" naming one letter, then an optional
    // final ".", "?", "= ?" or bare "=". For example, "Solve 3x + 5 = 20 for x." loses " for x."
    // and, once the lead is gone, leaves "3x + 5 = 20".
    static const QRegularExpression tail(
        QStringLiteral("\\s*(?:,?\\s*(?:for|with respect to|wrt)\\s+[a-z]\\b)?\\s*(?:\\.|\\?|=\\s*\\?|=)?\\s*$"),
        QRegularExpression::CaseInsensitiveOption);
    t.remove(tail);
    return t.trimmed();
}

std::optional<symbol> singleUnknown(const ex &e)
{
    const lst symbols = MathReader::freeSymbols(e);
    // Exactly one free symbol is required, so a constant expression or one in both x and y yields
    // nothing, and callers never have to choose the variable.
    if (symbols.nops() != 1)
        return std::nullopt;
    return ex_to<symbol>(symbols.op(0));
}

bool isPolynomialIn(const ex &e, const symbol &x)
{
    try {
        const ex expanded = expand(e);
        // The expression must be polynomial in x after expansion, and it may have at most one free
        // symbol. Any GiNaC exception counts as not polynomial.
        return expanded.is_polynomial(x) && MathReader::freeSymbols(expanded).nops() <= 1;
    } catch (const std::exception &) {
        return false;
    }
}

QString printAnswer(const ex &e)
{
    return MathReader::print(e);
}

QString solveArithmetic(const QString &text)
{
    static const QRegularExpression lead(QStringLiteral("^(?:what\\s+is|compute|calculate|evaluate|simplify|find(?:\\s+"
                                                        "the\\s+value\\s+of)?|work\\s+out)\\s*:?\\s*"),
                                         QRegularExpression::CaseInsensitiveOption);
    const QString expr = stripPhrases(text, lead);
    // Only digits, spaces, the characters ". , + - * / ^ ( ) %", "sqrt" and "Pi" may remain.
    // hasOperator then requires an actual operation, so a bare "42" is not treated as a question.
    static const QRegularExpression arithmetic(QStringLiteral("^(?:[\\d\\s.,+\\-*/^()%]|sqrt|Pi)+$"));
    static const QRegularExpression hasOperator(QStringLiteral("\\d\\s*[-+*/^]|sqrt|[-+*/^]\\s*\\("));
    if (!arithmetic.match(expr).hasMatch() || !hasOperator.match(expr).hasMatch())
        return {};
    if (expr.contains(',') || expr.contains('%'))
        return {}; // lists and percentages are word problems in disguise
    MathReader reader;
    const auto e = reader.parse(expr);
    // Any free symbol left after parsing means the text was not pure arithmetic.
    if (!e || MathReader::freeSymbols(*e).nops() != 0)
        return {};
    try {
        const ex value = e->eval();
        if (!is_a<numeric>(value) || !ex_to<numeric>(value).is_rational())
            return printAnswer(value); // √2, π: exact form
        return printAnswer(value);
    } catch (const std::exception &) {
        return {};
    }
}

QString solveEquation(const QString &text)
{
    static const QRegularExpression lead(
        QStringLiteral("^(?:solve|find\\s+[a-z]\\b\\s*(?:if|when|given)?|find\\s+the\\s+"
                       "(?:value|values|roots?|solutions?)\\s+of\\s+[a-z]\\s*(?:if|when|in)?|"
                       "find\\s+the\\s+(?:roots?|solutions?)\\s+of)\\s*:?\\s*(?:the\\s+equation\\s*)?"),
        QRegularExpression::CaseInsensitiveOption);
    const QString expr = stripPhrases(text, lead);
    // Exactly one "=" is needed so that the text splits into one left side and one right side.
    // section(…, 1) takes everything after it.
    if (expr.count('=') != 1)
        return {};
    static const QRegularExpression mathOnly(QStringLiteral("^[\\w\\s.+\\-*/^()=]+$"));
    if (!mathOnly.match(expr).hasMatch())
        return {};
    MathReader reader;
    const auto lhs = reader.parse(expr.section('=', 0, 0));
    const auto rhs = reader.parse(expr.section('=', 1));
    if (!lhs || !rhs)
        return {};
    try {
        // Moving everything to one side gives poly = 0. For "3x + 5 = 20", poly is 3x - 15.
        const ex poly = expand(*lhs - *rhs);
        const auto x = singleUnknown(poly);
        if (!x || !isPolynomialIn(poly, *x))
            return {};
        const int degree = poly.degree(*x);
        if (degree == 1) {
            // In the linear case the root is -c0/c1. With 3x - 15 that is 15/3 = 5, and normal
            // keeps rational results exact.
            const ex root = normal(-poly.coeff(*x, 0) / poly.coeff(*x, 1));
            return printAnswer(root);
        }
        if (degree == 2) {
            const ex a = poly.coeff(*x, 2), b = poly.coeff(*x, 1), c = poly.coeff(*x, 0);
            // Only a numeric discriminant is handled. For x² - 5x + 6 it is 25 - 24 = 1, so the
            // roots are (5-1)/2 = 2 and (5+1)/2 = 3, printed as "2, 3".
            const ex discriminant = expand(b * b - 4 * a * c);
            if (!is_a<numeric>(discriminant))
                return {};
            if (ex_to<numeric>(discriminant).is_negative())
                return {}; // complex roots: school questions usually want "no real roots"
            const ex r1 = normal((-b - sqrt(discriminant)) / (2 * a));
            const ex r2 = normal((-b + sqrt(discriminant)) / (2 * a));
            // A zero discriminant gives a double root, which is printed once.
            if (discriminant.is_zero())
                return printAnswer(r1);
            return printAnswer(r1) + QStringLiteral(", ") + printAnswer(r2);
        }
    } catch (const std::exception &) {}
    // Degrees other than 1 and 2, and caught exceptions, end here with an empty answer.
    return {};
}

// The expression after a leading command ("Differentiate …", "Expand …"); none when
// the text does not start with the command or the rest is not one expression.
std::optional<ex> expressionAfter(const QString &text, const QRegularExpression &lead)
{
    // The lead must match before anything is stripped, so a text without the command word is
    // rejected rather than parsed whole.
    if (!lead.match(text).hasMatch())
        return std::nullopt;
    MathReader reader;
    return reader.parse(stripPhrases(text, lead));
}

QString solveDerivative(const QString &text)
{
    // Accepts "find the derivative of", "differentiate" or "d/dx", each optionally followed by
    // "f(x) =" or "y =".
    static const QRegularExpression lead(QStringLiteral("^(?:find\\s+)?(?:the\\s+)?(?:derivative\\s+of|differentiate|d/"
                                                        "d([a-z]))\\s*:?\\s*(?:f\\([a-z]\\)\\s*=|y\\s*=)?\\s*"),
                                         QRegularExpression::CaseInsensitiveOption);
    const auto e = expressionAfter(text, lead);
    if (!e)
        return {};
    try {
        const auto x = singleUnknown(*e);
        if (!x || !isPolynomialIn(*e, *x))
            return {};
        // The expression is differentiated with respect to its single free symbol and then
        // expanded, so x³ + 2x gives 3x² + 2.
        return printAnswer(expand(e->diff(*x)));
    } catch (const std::exception &) {
        return {};
    }
}

QString solveExpansion(const QString &text)
{
    static const QRegularExpression lead(
        QStringLiteral("^(?:expand|multiply\\s+out|expand\\s+and\\s+simplify)\\s*:?\\s*"),
        QRegularExpression::CaseInsensitiveOption);
    const auto e = expressionAfter(text, lead);
    if (!e)
        return {};
    try {
        const lst symbols = MathReader::freeSymbols(*e);
        // One or two unknowns are allowed, and the expanded form must be polynomial in each of
        // them, so "(x + 2)(x - 3)" expands to x² - x - 6.
        if (symbols.nops() == 0 || symbols.nops() > 2)
            return {};
        for (const ex &s : symbols)
            if (!expand(*e).is_polynomial(s))
                return {};
        return printAnswer(expand(*e));
    } catch (const std::exception &) {
        return {};
    }
}

} // namespace

QString solve(const QString &questionText)
{
    const QString text = plainText(questionText);
    // Long texts are word problems; this solver only reads bare exercises.
    if (text.isEmpty() || text.size() > 160 || text.contains('\n'))
        return {};
    // All GiNaC work in the four solvers is serialised through the shared mutex from Engines.h,
    // and the lock is held across every attempt.
    std::lock_guard lock(ginacMutex());
    // The first non-empty answer wins, so this order decides which solver gets a text that more
    // than one of them could read.
    for (auto solver : {solveDerivative, solveExpansion, solveEquation, solveArithmetic}) {
        const QString answer = solver(text);
        if (!answer.isEmpty())
            return answer;
    }
    return {};
}

} // namespace engines::QuestionSolver
