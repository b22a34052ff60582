/*
 * Converts question text written in LaTeX-style markup into plain Unicode and draws it as a PNG
 * card. readableMaths runs a Converter, a recursive-descent reader whose methods share one cursor
 * i over the source, then tidies spaces line by line. In the Converter, run handles groups and
 * plain characters, argument reads one operand, command expands a backslash command, and script
 * maps exponents and indexes through the superscript and subscript tables. renderQuestion lays the
 * result out on a fixed-width white image and renderQuestionPng encodes it.
 */
#include "QuestionRenderer.h"

#include <QBuffer>
#include <QFont>
#include <QFontMetrics>
#include <QHash>
#include <QPainter>
#include <QSet>

namespace cloud {

namespace {

// Maps command names to the characters that replace them. Names mapped to an empty string, such as
// left, right and big, are sizing or layout words that are simply dropped.
const QHash<QString, QString> &symbols()
{
    static const QHash<QString, QString> table = {
        {QStringLiteral("cdot"), QStringLiteral("·")},   {QStringLiteral("times"), QStringLiteral("×")},
        {QStringLiteral("div"), QStringLiteral("÷")},    {QStringLiteral("pm"), QStringLiteral("±")},
        {QStringLiteral("mp"), QStringLiteral("∓")},     {QStringLiteral("le"), QStringLiteral("≤")},
        {QStringLiteral("leq"), QStringLiteral("≤")},    {QStringLiteral("ge"), QStringLiteral("≥")},
        {QStringLiteral("geq"), QStringLiteral("≥")},    {QStringLiteral("ne"), QStringLiteral("≠")},
        {QStringLiteral("neq"), QStringLiteral("≠")},    {QStringLiteral("approx"), QStringLiteral("≈")},
        {QStringLiteral("equiv"), QStringLiteral("≡")},  {QStringLiteral("pi"), QStringLiteral("π")},
        {QStringLiteral("theta"), QStringLiteral("θ")},  {QStringLiteral("alpha"), QStringLiteral("α")},
        {QStringLiteral("beta"), QStringLiteral("β")},   {QStringLiteral("gamma"), QStringLiteral("γ")},
        {QStringLiteral("delta"), QStringLiteral("δ")},  {QStringLiteral("Delta"), QStringLiteral("Δ")},
        {QStringLiteral("lambda"), QStringLiteral("λ")}, {QStringLiteral("mu"), QStringLiteral("μ")},
        {QStringLiteral("sigma"), QStringLiteral("σ")},  {QStringLiteral("phi"), QStringLiteral("φ")},
        {QStringLiteral("omega"), QStringLiteral("ω")},  {QStringLiteral("infty"), QStringLiteral("∞")},
        {QStringLiteral("circ"), QStringLiteral("°")},   {QStringLiteral("degree"), QStringLiteral("°")},
        {QStringLiteral("angle"), QStringLiteral("∠")},  {QStringLiteral("triangle"), QStringLiteral("△")},
        {QStringLiteral("dots"), QStringLiteral("…")},   {QStringLiteral("ldots"), QStringLiteral("…")},
        {QStringLiteral("cdots"), QStringLiteral("⋯")},  {QStringLiteral("to"), QStringLiteral("→")},
        {QStringLiteral("rightarrow"), QStringLiteral("→")}, {QStringLiteral("Rightarrow"), QStringLiteral("⇒")},
        {QStringLiteral("in"), QStringLiteral("∈")},     {QStringLiteral("cup"), QStringLiteral("∪")},
        {QStringLiteral("cap"), QStringLiteral("∩")},    {QStringLiteral("perp"), QStringLiteral("⊥")},
        {QStringLiteral("parallel"), QStringLiteral("∥")}, {QStringLiteral("lfloor"), QStringLiteral("⌊")},
        {QStringLiteral("rfloor"), QStringLiteral("⌋")}, {QStringLiteral("lceil"), QStringLiteral("⌈")},
        {QStringLiteral("rceil"), QStringLiteral("⌉")},  {QStringLiteral("sim"), QStringLiteral("∼")},
        {QStringLiteral("cong"), QStringLiteral("≅")},   {QStringLiteral("sqrt"), QStringLiteral("√")},
        {QStringLiteral("quad"), QStringLiteral("  ")},  {QStringLiteral("qquad"), QStringLiteral("    ")},
        {QStringLiteral("left"), QString()},             {QStringLiteral("right"), QString()},
        {QStringLiteral("displaystyle"), QString()},     {QStringLiteral("limits"), QString()},
        {QStringLiteral("big"), QString()},              {QStringLiteral("Big"), QString()},
        {QStringLiteral("mid"), QStringLiteral("|")},    {QStringLiteral("vert"), QStringLiteral("|")},
        {QStringLiteral("lvert"), QStringLiteral("|")},  {QStringLiteral("rvert"), QStringLiteral("|")},
        {QStringLiteral("langle"), QStringLiteral("⟨")}, {QStringLiteral("rangle"), QStringLiteral("⟩")},
    };
    return table;
}

QChar superscript(QChar c)
{
    static const QHash<QChar, QChar> map = {
        {u'0', u'⁰'}, {u'1', u'¹'}, {u'2', u'²'}, {u'3', u'³'}, {u'4', u'⁴'}, {u'5', u'⁵'}, {u'6', u'⁶'},
        {u'7', u'⁷'}, {u'8', u'⁸'}, {u'9', u'⁹'}, {u'+', u'⁺'}, {u'-', u'⁻'}, {u'=', u'⁼'}, {u'(', u'⁽'},
        {u')', u'⁾'}, {u'n', u'ⁿ'}, {u'i', u'ⁱ'}, {u'x', u'ˣ'}, {u'°', u'°'}, {u'k', u'ᵏ'}, {u'm', u'ᵐ'},
        {u't', u'ᵗ'}, {u'a', u'ᵃ'}, {u'b', u'ᵇ'}, {u'y', u'ʸ'},
    };
    // A null QChar signals that the character has no superscript form; script then falls back to
    // the caret notation.
    return map.value(c, QChar());
}

QChar subscript(QChar c)
{
    static const QHash<QChar, QChar> map = {
        {u'0', u'₀'}, {u'1', u'₁'}, {u'2', u'₂'}, {u'3', u'₃'}, {u'4', u'₄'}, {u'5', u'₅'}, {u'6', u'₆'},
        {u'7', u'₇'}, {u'8', u'₈'}, {u'9', u'₉'}, {u'+', u'₊'}, {u'-', u'₋'}, {u'=', u'₌'}, {u'(', u'₍'},
        {u')', u'₎'}, {u'n', u'ₙ'}, {u'i', u'ᵢ'}, {u'x', u'ₓ'}, {u'k', u'ₖ'}, {u'm', u'ₘ'}, {u'a', u'ₐ'},
    };
    return map.value(c, QChar());
}

// Parentheses around anything longer than one symbol, so a/b stays unambiguous.
QString grouped(const QString &text)
{
    // Trimmed text of at most one character, or made only of letters, digits and dots, stays bare.
    // "2.5" and "ab" are unchanged, "x+1" becomes "(x+1)", and empty text stays empty.
    const QString t = text.trimmed();
    bool simple = true;
    for (const QChar c : t)
        simple = simple && (c.isLetter() || c.isDigit() || c == u'.');
    if (t.size() <= 1 || simple)
        return t;
    return QLatin1Char('(') + t + QLatin1Char(')');
}

class Converter {
public:
    explicit Converter(const QString &source) : s(source) {}

    // With untilBrace set, the call stops after consuming the matching '}' and returns the group's
    // text; at top level a stray '}' is skipped. Nested braces recurse, so "{a{b}c}" consumes each
    // closing brace at its own depth.
    QString run(bool untilBrace)
    {
        QString out;
        while (i < s.size()) {
            const QChar c = s.at(i);
            if (c == u'}') {
                ++i;
                if (untilBrace)
                    return out;
                continue;
            }
            if (c == u'{') {
                ++i;
                out += run(true);
            } else if (c == u'$') {
                ++i;
            } else if (c == u'^' || c == u'_') {
                ++i;
                // The operand is read first, so "x^2" gives "x²" and "x^{n+1}" gives "xⁿ⁺¹".
                out += script(argument(), c == u'^');
            } else if (c == u'~') {
                ++i;
                out += u' ';
            } else if (c == u'\\') {
                out += command();
            } else {
                out += c;
                ++i;
            }
        }
        return out;
    }

private:
    QString script(const QString &arg, bool up)
    {
        const QString t = arg.trimmed();
        // A degree sign stays as it is after a caret, so "90^\circ" reads "90°".
        if (up && t == QLatin1String("°"))
            return t;
        QString mapped;
        for (const QChar c : t) {
            const QChar m = up ? superscript(c) : subscript(c);
            // One unmapped character makes the whole operand fall back: "_{i,j}" gives "_(i,j)"
            // because the comma has no subscript form.
            if (m.isNull())
                return (up ? QStringLiteral("^") : QStringLiteral("_")) + grouped(t);
            mapped += m;
        }
        return mapped;
    }

    void skipSpaces()
    {
        while (i < s.size() && s.at(i).isSpace())
            ++i;
    }

    // One argument: a braced group, a command, or a single character.
    QString argument()
    {
        // Leading spaces are skipped, so "\frac 1 2" reads the operands 1 and 2. At the end of the
        // input the operand is empty.
        skipSpaces();
        if (i >= s.size())
            return {};
        if (s.at(i) == u'{') {
            ++i;
            return run(true);
        }
        if (s.at(i) == u'\\')
            return command();
        return QString(s.at(i++));
    }

    QString command()
    {
        ++i; // the backslash
        if (i >= s.size())
            return {};
        // For single-character commands, the thin and medium spaces become one space and \!
        // vanishes. A double backslash becomes a line break, which readableMaths keeps. The inline
        // and display math delimiters are dropped, and any other character is returned literally.
        if (!s.at(i).isLetter()) {
            const QChar c = s.at(i++);
            if (c == u',' || c == u';' || c == u':' || c == u' ')
                return QStringLiteral(" ");
            if (c == u'!')
                return {};
            if (c == u'\\')
                return QStringLiteral("\n");
            if (c == u'(' || c == u')' || c == u'[' || c == u']')
                return {};
            return QString(c); // \% \$ \{ \}
        }
        QString name;
        // The name takes every following letter, so "\alphax" is the unknown name alphax, printed
        // as a word.
        while (i < s.size() && s.at(i).isLetter())
            name += s.at(i++);
        if (name == QLatin1String("frac") || name == QLatin1String("dfrac") || name == QLatin1String("tfrac")) {
            const QString numerator = argument();
            const QString denominator = argument();
            // "\frac{a+b}{2}" becomes "(a+b)/2", while "\frac12" becomes "1/2".
            return grouped(numerator) + QLatin1Char('/') + grouped(denominator);
        }
        if (name == QLatin1String("sqrt")) {
            QString index;
            skipSpaces();
            // An optional [index] is read verbatim up to ']'. Index 3 uses the cube-root sign and
            // any other index is raised, so "\sqrt[4]{x}" gives "⁴√x". A plain root gives, for
            // example, "√(x+1)".
            if (i < s.size() && s.at(i) == u'[') {
                ++i;
                while (i < s.size() && s.at(i) != u']')
                    index += s.at(i++);
                ++i;
            }
            const QString radicand = grouped(argument());
            if (index == QLatin1String("3"))
                return QStringLiteral("∛") + radicand;
            if (!index.isEmpty())
                return script(index, true) + QStringLiteral("√") + radicand;
            return QStringLiteral("√") + radicand;
        }
        // Formatting and accent commands keep only their operand, so "\vec{v}" and "\textbf{v}"
        // both give "v".
        if (name == QLatin1String("text") || name == QLatin1String("textbf") || name == QLatin1String("mathrm")
            || name == QLatin1String("mathbf") || name == QLatin1String("textit") || name == QLatin1String("emph")
            || name == QLatin1String("mbox") || name == QLatin1String("overline") || name == QLatin1String("mathit")
            || name == QLatin1String("operatorname") || name == QLatin1String("boxed") || name == QLatin1String("hat")
            || name == QLatin1String("vec") || name == QLatin1String("bar") || name == QLatin1String("mathbb"))
            return argument();
        if (name == QLatin1String("binom") || name == QLatin1String("dbinom")) {
            const QString n = argument();
            const QString k = argument();
            // "\binom{n}{k}" becomes "C(n, k)".
            return QStringLiteral("C(%1, %2)").arg(n.trimmed(), k.trimmed());
        }
        static const QSet<QString> binaryOperators = {
            QStringLiteral("cdot"), QStringLiteral("times"), QStringLiteral("div"), QStringLiteral("pm"),
            QStringLiteral("mp"), QStringLiteral("le"), QStringLiteral("leq"), QStringLiteral("ge"),
            QStringLiteral("geq"), QStringLiteral("ne"), QStringLiteral("neq"), QStringLiteral("approx"),
            QStringLiteral("equiv"), QStringLiteral("to"), QStringLiteral("rightarrow"), QStringLiteral("Rightarrow"),
            QStringLiteral("cong"), QStringLiteral("sim"), QStringLiteral("in")};
        const auto it = symbols().constFind(name);
        // Listed relations and operators get a space on each side, so "a\le b" gives "a ≤ b" after
        // tidying. Other symbols, such as Greek letters, are inserted bare.
        if (it != symbols().constEnd()) {
            // Operators get room on both sides; the final tidy-up collapses doubled spaces.
            return binaryOperators.contains(name) ? QLatin1Char(' ') + *it + QLatin1Char(' ') : *it;
        }
        // sin, cos, log ... and anything unknown: the name as a word.
        return name + ((i < s.size() && s.at(i).isLetter()) ? QStringLiteral(" ") : QString());
    }

    const QString &s;
    qsizetype i = 0;
};

} // namespace

QString readableMaths(const QString &latex)
{
    QString text = Converter(latex).run(false);
    // Tidy spaces line by line, keeping the line breaks of multiple-choice lists.
    QStringList lines = text.split(QLatin1Char('\n'));
    // simplified collapses runs of spaces and trims each line, so "\frac12 \cdot x" becomes "1/2 ·
    // x". Lines left empty are then removed.
    for (auto &line : lines)
        line = line.simplified();
    lines.removeAll(QString());
    return lines.join(QLatin1Char('\n'));
}

QImage renderQuestion(const QString &readableText)
{
    constexpr int width = 1000;
    constexpr int margin = 56;
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(28);
    QFont caption = font;
    caption.setPixelSize(18);
    caption.setBold(true);

    // The 100000-pixel height only gives word wrapping room; the real height comes from the
    // measured rectangle.
    const QRect textArea(margin, 0, width - 2 * margin, 100000);
    const QFontMetrics metrics(font);
    const QRect needed = metrics.boundingRect(textArea, Qt::TextWordWrap | Qt::AlignLeft, readableText);
    const int captionHeight = QFontMetrics(caption).height();
    // Height is the top margin, the caption, a 20-pixel gap, the wrapped text and the bottom
    // margin, capped at 4000. For example, a 22-pixel caption and 300 pixels of text give
    // 56+22+20+300+56 = 454. Text taller than the cap is cut off at the bottom.
    const int height = std::min(4000, margin + captionHeight + 20 + needed.height() + margin);

    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setPen(QColor(0x8a, 0x8f, 0x98));
    painter.setFont(caption);
    // The caption sits 8 pixels above the top margin, and the grey rule runs along its bottom
    // edge.
    painter.drawText(QRect(margin, margin - 8, width - 2 * margin, captionHeight), Qt::AlignLeft, QStringLiteral("QUESTION"));
    painter.setPen(QColor(0xd6, 0xda, 0xe0));
    painter.drawLine(margin, margin + captionHeight, width - margin, margin + captionHeight);
    painter.setPen(QColor(0x1d, 0x1f, 0x24));
    painter.setFont(font);
    // The body starts 20 pixels below the rule and uses the same wrap flags as the measurement, so
    // lines break where the height was computed.
    painter.drawText(QRect(margin, margin + captionHeight + 20, width - 2 * margin, needed.height() + 4),
                     Qt::TextWordWrap | Qt::AlignLeft, readableText);
    painter.end();
    return image;
}

QByteArray renderQuestionPng(const QString &readableText)
{
    QByteArray png;
    // QBuffer writes straight into png, so the encoded bytes are in the array once save returns.
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    renderQuestion(readableText).save(&buffer, "PNG");
    return png;
}

} // namespace cloud
