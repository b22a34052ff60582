/*
 * Converts text that carries LaTeX into readable Unicode plain text. readableMath first separates
 * prose from maths by finding $…$ and $$…$$ pairs; stripMathDelimiters removes the delimiters and
 * records where each maths span lands in its output. LatexReader then converts each maths span,
 * and any prose that contains a backslash. LatexReader is a recursive-descent reader in which
 * readItem dispatches to commands, groups and scripts, and a shared depth counter bounds the
 * recursion. A final pass tidies the spaces in each line while keeping line breaks, and
 * printableMath turns dot operators into ×.
 */
#include "Engines.h"

#include <QHash>
#include <QRegularExpression>

namespace engines {
namespace {

const QHash<QString, QString> &symbolCommands()
{
    // Maps a command name, without its backslash, to its Unicode form. readCommand's fallback also
    // looks up one-character escapes here, so "\|" gives "‖" and "\{" gives "{".
    static const QHash<QString, QString> table{
        {"cdot", "·"},       {"times", "×"},      {"div", "÷"},      {"pm", "±"},        {"mp", "∓"},
        {"le", "≤"},         {"leq", "≤"},        {"leqslant", "≤"}, {"ge", "≥"},        {"geq", "≥"},
        {"geqslant", "≥"},   {"ne", "≠"},         {"neq", "≠"},      {"approx", "≈"},    {"sim", "~"},
        {"equiv", "≡"},      {"cong", "≅"},       {"infty", "∞"},    {"angle", "∠"},     {"measuredangle", "∠"},
        {"triangle", "△"},   {"degree", "°"},     {"ldots", "…"},    {"dots", "…"},      {"cdots", "⋯"},
        {"dotsb", "…"},      {"dotsc", "…"},      {"vdots", "⋮"},    {"to", "→"},        {"rightarrow", "→"},
        {"Rightarrow", "⇒"}, {"leftarrow", "←"},  {"iff", "⇔"},      {"implies", "⇒"},   {"in", "∈"},
        {"notin", "∉"},      {"cup", "∪"},        {"cap", "∩"},      {"subset", "⊂"},    {"subseteq", "⊆"},
        {"emptyset", "∅"},   {"varnothing", "∅"}, {"parallel", "∥"}, {"perp", "⊥"},      {"circ", "∘"},
        {"star", "⋆"},       {"ast", "*"},        {"prime", "′"},    {"lfloor", "⌊"},    {"rfloor", "⌋"},
        {"lceil", "⌈"},      {"rceil", "⌉"},      {"langle", "⟨"},   {"rangle", "⟩"},    {"mid", "|"},
        {"vert", "|"},       {"lvert", "|"},      {"rvert", "|"},    {"Vert", "‖"},      {"|", "‖"},
        {"{", "{"},          {"}", "}"},          {"$", "$"},        {"%", "%"},         {"&", "&"},
        {"#", "#"},          {"_", "_"},          {"cdotp", "·"},    {"colon", ":"},     {"alpha", "α"},
        {"beta", "β"},       {"gamma", "γ"},      {"delta", "δ"},    {"epsilon", "ε"},   {"varepsilon", "ε"},
        {"zeta", "ζ"},       {"eta", "η"},        {"theta", "θ"},    {"vartheta", "θ"},  {"iota", "ι"},
        {"kappa", "κ"},      {"lambda", "λ"},     {"mu", "μ"},       {"nu", "ν"},        {"xi", "ξ"},
        {"pi", "π"},         {"rho", "ρ"},        {"sigma", "σ"},    {"tau", "τ"},       {"upsilon", "υ"},
        {"phi", "φ"},        {"varphi", "φ"},     {"chi", "χ"},      {"psi", "ψ"},       {"omega", "ω"},
        {"Gamma", "Γ"},      {"Delta", "Δ"},      {"Theta", "Θ"},    {"Lambda", "Λ"},    {"Xi", "Ξ"},
        {"Pi", "Π"},         {"Sigma", "Σ"},      {"Phi", "Φ"},      {"Psi", "Ψ"},       {"Omega", "Ω"},
        {"sum", "Σ"},        {"prod", "Π"},       {"int", "∫"},      {"partial", "∂"},   {"nabla", "∇"},
        {"forall", "∀"},     {"exists", "∃"},     {"neg", "¬"},      {"land", "∧"},      {"lor", "∨"},
        {"wedge", "∧"},      {"vee", "∨"},        {"oplus", "⊕"},    {"otimes", "⊗"},    {"bullet", "•"},
        {"ell", "ℓ"},        {"hbar", "ℏ"},       {"square", "□"},   {"checkmark", "✓"}, {"bmod", " mod "},
        {"mod", " mod "},
    };
    return table;
}

const QSet<QString> &functionCommands()
{
    // These names print as words, and readCommand decides whether a space follows them.
    static const QSet<QString> names{"sin",  "cos",  "tan", "cot", "sec", "csc", "arcsin", "arccos", "arctan", "sinh",
                                     "cosh", "tanh", "log", "ln",  "lg",  "exp", "lim",    "max",    "min",    "gcd",
                                     "lcm",  "det",  "deg", "dim", "arg", "sup", "inf",    "Pr",     "ker",    "hom"};
    return names;
}

const QSet<QString> &binaryOperators()
{
    // These are keys of symbolCommands that readCommand pads with a space on each side.
    static const QSet<QString> names{"cdot",       "times",      "div",     "pm",   "mp",       "le",
                                     "leq",        "leqslant",   "ge",      "geq",  "geqslant", "ne",
                                     "neq",        "approx",     "equiv",   "cong", "sim",      "to",
                                     "rightarrow", "Rightarrow", "implies", "iff",  "in",       "notin"};
    return names;
}

// Commands whose argument is shown as it is ("\text{cm}" -> "cm").
const QSet<QString> &wrapperCommands()
{
    static const QSet<QString> names{
        "text",   "textbf",       "textit",    "textrm",    "textsf",       "texttt", "mathrm", "mathbf", "mathit",
        "mathsf", "mathtt",       "mathcal",   "mathfrak",  "operatorname", "emph",   "mbox",   "hbox",   "boldsymbol",
        "bm",     "displaystyle", "textstyle", "underline", "boxed",        "fbox",   "pmb",    "textup", "textnormal"};
    return names;
}

// Commands that only size or space things.
const QSet<QString> &droppedCommands()
{
    // label and the phantom commands are listed here, but their argument is consumed separately in
    // readCommand.
    static const QSet<QString> names{
        "left",      "right",       "big",      "Big",   "bigg",  "Bigg",   "bigl",       "bigr",     "Bigl",
        "Bigr",      "biggl",       "biggr",    "Biggl", "Biggr", "middle", "limits",     "nolimits", "displaystyle",
        "textstyle", "scriptstyle", "nonumber", "notag", "label", "hfill",  "centering",  "noindent", "phantom",
        "hphantom",  "vphantom",    "tiny",     "small", "large", "Large",  "normalsize", "qquad"};
    return names;
}

QString toScript(const QString &text, bool superscript)
{
    // A character's position in digits selects the same position in sup or sub, so "2" becomes "²"
    // or "₂" and "n" becomes "ⁿ" or "ₙ". Any character outside these sixteen makes the whole
    // result empty, which callers read as "cannot be written as a script".
    static const QString digits = QStringLiteral("0123456789+-=()n");
    static const QString sup = QStringLiteral("⁰¹²³⁴⁵⁶⁷⁸⁹⁺⁻⁼⁽⁾ⁿ");
    static const QString sub = QStringLiteral("₀₁₂₃₄₅₆₇₈₉₊₋₌₍₎ₙ");
    QString out;
    for (QChar c : text) {
        const QChar normal = c == QChar(0x2212) ? QChar('-') : c;
        const int at = digits.indexOf(normal);
        if (at < 0)
            return {};
        out += (superscript ? sup : sub).at(at);
    }
    return out;
}

bool isSimpleOperand(const QString &text)
{
    static const QRegularExpression simple(
        QStringLiteral("^(?:[-−]?[\\w.]+[⁰¹²³⁴⁵⁶⁷⁸⁹ⁿ₀₁₂₃₄₅₆₇₈₉]*|√\\w+|[-−]?\\d*[a-zA-Zα-ωπ])$"));
    return simple.match(text).hasMatch();
}

QString parenthesised(const QString &text)
{
    // For example, "x+1" becomes "(x+1)", while "12" and "x²" stay as they are.
    return isSimpleOperand(text) ? text : QStringLiteral("(") + text + QStringLiteral(")");
}

// A denominator must be one number or one symbol: "(x+1)/(2x)", not "(x+1)/2x".
QString parenthesisedDenominator(const QString &text)
{
    // "2" and "3.5" stay as they are, but "2x" becomes "(2x)".
    static const QRegularExpression single(QStringLiteral("^(?:\\d+(?:\\.\\d+)?|[a-zA-Zα-ωπ]|√\\w+)$"));
    return single.match(text).hasMatch() ? text : QStringLiteral("(") + text + QStringLiteral(")");
}

// Reads one LaTeX string from left to right with the cursor i. Each read method consumes what it
// recognises and returns its plain rendering. The source is held by reference, so a reader must
// not outlive the string it was given. readEnvironment creates child readers over each cell with
// depth + 1.
class LatexReader {
public:
    explicit LatexReader(const QString &source, int depth = 0) : s(source), depth(depth) {}

    QString readAll()
    {
        QString out;
        while (i < s.size())
            out += readItem(false);
        return out;
    }

private:
    // Past this many nested groups, commands and scripts, the rest is read as plain
    // characters: outside text can nest without end, the stack cannot.
    static constexpr int maxDepth = 64;
    const QString &s;
    qsizetype i = 0;
    int depth;

    // Increments depth on entry to a reading method and decrements it on every return path, so
    // depth always equals the current nesting.
    struct Deeper {
        int &depth;
        explicit Deeper(int &d) : depth(++d) {}
        ~Deeper() { --depth; }
    };

    // Once depth passes maxDepth, the reading methods consume one raw character instead of
    // recursing, which bounds stack use on input such as thousands of nested braces.
    bool tooDeep() const { return depth > maxDepth; }

    // Returns a null QChar past the end, so lookahead never indexes beyond the string.
    QChar peek(qsizetype ahead = 0) const { return i + ahead < s.size() ? s.at(i + ahead) : QChar(); }

    void skipSpaces()
    {
        while (i < s.size() && s.at(i).isSpace())
            ++i;
    }

    // One argument: a {group}, a command, or a single character.
    QString readArgument()
    {
        Deeper guard(depth);
        skipSpaces();
        if (i >= s.size())
            return {};
        if (tooDeep())
            return QString(s.at(i++));
        // The group is read until "}" or the end of the string. The increment after the loop steps
        // over the brace; when the group is unclosed it moves past the end, which the i < s.size()
        // loop conditions tolerate.
        if (s.at(i) == '{') {
            ++i;
            QString out;
            while (i < s.size() && s.at(i) != '}')
                out += readItem(true);
            ++i; // closing brace
            return out.trimmed();
        }
        if (s.at(i) == '\\')
            return readCommand();
        // Without braces only one character is the argument, so "\frac12" reads top "1" and bottom
        // "2".
        return QString(s.at(i++));
    }

    QString readOptionalBracket()
    {
        Deeper guard(depth);
        skipSpaces();
        // Unless the next non-space character is "[", this returns empty and consumes only the
        // skipped spaces.
        if (peek() != '[' || tooDeep())
            return {};
        ++i;
        QString out;
        while (i < s.size() && s.at(i) != ']')
            out += readItem(true);
        ++i;
        return out;
    }

    QString readScript(bool superscript)
    {
        const QString arg = readArgument();
        // Degree and prime superscripts such as "^\circ" or "^{\prime}" become the single marks °
        // and ′ rather than a raised symbol.
        if (superscript && (arg == QStringLiteral("∘") || arg == QStringLiteral("°")))
            return QStringLiteral("°");
        if (superscript && (arg == QStringLiteral("′") || arg == QStringLiteral("'")))
            return QStringLiteral("′");
        // For example, "x^{2}" gives "x²", and "e^{x+1}" falls back to "e^(x+1)" because "x" has
        // no superscript form.
        const QString script = toScript(arg, superscript);
        if (!script.isEmpty())
            return script;
        return (superscript ? QStringLiteral("^") : QStringLiteral("_")) + parenthesised(arg);
    }

    QString readEnvironment(const QString &name)
    {
        // Matrices and aligned lines: cells separated by spaces, rows by ";" or lines.
        const bool matrix = name.contains(QStringLiteral("matrix"));
        // The body runs up to the first "\end{name}" after the cursor, found by text search, or to
        // the end of the string when there is none. The cursor then moves past the end tag.
        const QString end = QStringLiteral("\\end{") + name + QStringLiteral("}");
        const qsizetype stop = s.indexOf(end, i);
        const QString body = s.mid(i, stop < 0 ? -1 : stop - i);
        i = stop < 0 ? s.size() : stop + end.size();
        QStringList rows;
        // Rows are split on "\\" and cells on "&". Each cell is read by a fresh reader one level
        // deeper, and empty cells are dropped. For example, "\begin{pmatrix}1&2\\3&4\end{pmatrix}"
        // gives "[1 2; 3 4]", while non-matrix rows are joined by line breaks.
        for (const QString &row : body.split(QStringLiteral("\\\\"))) {
            QStringList cells;
            for (const QString &cell : row.split('&'))
                cells << LatexReader(cell, depth + 1).readAll().simplified();
            cells.removeAll(QString());
            if (!cells.isEmpty())
                rows << cells.join(matrix ? QStringLiteral(" ") : QStringLiteral(" "));
        }
        if (matrix)
            return QStringLiteral("[") + rows.join(QStringLiteral("; ")) + QStringLiteral("]");
        return rows.join(QStringLiteral("\n"));
    }

    QString readCommand()
    {
        Deeper guard(depth);
        ++i; // backslash
        if (i >= s.size())
            return {};
        if (tooDeep())
            return QStringLiteral("\\");
        const QChar first = s.at(i);
        if (!first.isLetter()) {
            ++i;
            switch (first.unicode()) {
            case ',':
            case ':':
            case ';':
            case '>': return QStringLiteral(" ");
            case ' ': return QStringLiteral(" ");
            case '!':
            case '/': return {};
            case '\\': return QStringLiteral("\n");
            case '(':
            case ')':
            case '[':
            case ']': return {};
            default: break;
            }
            return symbolCommands().value(QString(first), QString(first));
        }
        qsizetype start = i;
        // As in TeX, a command name is the run of letters after the backslash.
        while (i < s.size() && s.at(i).isLetter())
            ++i;
        const QString name = s.mid(start, i - start);

        if (name == QStringLiteral("frac") || name == QStringLiteral("dfrac") || name == QStringLiteral("tfrac") ||
            name == QStringLiteral("cfrac")) {
            // A mixed number "1\frac{1}{4}" reads "1 1/4", not "11/4".
            const bool mixed = start >= 2 && s.at(start - 2).isDigit();
            const QString top = readArgument();
            const QString bottom = readArgument();
            // For example, "\frac{x+1}{2x}" gives "(x+1)/(2x)", and "\frac{1}{2}" gives "1/2".
            return (mixed ? QStringLiteral(" ") : QString()) + parenthesised(top) + QStringLiteral("/") +
                parenthesisedDenominator(bottom);
        }
        if (name == QStringLiteral("binom") || name == QStringLiteral("dbinom") || name == QStringLiteral("tbinom")) {
            const QString n = readArgument();
            const QString k = readArgument();
            // For example, "\binom{n}{k}" gives "C(n, k)".
            return QStringLiteral("C(") + n + QStringLiteral(", ") + k + QStringLiteral(")");
        }
        if (name == QStringLiteral("sqrt")) {
            // For example, "\sqrt[3]{x}" gives "³√x", "\sqrt[k]{x}" gives "^(k)√x" because k has
            // no superscript form, and "\sqrt{x+1}" gives "√(x+1)".
            const QString index = readOptionalBracket().trimmed();
            const QString radicand = readArgument();
            QString root = QStringLiteral("√");
            if (!index.isEmpty()) {
                const QString script = toScript(index, true);
                root = (script.isEmpty() ? QStringLiteral("^(") + index + QStringLiteral(")") : script) + root;
            }
            // "√(8⁴)", not "√8⁴", which reads as (√8)⁴.
            static const QRegularExpression power(QStringLiteral("[⁰¹²³⁴⁵⁶⁷⁸⁹ⁿ]"));
            return root +
                (radicand.contains(power) ? QStringLiteral("(") + radicand + QStringLiteral(")")
                                          : parenthesised(radicand));
        }
        if (name == QStringLiteral("pmod")) {
            // For example, "\pmod{5}" gives " (mod 5)".
            return QStringLiteral(" (mod ") + readArgument() + QStringLiteral(")");
        }
        if (name == QStringLiteral("begin")) {
            // The environment name is read as an argument, and readEnvironment then consumes
            // everything up to and including the end tag. A stray "\end" only has its argument
            // consumed.
            const QString env = readArgument();
            return readEnvironment(env);
        }
        if (name == QStringLiteral("end")) {
            readArgument();
            return {};
        }
        if (name == QStringLiteral("overline") || name == QStringLiteral("bar")) {
            const QString arg = readArgument();
            QString out;
            // A combining overline (U+0305) follows every character, so "\overline{AB}" marks both
            // letters.
            for (QChar c : arg)
                out += QString(c) + QChar(0x0305);
            return out;
        }
        if (name == QStringLiteral("vec") || name == QStringLiteral("overrightarrow"))
            return readArgument() + QChar(0x20D7);
        if (name == QStringLiteral("hat") || name == QStringLiteral("widehat"))
            return readArgument() + QChar(0x0302);
        if (name == QStringLiteral("mathbb")) {
            const QString arg = readArgument();
            static const QHash<QString, QString> sets{{"R", "ℝ"}, {"N", "ℕ"}, {"Z", "ℤ"}, {"Q", "ℚ"}, {"C", "ℂ"}};
            // Letters other than these five pass through as typed.
            return sets.value(arg, arg);
        }
        if (name == QStringLiteral("quad"))
            return QStringLiteral("  ");
        if (wrapperCommands().contains(name)) {
            // displaystyle and textstyle are in both the wrapper and the dropped sets. Because
            // this check runs first, they are handled here and take no argument.
            if (name == QStringLiteral("displaystyle") || name == QStringLiteral("textstyle"))
                return {};
            return readArgument();
        }
        if (droppedCommands().contains(name)) {
            // The argument of "\label" and of the phantom commands must be consumed, or its text
            // would be printed.
            if (name == QStringLiteral("label") || name.endsWith(QStringLiteral("phantom")))
                readArgument();
            return {};
        }
        if (functionCommands().contains(name)) {
            // "\sin x" -> "sin x", "\sin(x)" -> "sin(x)"
            const QChar next = peek();
            // A following letter, digit or command needs a space: "\sin\theta" gives "sin θ" and
            // "\sin2x" gives "sin 2x". With "\sin x", the source space itself follows.
            if (next.isLetterOrNumber() || next == '\\')
                return name + QStringLiteral(" ");
            return name;
        }
        const auto symbol = symbolCommands().constFind(name);
        if (symbol != symbolCommands().cend()) {
            // Operators get room on both sides ("4/3 · 10/6" even from "4/3\cdot10/6");
            // the final tidy-up collapses doubled spaces.
            if (binaryOperators().contains(name))
                return QStringLiteral(" ") + symbol.value() + QStringLiteral(" ");
            return symbol.value();
        }
        return name; // unknown command: keep its name readable
    }

    QString readItem(bool inGroup)
    {
        Deeper guard(depth);
        // readItem is only called while i < s.size().
        const QChar c = s.at(i);
        if (tooDeep()) {
            ++i;
            return QString(c);
        }
        if (c == '\\')
            return readCommand();
        if (c == '{') {
            ++i;
            QString out;
            while (i < s.size() && s.at(i) != '}')
                out += readItem(true);
            ++i;
            return out;
        }
        // A closing brace with no open group is dropped.
        if (c == '}') {
            ++i;
            return {};
        }
        if (c == '^') {
            ++i;
            return readScript(true);
        }
        if (c == '_') {
            ++i;
            return readScript(false);
        }
        // "~" is LaTeX's non-breaking space; here it becomes an ordinary space.
        if (c == '~') {
            ++i;
            return QStringLiteral(" ");
        }
        ++i;
        return QString(c);
    }
};

// "$" pairs delimit maths; a "$" followed by a digit after a pair is closed is currency.
// The rule that tells them apart: a pair whose closing "$" is followed by a digit is
// currency ("$5 and $10"), as is an unmatched "$".
QString stripMathDelimiters(const QString &text, QList<std::pair<qsizetype, qsizetype>> &mathRanges)
{
    QString out;
    qsizetype i = 0;
    while (i < text.size()) {
        const QChar c = text.at(i);
        // A backslash and the character after it are copied together, so "\$" never opens maths
        // and stays for LatexReader to turn into "$".
        if (c == '\\' && i + 1 < text.size()) {
            out += c;
            out += text.at(i + 1);
            i += 2;
            continue;
        }
        if (c != '$') {
            out += c;
            ++i;
            continue;
        }
        // For "$$", the scan stops at the first following "$", and after then skips two
        // characters. The scan also steps over escaped characters.
        const bool display = i + 1 < text.size() && text.at(i + 1) == '$';
        const qsizetype open = i + (display ? 2 : 1);
        qsizetype close = open;
        while (close < text.size() && text.at(close) != '$') {
            if (text.at(close) == '\\')
                ++close;
            ++close;
        }
        const bool closed = close < text.size();
        const qsizetype after = close + (display ? 2 : 1);
        // In "costs $5 and $10", the first "$" closes at the "$" of "$10", which is followed by
        // the digit 1, so it is copied as currency and i advances by one. The "$" of "$10" is then
        // unclosed and is also currency.
        const bool currency = !closed || (!display && after < text.size() && text.at(after).isDigit());
        if (currency) {
            out += c;
            ++i;
            continue;
        }
        // Ranges are recorded in output positions, because the removed delimiters shift everything
        // after them.
        const qsizetype begin = out.size();
        out += text.mid(open, close - open);
        mathRanges.append({begin, out.size()});
        i = after;
    }
    return out;
}

} // namespace

QString readableMath(const QString &latex)
{
    QList<std::pair<qsizetype, qsizetype>> mathRanges;
    const QString body = stripMathDelimiters(latex, mathRanges);
    // Outside maths only backslash commands are LaTeX; inside, braces and scripts are too.
    QString out;
    qsizetype at = 0;
    // Prose without a backslash is copied untouched, so braces, "^" and "_" in ordinary text stay
    // literal. With a backslash, the whole chunk is read by LatexReader.
    auto plain = [&](const QString &text) {
        // "\$" and "\%" in running text; a few commands may also appear unwrapped.
        if (!text.contains('\\')) {
            out += text;
            return;
        }
        out += LatexReader(text).readAll();
    };
    // The ranges come in order, so each step emits the prose before a range and then the converted
    // maths.
    for (const auto &[begin, end] : mathRanges) {
        plain(body.mid(at, begin - at));
        QString math = LatexReader(body.mid(begin, end - begin)).readAll();
        out += math;
        at = end;
    }
    plain(body.mid(at));

    // Tidy spacing the commands leave behind, but keep line breaks (choice lines).
    QStringList lines = out.split('\n');
    // For example, "f ( x )" becomes "f (x)". simplified also collapses the doubled spaces that
    // padded operators and "\quad" leave.
    for (QString &line : lines) {
        line = line.simplified();
        static const QRegularExpression spaceBeforePunct(QStringLiteral(" +([,.;:?!)])"));
        line.replace(spaceBeforePunct, QStringLiteral("\\1"));
        static const QRegularExpression spaceAfterOpen(QStringLiteral("\\( +"));
        line.replace(spaceAfterOpen, QStringLiteral("("));
    }
    // Blank lines at either end are dropped, while blank lines in between are kept.
    while (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    while (!lines.isEmpty() && lines.first().isEmpty())
        lines.removeFirst();
    return lines.join('\n');
}

QString printableMath(const QString &readable)
{
    QString out = readable;
    // Both the middle dot and the dot operator become ×, and all other text is unchanged.
    out.replace(QChar(0x00B7), QChar(0x00D7)); // ·
    out.replace(QChar(0x22C5), QChar(0x00D7)); // ⋅
    return out;
}

} // namespace engines
