#pragma once

#include <QString>
#include <QStringList>
#include <mutex>
#include <optional>

#include <ginac/ginac.h>

namespace engines {

// Bounds on maths read from outside text (answers, question texts, OCR output).
// Everything that recurses over such text or computes exactly checks them first:
// a longer or deeper text is not read as maths, nor is an expression whose exact
// value or expansion would be larger than these.
struct MathLimits {
    static constexpr qsizetype maxLength = 1000; // characters of one expression
    static constexpr int maxDepth = 40;          // nested brackets, braces, signs and powers
    static constexpr double maxBits = 8192;      // binary digits of an exact number
    static constexpr double maxTerms = 2000;     // terms of an expanded numerator or denominator
    static constexpr double maxDegree = 200;     // total degree of an expanded polynomial
};

// Deepest nesting of (), [] and {} in text; counting stops past limit.
int nestingDepth(const QString &text, int limit);

// GiNaC shares reference-counted constants between all expressions and is not
// thread-safe; every use of GiNaC in the engines holds this lock.
std::mutex &ginacMutex();

// Turns typed or LaTeX maths into GiNaC expressions. One reader shares its
// symbols, so the x of a reference answer and the x of a student's answer are
// the same symbol. Use under ginacMutex().
class MathReader {
public:
    MathReader();

    // LaTeX / Unicode / calculator notation to GiNaC's infix syntax, or empty
    // when the text is not maths ("\frac{1}{2}" -> "((1)/(2))", "2x²" -> "2*x^(2)").
    static QString toInfix(const QString &text);

    // LaTeX in running text to calculator notation with brackets that keep its
    // grouping ("$\\frac{64}{7}\\div\\frac{8}{3}$" -> "((64)/(7))/((8)/(3))"); words stay.
    static QString latexToPlain(const QString &text);

    // Whether GiNaC may read this infix text (toInfix's output): nesting within
    // maxDepth, and no power whose exact value or expansion passes the limits.
    static bool withinLimits(const QString &infix);

    std::optional<GiNaC::ex> parse(const QString &text);

    // Whether the two are the same value or the same expression (expanded and
    // normalised difference zero, or zero at several sample points).
    static bool equivalent(const GiNaC::ex &a, const GiNaC::ex &b);
    // Numeric value when the expression has no free symbols.
    static std::optional<double> numericValue(const GiNaC::ex &e);
    static GiNaC::lst freeSymbols(const GiNaC::ex &e);

    // GiNaC's output in the notation the grader reads back ("3*x^2+2").
    static QString print(const GiNaC::ex &e);

private:
    GiNaC::symtab m_symbols;
};

} // namespace engines
