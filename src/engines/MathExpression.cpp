/*
 * Turns typed or LaTeX maths answers into GiNaC expressions and decides whether two such
 * expressions are equal. In toInfix, text passes through replaceSimple and expandLatex (LaTeX to
 * bracketed infix), exactDecimals (decimals to exact fractions) and explicitMultiplication
 * (tokens, with implied products written out). CostEstimate then bounds the work before parse
 * hands the infix to GiNaC's parser. MathReader keeps one symbol table across parse calls, so a
 * name read in two answers is one GiNaC symbol. equivalent tries exact comparison, then a numeric
 * tolerance, then symbolic reduction, and last a set of sample points.
 */
#include "MathExpression.h"

#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <cmath>
#include <sstream>

namespace engines {

// Returns the same function-local mutex on every call; C++ initialises such a static only once,
// even when the first calls are concurrent.
std::mutex &ginacMutex()
{
    static std::mutex lock;
    return lock;
}

namespace {

// Words that explicitMultiplication keeps whole as function names; ln, arcsin, arccos and arctan
// are renamed into this set before the lookup.
const QSet<QString> &functionNames()
{
    static const QSet<QString> names{"sqrt", "sin",  "cos", "tan",  "exp",  "log", "asin",
                                     "acos", "atan", "abs", "sinh", "cosh", "tanh"};
    return names;
}

// Reads one LaTeX argument: {group} or a single character/command. Returns the
// raw text of the argument and advances i.
QString latexArgument(const QString &s, qsizetype &i)
{
    // Whitespace before an argument is skipped, so "\frac 1 2" reads 1 and then 2.
    while (i < s.size() && s.at(i).isSpace())
        ++i;
    if (i >= s.size())
        return {};
    // Braces are counted so that nested groups stay in one argument: for "{a{b}}" the depth
    // reaches zero only at the last brace, and "a{b}" is returned.
    if (s.at(i) == '{') {
        int depth = 0;
        const qsizetype start = i;
        for (; i < s.size(); ++i) {
            if (s.at(i) == '{')
                ++depth;
            else if (s.at(i) == '}' && --depth == 0) {
                ++i;
                // After ++i the index is one past the closing brace, so subtracting two drops both
                // braces: "{ab}" read from 0 gives i = 4 and mid(1, 2) = "ab".
                return s.mid(start + 1, i - start - 2);
            }
        }
        // An unclosed group takes the rest of the string as its argument.
        return s.mid(start + 1);
    }
    // A command argument is its backslash plus its letters, such as "\pi", and later passes
    // rewrite it.
    if (s.at(i) == '\\') {
        const qsizetype start = i++;
        while (i < s.size() && s.at(i).isLetter())
            ++i;
        return s.mid(start, i - start);
    }
    // Otherwise the argument is one character, as in "\frac12".
    return QString(s.at(i++));
}

// LaTeX constructs with arguments, rewritten recursively into bracketed infix.
QString expandLatex(const QString &s)
{
    // Builds the output left to right and expands arguments recursively, one level per nested
    // group, which is why callers limit nesting first.
    QString out;
    qsizetype i = 0;
    while (i < s.size()) {
        const QChar c = s.at(i);
        if (c != '\\') {
            out += c;
            ++i;
            continue;
        }
        qsizetype j = i + 1;
        while (j < s.size() && s.at(j).isLetter())
            ++j;
        // The run of letters after the backslash; for "\," it is empty.
        const QString name = s.mid(i + 1, j - i - 1);
        if (name == QStringLiteral("frac") || name == QStringLiteral("dfrac") || name == QStringLiteral("tfrac")) {
            i = j;
            const QString top = expandLatex(latexArgument(s, i));
            const QString bottom = expandLatex(latexArgument(s, i));
            // A whole number right before a fraction of whole numbers is a mixed number:
            // 2\frac{1}{2} = 5/2.
            static const QRegularExpression wholeBefore(QStringLiteral("(?:^|[^\\w.)^_])(\\d+)\\s*$"));
            static const QRegularExpression integer(QStringLiteral("^\\s*\\d+\\s*$"));
            // For "2\frac{1}{2}" out is "2", and the result is "(2+(1)/(2))", that is five halves;
            // a preceding letter, dot, ')', '^' or '_' blocks the match, so in "x^2\frac{1}{2}"
            // the 2 stays an exponent.
            const auto whole = wholeBefore.match(out);
            if (whole.hasMatch() && integer.match(top).hasMatch() && integer.match(bottom).hasMatch()) {
                out = out.left(whole.capturedStart(1)) + QStringLiteral("(") + whole.captured(1) +
                    QStringLiteral("+(") + top + QStringLiteral(")/(") + bottom + QStringLiteral("))");
            } else {
                // Both parts are bracketed so that the grouping survives: "\frac{a+b}{c}" gives
                // "((a+b)/(c))".
                out += QStringLiteral("((") + top + QStringLiteral(")/(") + bottom + QStringLiteral("))");
            }
            continue;
        }
        if (name == QStringLiteral("sqrt")) {
            i = j;
            while (i < s.size() && s.at(i).isSpace())
                ++i;
            QString index;
            // An optional root index in square brackets: "\sqrt[3]{8}" gives "((8)^(1/(3)))".
            if (i < s.size() && s.at(i) == '[') {
                const qsizetype close = s.indexOf(']', i);
                // Without a closing ']' the whole expansion is empty, and parse then refuses the
                // empty infix.
                if (close < 0)
                    return {};
                index = s.mid(i + 1, close - i - 1);
                i = close + 1;
            }
            const QString radicand = expandLatex(latexArgument(s, i));
            if (index.isEmpty())
                out += QStringLiteral("sqrt(") + radicand + QStringLiteral(")");
            else
                out += QStringLiteral("((") + radicand + QStringLiteral(")^(1/(") + expandLatex(index) +
                    QStringLiteral(")))");
            continue;
        }
        if (name == QStringLiteral("text") || name == QStringLiteral("textbf") || name == QStringLiteral("mathrm") ||
            name == QStringLiteral("mbox") || name == QStringLiteral("textnormal") ||
            name == QStringLiteral("mathbf") || name == QStringLiteral("boxed") ||
            name == QStringLiteral("operatorname")) {
            // Text-style wrappers keep only their argument, padded with spaces: "5\text{cm}" gives
            // "5 cm ".
            i = j;
            out += QStringLiteral(" ") + expandLatex(latexArgument(s, i)) + QStringLiteral(" ");
            continue;
        }
        // Any other command, such as "\alpha", is copied unchanged; the backslash check in toInfix
        // then refuses it.
        out += s.mid(i, j - i);
        if (j == i + 1 && j < s.size()) { // "\," "\!" "\{" ...
            out += s.at(j);
            ++j;
        }
        i = j;
    }
    return out;
}

QString replaceSimple(QString s)
{
    // The pairs are applied in table order, so a longer form comes before any shorter form it
    // contains: "\bigl" before "\big", "^\circ" before "\circ" and "\$" before "$". Pi and the
    // functions are padded with spaces: "2\pi\,x" loses "\," first and becomes "2 Pi x", not the
    // word "Pix".
    static const QList<std::pair<QString, QString>> table{
        {"\\left", ""},
        {"\\right", ""},
        {"\\bigl", ""},
        {"\\bigr", ""},
        {"\\big", ""},
        {"\\Big", ""},
        {"\\displaystyle", ""},
        {"\\!", ""},
        {"\\,", ""},
        {"\\;", ""},
        {"\\:", ""},
        {"\\ ", " "},
        {"{,}", ""},
        {"\\cdot", "*"},
        {"\\times", "*"},
        {"\\div", "/"},
        {"\\pi", " Pi "},
        {"^\\circ", ""},
        {"^{\\circ}", ""},
        {"\\circ", ""},
        {"\\degree", ""},
        {"°", ""},
        {"\\$", ""},
        {"$", ""},
        {"\\{", "("},
        {"\\}", ")"},
        {"\\lbrace", "("},
        {"\\rbrace", ")"},
        {"\\sin", " sin "},
        {"\\cos", " cos "},
        {"\\tan", " tan "},
        {"\\ln", " log "},
        {"\\log", " log "},
        {"\\exp", " exp "},
        {"\\quad", " "},
        {"²", "^2"},
        {"³", "^3"},
        {"¹", "^1"},
        {"⁴", "^4"},
        {"√", "sqrt"},
        {"π", " Pi "},
        {"×", "*"},
        {"·", "*"},
        {"÷", "/"},
        {"−", "-"},
        {"–", "-"},
        {"\\dfrac", "\\frac"},
        {"⋅", "*"},
        {"∗", "*"},
    };
    for (const auto &[from, to] : table)
        s.replace(from, to);
    return s;
}

// "0.25" -> "(25/100)", so decimals compare exactly with fractions.
QString exactDecimals(const QString &s)
{
    // The lookarounds skip decimals that touch letters or further dots: "1.2.3" and "x1.5" are
    // left as they are.
    static const QRegularExpression decimal(QStringLiteral("(?<![\\w.])(\\d*)\\.(\\d+)(?![\\w.])"));
    QString out;
    qsizetype last = 0;
    auto it = decimal.globalMatch(s);
    while (it.hasNext()) {
        const auto m = it.next();
        out += s.mid(last, m.capturedStart() - last);
        const QString whole = m.captured(1).isEmpty() ? QStringLiteral("0") : m.captured(1);
        const QString frac = m.captured(2);
        // The denominator is 1 followed by one zero per decimal place: "1.25" gives "(125/100)"
        // and ".5" gives "(05/10)".
        out +=
            QStringLiteral("(") + whole + frac + QStringLiteral("/1") + QString(frac.size(), '0') + QStringLiteral(")");
        last = m.capturedEnd();
    }
    out += s.mid(last);
    return out;
}

// Splits identifiers into functions and single-letter symbols and inserts the
// multiplications that school notation leaves out ("2x(x+1)" -> "2*x*(x+1)").
QString explicitMultiplication(const QString &s, bool &ok)
{
    // Works in two passes. The first splits the text into tokens and rejects anything that is not
    // a number, a short word, a bracket or an operator. The second joins the tokens and writes '*'
    // where one value meets another.
    enum Kind { Number, Name, Function, Open, Close, Op, Caret };
    struct Token {
        Kind kind;
        QString text;
    };
    QList<Token> tokens;
    qsizetype i = 0;
    ok = true;
    while (i < s.size()) {
        const QChar c = s.at(i);
        if (c.isSpace()) {
            ++i;
            continue;
        }
        if (c.isDigit()) {
            qsizetype j = i;
            while (j < s.size() && s.at(j).isDigit())
                ++j;
            tokens.append({Number, s.mid(i, j - i)});
            i = j;
            continue;
        }
        // Only ASCII letters form words; any other letter falls through to the final reject.
        if (c.isLetter() && c.unicode() < 128) {
            qsizetype j = i;
            while (j < s.size() && s.at(j).isLetter() && s.at(j).unicode() < 128)
                ++j;
            QString word = s.mid(i, j - i);
            i = j;
            if (word == QStringLiteral("Pi") || word == QStringLiteral("pi")) {
                tokens.append({Name, QStringLiteral("Pi")});
                continue;
            }
            if (word == QStringLiteral("ln"))
                word = QStringLiteral("log");
            if (word == QStringLiteral("arcsin") || word == QStringLiteral("arccos") ||
                word == QStringLiteral("arctan"))
                word = QStringLiteral("a") + word.mid(3);
            // The whole run must match a name: "sinx" has four letters and is not in the set, so
            // it is refused below, while "xy" becomes the symbols x and y.
            if (functionNames().contains(word)) {
                tokens.append({Function, word});
                continue;
            }
            // Words longer than a few letters are text, not maths.
            if (word.size() > 3) {
                ok = false;
                return {};
            }
            // The imaginary unit is written i in school answers ("3 - 2i").
            for (QChar letter : word)
                tokens.append({Name, letter == 'i' ? QStringLiteral("I") : QString(letter)});
            continue;
        }
        // Square brackets are read as round ones, so "[x+1]" groups like "(x+1)".
        if (c == '(' || c == '[') {
            tokens.append({Open, QStringLiteral("(")});
            ++i;
            continue;
        }
        if (c == ')' || c == ']') {
            tokens.append({Close, QStringLiteral(")")});
            ++i;
            continue;
        }
        if (c == '^') {
            tokens.append({Caret, QStringLiteral("^")});
            ++i;
            continue;
        }
        if (QStringLiteral("+-*/").contains(c)) {
            tokens.append({Op, QString(c)});
            ++i;
            continue;
        }
        if (c == '!') {
            // factorial: GiNaC's parser knows factorial(n)
            ok = false;
            return {};
        }
        // A '.' that exactDecimals did not rewrite ends up here and is refused, as are '=', ','
        // and '<'.
        ok = false;
        return {};
    }
    QString out;
    // For "2x(x+1)", '*' goes before x and before '('; "(x+1)(x-1)" gets '*' between ')' and '('.
    for (qsizetype t = 0; t < tokens.size(); ++t) {
        const Token &tok = tokens[t];
        if (t > 0) {
            const Token &prev = tokens[t - 1];
            const bool prevEndsValue = prev.kind == Number || prev.kind == Name || prev.kind == Close;
            const bool startsValue = tok.kind == Number || tok.kind == Name || tok.kind == Open || tok.kind == Function;
            if (prevEndsValue && startsValue) {
                // "2 3", "(x+1)2" and "x2" are not school notation for products.
                if (tok.kind == Number) {
                    ok = false;
                    return {};
                }
                out += '*';
            }
        }
        out += tok.text;
        // A function name needs a bracket: "sqrt2" -> "sqrt(2)".
        if (tok.kind == Function && (t + 1 >= tokens.size() || tokens[t + 1].kind != Open)) {
            if (t + 1 >= tokens.size()) {
                ok = false;
                return {};
            }
            out += '(' + tokens[t + 1].text + ')';
            ++t;
        }
    }
    return out;
}

// Floating-point evaluation through GiNaC's evalf; numericValue uses it.
GiNaC::ex evaluateNumerically(const GiNaC::ex &e)
{
    return GiNaC::evalf(e);
}

// Upper bounds on what GiNaC makes of an infix expression: GiNaC computes numeric
// powers exactly as it reads them ("9^(9^9)" has 370 million digits) and expand()
// and normal() multiply out powers of sums, so both are bounded before GiNaC sees
// the text. Sums and quotients are counted as normal() combines them, over a common
// denominator.
class CostEstimate {
public:
    // Keeps a reference to the text, so the string must outlive the estimate.
    explicit CostEstimate(const QString &infix) : s(infix) {}

    // Parses the whole text from sum. It refuses when the grammar fails, when characters remain
    // after the parse (for example "x)"), or when the total exceeds the limits.
    bool acceptable()
    {
        const std::optional<Cost> cost = sum();
        return cost && i == s.size() && cost->fits();
    }

private:
    struct Cost {
        double bits = 0;      // binary digits of the exact numbers in it
        double numerator = 1; // terms once expanded
        double denominator = 1;
        double degree = 0;
        bool constant = true;
        double value = 0; // when constant and real
        bool fits() const
        {
            return bits <= MathLimits::maxBits && numerator <= MathLimits::maxTerms &&
                denominator <= MathLimits::maxTerms && degree <= MathLimits::maxDegree;
        }
    };

    // A bracket costs two levels (a sum and a factor), a sign or a power one.
    static constexpr int maxDepth = 2 * MathLimits::maxDepth + 2;
    const QString &s;
    // Read position in s; each parse step moves it forward past what it reads.
    qsizetype i = 0;
    int depth = 0;

    // Raises depth on entry and lowers it on every return path, so the early nullopt returns keep
    // the count balanced.
    struct Deeper {
        int &depth;
        explicit Deeper(int &d) : depth(++d) {}
        ~Deeper() { --depth; }
    };

    // At the end it returns a null QChar, which matches no operator, digit or letter, so every
    // loop stops.
    QChar peek() const { return i < s.size() ? s.at(i) : QChar(); }

    // Combines a/b + c/d as (ad + cb)/bd, the way normal() puts a sum over a common denominator.
    std::optional<Cost> sum()
    {
        Deeper guard(depth);
        if (depth > maxDepth)
            return std::nullopt;
        std::optional<Cost> left = product();
        while (left && (peek() == '+' || peek() == '-')) {
            const bool minus = s.at(i++) == '-';
            const std::optional<Cost> right = product();
            if (!right)
                return std::nullopt;
            Cost c;
            // Adding two numbers can need one more bit for the carry.
            c.bits = left->bits + right->bits + 1;
            // For x/(x+1) + 1/x the left side has 1 numerator and 2 denominator terms and the
            // right side 1 and 1, so the sum has 1*1 + 1*2 = 3 numerator terms over 2.
            c.numerator = left->numerator * right->denominator + right->numerator * left->denominator;
            c.denominator = left->denominator * right->denominator;
            // Cross-multiplying by a denominator adds degrees, while a sum of polynomials keeps
            // the higher degree.
            c.degree = left->denominator == 1 && right->denominator == 1 ? std::max(left->degree, right->degree)
                                                                         : left->degree + right->degree;
            c.constant = left->constant && right->constant;
            c.value = minus ? left->value - right->value : left->value + right->value;
            if (!c.fits())
                return std::nullopt;
            left = c;
        }
        return left;
    }

    // Has no depth guard of its own; its recursion always passes through signedPower or sum, which
    // count. Multiplying out multiplies term counts: (x+1)*(x+2) has 2*2 = 4 terms and degree 2.
    // Dividing swaps the right side's numerator and denominator.
    std::optional<Cost> product()
    {
        std::optional<Cost> left = signedPower();
        while (left && (peek() == '*' || peek() == '/')) {
            const bool divide = s.at(i++) == '/';
            const std::optional<Cost> right = signedPower();
            if (!right)
                return std::nullopt;
            Cost c;
            c.bits = left->bits + right->bits;
            c.numerator = left->numerator * (divide ? right->denominator : right->numerator);
            c.denominator = left->denominator * (divide ? right->numerator : right->denominator);
            c.degree = left->degree + right->degree;
            c.constant = left->constant && right->constant;
            c.value = divide ? left->value / right->value : left->value * right->value;
            if (!c.fits())
                return std::nullopt;
            left = c;
        }
        return left;
    }

    // Reads the exponent as another signedPower, so "2^3^2" is 2^(3^2). A unary sign only flips
    // the value.
    std::optional<Cost> signedPower()
    {
        Deeper guard(depth);
        if (depth > maxDepth)
            return std::nullopt;
        if (peek() == '-' || peek() == '+') {
            const bool minus = s.at(i++) == '-';
            std::optional<Cost> operand = signedPower();
            if (operand && minus)
                operand->value = -operand->value;
            return operand;
        }
        std::optional<Cost> base = primary();
        if (!base || peek() != '^')
            return base;
        ++i;
        const std::optional<Cost> exponent = signedPower();
        if (!exponent)
            return std::nullopt;
        Cost c;
        if (!exponent->constant) {
            // x^y stays a power; only sample points give it values.
            c.bits = base->bits + exponent->bits;
            c.degree = base->degree + exponent->degree + 1;
            c.constant = false;
            return c.fits() ? std::optional<Cost>(c) : std::nullopt;
        }
        // An exponent whose value is not finite is refused; this covers I, whose value is NaN, and
        // an overflowing power.
        const double k = std::abs(exponent->value);
        if (!std::isfinite(k))
            return std::nullopt;
        // For "9^(9^9)" the inner power costs 3.33*9 + 3.33 = 33.3 bits and has the value
        // 387420489. The outer power then costs about 3.33 * 387420489, roughly 1.29e9 bits,
        // before fits() compares it with MathLimits::maxBits.
        c.bits = std::max(1.0, base->bits) * std::max(1.0, k) + exponent->bits;
        c.degree = base->degree * std::max(1.0, k);
        c.constant = base->constant;
        c.value = std::pow(base->value, exponent->value);
        if (k == std::floor(k)) {
            // A sum of t terms to the power k has at most C(k + t - 1, t - 1) terms.
            const auto expanded = [k](double t) {
                return t <= 1 ? 1.0 : std::exp(std::lgamma(k + t) - std::lgamma(k + 1) - std::lgamma(t));
            };
            // A negative exponent moves the expanded terms into the denominator: (x+1)^(-2) has 3
            // denominator terms. For a non-integer exponent both counts stay at 1.
            const bool negative = exponent->value < 0;
            c.numerator = expanded(negative ? base->denominator : base->numerator);
            c.denominator = expanded(negative ? base->numerator : base->denominator);
        }
        return c.fits() ? std::optional<Cost>(c) : std::nullopt;
    }

    // Returns nullopt for anything else, such as an operator at the start or end of a group.
    std::optional<Cost> primary()
    {
        const QChar c = peek();
        if (c == '(') {
            ++i;
            std::optional<Cost> inner = sum();
            if (peek() != ')')
                return std::nullopt;
            ++i;
            return inner;
        }
        if (c.isDigit()) {
            const qsizetype start = i;
            while (i < s.size() && s.at(i).isDigit())
                ++i;
            Cost cost;
            // 3.33 is close to log2 of 10, so "1000" counts about 13.3 bits.
            cost.bits = double(i - start) * 3.33;
            cost.value = QStringView(s).mid(start, i - start).toDouble();
            return cost;
        }
        if (c.isLetter()) {
            const qsizetype start = i;
            while (i < s.size() && s.at(i).isLetter())
                ++i;
            const QString name = s.mid(start, i - start);
            // A name counts as a function only when '(' follows it directly, which is how
            // explicitMultiplication writes every function.
            if (peek() == '(') {
                // A function of its argument: a new atom.
                ++i;
                const std::optional<Cost> argument = sum();
                if (!argument || peek() != ')')
                    return std::nullopt;
                ++i;
                Cost cost;
                cost.bits = argument->bits;
                cost.constant = argument->constant;
                // A function of a non-constant argument becomes one new degree-one atom with a
                // single term.
                cost.degree = argument->constant ? 0 : 1;
                cost.value = functionValue(name, argument->value);
                return cost;
            }
            Cost cost;
            cost.bits = 2;
            if (name == QLatin1String("Pi")) {
                cost.value = M_PI;
            } else if (name == QLatin1String("I")) {
                cost.value = std::nan("");
            } else {
                cost.constant = false;
                cost.degree = 1;
            }
            return cost;
        }
        return std::nullopt;
    }

    // Gives a rough value only so that a constant exponent can be sized; sqrt or log of a negative
    // number gives NaN, and the exponent check then refuses it.
    static double functionValue(const QString &name, double x)
    {
        if (name == QLatin1String("sqrt"))
            return std::sqrt(x);
        if (name == QLatin1String("exp"))
            return std::exp(x);
        if (name == QLatin1String("log"))
            return std::log(x);
        if (name == QLatin1String("abs"))
            return std::abs(x);
        // Trigonometric values are at most a few units; what matters is that they are finite.
        return std::isfinite(x) ? 1.0 : x;
    }
};

} // namespace

// Treats '(', '[' and '{' alike and returns as soon as the depth passes the limit. A stray closer
// never takes the count below zero, so ")((" gives 2.
int nestingDepth(const QString &text, int limit)
{
    int depth = 0;
    int deepest = 0;
    for (const QChar c : text) {
        if (c == '(' || c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
            if (deepest > limit)
                return deepest;
        } else if (c == ')' || c == ']' || c == '}') {
            depth = std::max(0, depth - 1);
        }
    }
    return deepest;
}

bool MathReader::withinLimits(const QString &infix)
{
    // toInfix caps the raw text at maxLength, and rewriting makes it longer (a decimal becomes a
    // bracketed fraction, products gain '*'), so the infix is allowed four times that.
    return infix.size() <= 4 * MathLimits::maxLength && CostEstimate(infix).acceptable();
}

MathReader::MathReader()
{
    m_symbols["Pi"] = GiNaC::Pi;
    m_symbols["I"] = GiNaC::I;
}

// Reuses the LaTeX rewriting to produce readable plain text rather than parser input.
QString MathReader::latexToPlain(const QString &text)
{
    // expandLatex recurses once per nested group.
    if (nestingDepth(text, MathLimits::maxDepth) > MathLimits::maxDepth)
        return text.simplified();
    QString s = text;
    // The display delimiters go first; otherwise expandLatex would copy them through as
    // one-character escapes.
    for (const char *delimiter : {"\\[", "\\]", "\\(", "\\)"})
        s.replace(QString::fromLatin1(delimiter), QStringLiteral(" "));
    // The first pass removes sizing and spacing commands such as \left and \, so that
    // latexArgument does not take them as a fraction's arguments.
    s = replaceSimple(expandLatex(replaceSimple(s)));
    // Remaining groups, such as exponents, become brackets: "x^{2}" gives "x^(2)".
    s.replace('{', '(');
    s.replace('}', ')');
    return s.simplified();
}

QString MathReader::toInfix(const QString &text)
{
    QString s = text.trimmed();
    // Over-long or too deeply nested text is refused before any recursion starts.
    if (s.isEmpty() || s.size() > MathLimits::maxLength || nestingDepth(s, MathLimits::maxDepth) > MathLimits::maxDepth)
        return {};
    s = replaceSimple(s);
    s = expandLatex(s);
    s = replaceSimple(s);
    s.replace('{', '(');
    s.replace('}', ')');
    if (s.contains('\\'))
        return {}; // a LaTeX command we do not model
    s = exactDecimals(s);
    // "sin^2 x" is school notation for (sin x)^2.
    static const QRegularExpression poweredFunction(
        QStringLiteral("\\b(sin|cos|tan)\\s*\\^\\s*\\(?\\s*(\\d)\\s*\\)?\\s*([A-Za-z0-9]+|\\([^()]*\\))"));
    // "sin^2 x" gives "(sin(x))^2", and " sin ^(2)(x)" (from "\sin^{2}(x)") gives "(sin((x)))^2".
    // Only single-digit powers match.
    s.replace(poweredFunction, QStringLiteral("(\\1(\\3))^\\2"));
    bool ok = false;
    const QString infix = explicitMultiplication(s, ok);
    return ok ? infix : QString();
}

std::optional<GiNaC::ex> MathReader::parse(const QString &text)
{
    const QString infix = toInfix(text);
    if (infix.isEmpty() || !withinLimits(infix))
        return std::nullopt;
    try {
        GiNaC::parser reader(m_symbols);
        GiNaC::ex e = reader(infix.toStdString());
        // GiNaC symbols created separately are different objects even with the same name. Keeping
        // the table makes the x of a reference and the x of an answer one symbol, so that a - b
        // can cancel.
        m_symbols = reader.get_syms();
        // Reject things the parser accepts but that are not maths answers (lists, relations).
        if (GiNaC::is_a<GiNaC::lst>(e) || GiNaC::is_a<GiNaC::relational>(e))
            return std::nullopt;
        return e;
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

GiNaC::lst MathReader::freeSymbols(const GiNaC::ex &e)
{
    GiNaC::lst found;
    for (GiNaC::const_preorder_iterator it = e.preorder_begin(); it != e.preorder_end(); ++it)
        if (GiNaC::is_a<GiNaC::symbol>(*it) && !found.has(*it))
            found.append(*it);
    return found;
}

// Returns nullopt when symbols remain, when the value is complex, or when it overflows a double.
std::optional<double> MathReader::numericValue(const GiNaC::ex &e)
{
    try {
        const GiNaC::ex v = evaluateNumerically(e);
        if (!GiNaC::is_a<GiNaC::numeric>(v))
            return std::nullopt;
        const GiNaC::numeric n = GiNaC::ex_to<GiNaC::numeric>(v);
        if (!n.is_real())
            return std::nullopt;
        // Past double's range a value is no use to a tolerance: exact comparison only.
        const double value = n.to_double();
        if (!std::isfinite(value))
            return std::nullopt;
        return value;
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

// Tries the checks from strictest to loosest and catches any GiNaC exception as "not equal".
bool MathReader::equivalent(const GiNaC::ex &a, const GiNaC::ex &b)
{
    try {
        const GiNaC::ex difference = a - b;
        // Exact numbers compare exactly: 12.000000001 is not 12.
        if (GiNaC::is_a<GiNaC::numeric>(a) && GiNaC::is_a<GiNaC::numeric>(b) &&
            GiNaC::ex_to<GiNaC::numeric>(a).is_rational() && GiNaC::ex_to<GiNaC::numeric>(b).is_rational())
            return GiNaC::ex_to<GiNaC::numeric>(a) == GiNaC::ex_to<GiNaC::numeric>(b);
        const auto av = numericValue(a);
        const auto bv = numericValue(b);
        if (av && bv)
            return std::abs(*av - *bv) <= 1e-9 * std::max(1.0, std::abs(*bv));
        // Complex numbers: compare real and imaginary parts.
        if (freeSymbols(a).nops() == 0 && freeSymbols(b).nops() == 0) {
            // Only the modulus of the difference is checked, on an absolute scale: 1+2I against
            // 1+2.0000000001I differs by 1e-10 and counts as equal.
            const GiNaC::ex d = GiNaC::evalf(difference);
            if (GiNaC::is_a<GiNaC::numeric>(d))
                return GiNaC::abs(GiNaC::ex_to<GiNaC::numeric>(d)).to_double() <= 1e-9;
            return false;
        }
        // Expanding and then normalising brings identities such as (x+1)^2 - (x^2+2x+1) to zero.
        const GiNaC::ex reduced = GiNaC::normal(GiNaC::expand(difference));
        if (reduced.is_zero())
            return true;
        // A rational function GiNaC could not bring to zero is not zero; sample points
        // are only for identities it does not simplify (trigonometry, radicals), so a
        // polynomial built to vanish at the points cannot pass.
        if (reduced.info(GiNaC::info_flags::rational_function))
            return false;
        // Negative points too, so sqrt(x^2) is not x; complex values compare by modulus.
        const GiNaC::lst symbols = freeSymbols(difference);
        // Symbol k takes column k % 3, raised by 0.1 for each full group of three symbols, so a
        // fourth symbol takes 0.4711 at the first point.
        const double samples[][3] = {{0.3711, 1.2913, 2.0517},   {1.7303, 0.6127, 3.1021},
                                     {2.2279, 2.9411, 0.4483},   {-0.8123, 1.4417, -2.3719},
                                     {-1.9037, -0.5531, 1.1173}, {3.4487, -1.2269, -0.6911}};
        int compared = 0;
        for (const auto &sample : samples) {
            GiNaC::exmap values;
            for (size_t k = 0; k < symbols.nops(); ++k)
                values[symbols.op(k)] = sample[k % 3] + 0.1 * double(k / 3);
            GiNaC::ex dv, bv;
            try {
                dv = GiNaC::evalf(difference.subs(values));
                bv = GiNaC::evalf(b.subs(values));
            } catch (const std::exception &) {
                continue; // a pole of both sides
            }
            // A value that does not reduce to a number even after substitution ends the check as
            // not equal.
            if (!GiNaC::is_a<GiNaC::numeric>(dv) || !GiNaC::is_a<GiNaC::numeric>(bv))
                return false;
            const double d = GiNaC::abs(GiNaC::ex_to<GiNaC::numeric>(dv)).to_double();
            const double scale = GiNaC::abs(GiNaC::ex_to<GiNaC::numeric>(bv)).to_double();
            if (!std::isfinite(d) || !std::isfinite(scale) || d > 1e-9 * std::max(1.0, scale))
                return false;
            ++compared;
        }
        // At least three of the six points must evaluate, so an expression that throws at most
        // points is not accepted.
        return compared >= 3;
    } catch (const std::exception &) {
        return false;
    }
}

// Writes GiNaC's own output syntax and lower-cases Pi for readers, so "2*Pi*x" prints as "2*pi*x".
QString MathReader::print(const GiNaC::ex &e)
{
    std::ostringstream out;
    out << e;
    QString text = QString::fromStdString(out.str());
    text.replace(QStringLiteral("Pi"), QStringLiteral("pi"));
    return text;
}

} // namespace engines
