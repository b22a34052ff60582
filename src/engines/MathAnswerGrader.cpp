#include "MathAnswerGrader.h"

#include "MathExpression.h"

#include <QRegularExpression>
#include <cmath>

namespace engines {
namespace {

struct Atom {
    QString text;
    bool percent = false;
};

struct AnswerShape {
    QList<Atom> items;
    bool ordered = false;     // (a, b) or [a, b): order and brackets matter
    bool anyBrackets = false; // vectors: order matters, bracket style does not
    QChar open, close;
};

QString stripDelimiters(QString s)
{
    s = s.trimmed();
    static const QRegularExpression boxed(QStringLiteral("^\\\\(?:boxed|fbox)\\{(.*)\\}$"));
    const auto m = boxed.match(s);
    if (m.hasMatch())
        s = m.captured(1);
    static const QRegularExpression mathDollar(QStringLiteral("^\\$+([^$]*)\\$+$"));
    const auto d = mathDollar.match(s);
    if (d.hasMatch() && !d.captured(1).trimmed().isEmpty() && !d.captured(1).at(0).isDigit())
        s = d.captured(1);
    while (s.endsWith('.') && !s.endsWith(QStringLiteral("..")))
        s.chop(1);
    return s.trimmed();
}

// "10,000" and "10{,}000" and "10\,000" -> "10000"; leaves "1, 2" and "(1,2)" alone.
QString removeThousandsSeparators(QString s)
{
    s.replace(QStringLiteral("{,}"), QString());
    s.replace(QStringLiteral("\\!"), QString());
    static const QRegularExpression latexThin(QStringLiteral("(?<=\\d)\\\\[,!](?=\\d{3})"));
    s.replace(latexThin, QString());
    static const QRegularExpression grouped(QStringLiteral("(?<![\\d.,])\\d{1,3}(?:,\\d{3})+(?![\\d,])"));
    QString out;
    qsizetype last = 0;
    auto it = grouped.globalMatch(s);
    while (it.hasNext()) {
        const auto m = it.next();
        out += s.mid(last, m.capturedStart() - last);
        out += m.captured(0).remove(',');
        last = m.capturedEnd();
    }
    out += s.mid(last);
    return out;
}

bool hasLetters(const QString &s)
{
    static const QRegularExpression letters(QStringLiteral("[A-Za-z]"));
    QString t = s;
    static const QRegularExpression latexCommands(QStringLiteral("\\\\[A-Za-z]+"));
    t.remove(latexCommands);
    return letters.match(t).hasMatch();
}

// Strips currency, "percent", trailing units and a leading "x =".
Atom normaliseAtom(QString s, bool referenceIsNumeric)
{
    Atom atom;
    s = s.trimmed();
    static const QRegularExpression currency(QStringLiteral("\\\\\\$|\\$|€|£|\\bUSD\\b|\\bEUR\\b"));
    s.remove(currency);
    static const QRegularExpression percent(QStringLiteral("\\s*(?:\\\\%|%|\\bpercent\\b|\\bper cent\\b)\\s*$"));
    if (percent.match(s).hasMatch()) {
        atom.percent = true;
        s.remove(percent);
    }
    static const QRegularExpression degrees(QStringLiteral("\\s*(?:\\^\\s*\\{?\\\\circ\\}?|°|\\bdegrees?\\b)\\s*$"));
    s.remove(degrees);
    // LaTeX text at the end of an answer is a unit: "5\text{ cm}^2", "3 \mbox{ inches}".
    static const QRegularExpression latexUnit(QStringLiteral(
        "(?<=[\\d})\\s])\\s*\\\\(?:text|mbox|mathrm|textnormal)\\{[^{}]*\\}(?:\\s*\\^\\s*\\{?[23]\\}?)?\\s*$"));
    s.remove(latexUnit);
    // A leading "x =" (one unknown).
    static const QRegularExpression leadingUnknown(QStringLiteral("^\\s*[A-Za-z]\\s*=\\s*(?=[^=]+$)"));
    s.remove(leadingUnknown);
    // Plain-word units after a number: "12 cm", "36 signatures", "5 m/s".
    static const QRegularExpression knownUnits(QStringLiteral(
        "(?<=[\\d)])\\s*(?:cm|mm|km|m|kg|g|mg|s|sec|min|h|hr|hrs|ft|in|yd|mi|mph|kph|km/h|m/s|ml|mL|L|l|lb|lbs|oz|"
        "units?|sq|square|cubic|inches|inch|feet|foot|yards?|miles?|meters?|metres?|hours?|minutes?|seconds?|days?|"
        "weeks?|months?|years?|dollars?|cents?|euros?|pounds?)(?:\\s*(?:\\^?[23²³]|squared|cubed))?\\.?\\s*$"));
    if (referenceIsNumeric) {
        static const QRegularExpression trailingWords(QStringLiteral("^(.*[\\d)])\\s*([A-Za-z][A-Za-z\\s./²³^-]*)$"));
        const auto m = trailingWords.match(s);
        static const QRegularExpression mathWords(QStringLiteral("\\b(?:pi|sqrt|sin|cos|tan|log|ln|exp|i)\\b|^[a-z]$"));
        if (m.hasMatch() && !mathWords.match(m.captured(2).trimmed()).hasMatch())
            s = m.captured(1);
    } else {
        s.remove(knownUnits);
    }
    atom.text = s.trimmed();
    return atom;
}

QStringList splitTopLevel(const QString &s)
{
    QStringList parts;
    int depth = 0;
    QString current;
    for (qsizetype i = 0; i < s.size(); ++i) {
        const QChar c = s.at(i);
        if (c == '(' || c == '[' || c == '{')
            ++depth;
        else if (c == ')' || c == ']' || c == '}')
            --depth;
        if (depth == 0 && (c == ',' || c == ';')) {
            parts << current;
            current.clear();
            continue;
        }
        current += c;
    }
    parts << current;
    // "2 and 3", "x = 2 or x = 3"
    QStringList out;
    static const QRegularExpression words(QStringLiteral("\\s+(?:and|or|\\\\text\\{\\s*(?:and|or)\\s*\\})\\s+"));
    for (const QString &part : parts)
        for (const QString &piece : part.split(words))
            if (!piece.trimmed().isEmpty())
                out << piece.trimmed();
    return out;
}

QStringList expandPlusMinus(const QString &item)
{
    for (const QString &pm :
         {QStringLiteral("\\pm"), QStringLiteral("±"), QStringLiteral("+-"), QStringLiteral("+/-")}) {
        const qsizetype at = item.indexOf(pm);
        if (at >= 0 && item.indexOf(pm, at + pm.size()) < 0)
            return {item.left(at) + '+' + item.mid(at + pm.size()), item.left(at) + '-' + item.mid(at + pm.size())};
    }
    return {item};
}

AnswerShape shapeOf(const QString &text, bool referenceIsNumeric)
{
    AnswerShape shape;
    QString s = removeThousandsSeparators(stripDelimiters(text));
    s.replace(QStringLiteral("\\left"), QString());
    s.replace(QStringLiteral("\\right"), QString());
    // Column vectors and matrices compare entry by entry, whatever brackets the student uses.
    static const QRegularExpression matrix(QStringLiteral("^\\\\begin\\{([pbv]?matrix)\\}(.*)\\\\end\\{\\1\\}$"),
                                           QRegularExpression::DotMatchesEverythingOption);
    const auto mm = matrix.match(s.trimmed());
    if (mm.hasMatch()) {
        QStringList cells;
        for (const QString &row : mm.captured(2).split(QStringLiteral("\\\\")))
            for (const QString &cell : row.split('&'))
                if (!cell.trimmed().isEmpty())
                    cells << cell.trimmed();
        shape.ordered = true;
        shape.anyBrackets = true;
        for (const QString &cell : cells)
            shape.items << normaliseAtom(cell, referenceIsNumeric);
        return shape;
    }
    s.replace(QStringLiteral("\\{"), QStringLiteral("{"));
    s.replace(QStringLiteral("\\}"), QStringLiteral("}"));
    s = s.trimmed();
    if (s.size() >= 2 && QStringLiteral("([{").contains(s.at(0)) && QStringLiteral(")]}").contains(s.back())) {
        // Brackets around a whole list: a tuple, an interval or a set.
        int depth = 0;
        bool closesAtEnd = true;
        for (qsizetype i = 0; i < s.size(); ++i) {
            const QChar c = s.at(i);
            depth += (c == '(' || c == '[' || c == '{') ? 1 : (c == ')' || c == ']' || c == '}') ? -1 : 0;
            if (depth == 0 && i + 1 < s.size()) {
                closesAtEnd = false;
                break;
            }
        }
        if (closesAtEnd) {
            const QStringList inner = splitTopLevel(s.mid(1, s.size() - 2));
            if (inner.size() > 1) {
                shape.ordered = s.at(0) != '{';
                shape.open = s.at(0);
                shape.close = s.back();
                for (const QString &item : inner)
                    shape.items << normaliseAtom(item, referenceIsNumeric);
                return shape;
            }
        }
    }
    for (const QString &item : splitTopLevel(s))
        for (const QString &value : expandPlusMinus(item))
            shape.items << normaliseAtom(value, referenceIsNumeric);
    return shape;
}

bool isTerminatingDecimal(double value, int maxDecimals)
{
    const double scaled = value * std::pow(10.0, maxDecimals);
    return std::abs(scaled - std::round(scaled)) < 1e-6;
}

int decimalsOf(const QString &literal)
{
    static const QRegularExpression decimal(QStringLiteral("^\\s*-?\\d*\\.(\\d+)\\s*$"));
    const auto m = decimal.match(literal);
    return m.hasMatch() ? int(m.captured(1).size()) : -1;
}

// A rounded decimal against an exact value that has no short decimal form
// (1/3 -> 0.33, 2π -> 6.28), in either direction.
bool roundedMatch(const QString &decimalText, double decimalValue, double exactValue)
{
    const int k = decimalsOf(decimalText);
    if (k < 2)
        return false;
    if (isTerminatingDecimal(exactValue, 6))
        return false;
    const double step = std::pow(10.0, -k);
    return std::abs(decimalValue - exactValue) <= 0.5 * step * (1 + 1e-9);
}

enum class Match { No, Same, Equivalent, Rounded };

Match compareAtoms(MathReader &reader, const Atom &ref, const Atom &ans)
{
    if (MathAnswerGrader::plainForm(ref.text) == MathAnswerGrader::plainForm(ans.text) && ref.percent == ans.percent)
        return Match::Same;
    // Equations on both sides: proportional (lhs - rhs).
    if (ref.text.count('=') == 1 && ans.text.count('=') == 1) {
        const auto rl = reader.parse(ref.text.section('=', 0, 0)), rr = reader.parse(ref.text.section('=', 1));
        const auto al = reader.parse(ans.text.section('=', 0, 0)), ar = reader.parse(ans.text.section('=', 1));
        if (rl && rr && al && ar) {
            try {
                const GiNaC::ex ratio = GiNaC::normal((*rl - *rr) / (*al - *ar));
                if (GiNaC::is_a<GiNaC::numeric>(ratio) && !ratio.is_zero())
                    return Match::Equivalent;
            } catch (const std::exception &) {}
        }
        return Match::No;
    }
    const auto r = reader.parse(ref.text);
    const auto a = reader.parse(ans.text);
    if (!r || !a)
        return Match::No;
    if (ref.percent == ans.percent) {
        if (MathReader::equivalent(*r, *a))
            return Match::Equivalent;
    } else {
        // 50% = 0.5 = 1/2; and "50" answers "what percent" as well as "50%".
        const GiNaC::ex rp = ref.percent ? *r / 100 : *r;
        const GiNaC::ex ap = ans.percent ? *a / 100 : *a;
        if (MathReader::equivalent(rp, ap) || MathReader::equivalent(*r, *a))
            return Match::Equivalent;
    }
    const auto rv = MathReader::numericValue(*r), av = MathReader::numericValue(*a);
    if (rv && av && !ref.percent && !ans.percent) {
        if (roundedMatch(ans.text, *av, *rv) || roundedMatch(ref.text, *rv, *av))
            return Match::Rounded;
    }
    return Match::No;
}

Match compareShapes(const AnswerShape &ref, const AnswerShape &ans)
{
    MathReader reader;
    if (ref.items.size() != ans.items.size() || ref.items.isEmpty())
        return Match::No;
    Match worst = Match::Same;
    auto note = [&worst](Match m) {
        if (int(m) > int(worst))
            worst = m;
    };
    if (ref.ordered) {
        // A pair typed without brackets is fine; with brackets they must match (intervals).
        if (!ref.anyBrackets && !ans.open.isNull() && (ans.open != ref.open || ans.close != ref.close))
            return Match::No;
        for (qsizetype i = 0; i < ref.items.size(); ++i) {
            const Match m = compareAtoms(reader, ref.items[i], ans.items[i]);
            if (m == Match::No)
                return Match::No;
            note(m);
        }
        return worst;
    }
    // Any order: each answer item takes a distinct reference item.
    QList<bool> used(ref.items.size(), false);
    for (qsizetype i = 0; i < ans.items.size(); ++i) {
        bool found = false;
        for (qsizetype j = 0; j < ref.items.size() && !found; ++j) {
            if (used[j])
                continue;
            const Match m = compareAtoms(reader, ref.items[j], ans.items[i]);
            if (m != Match::No) {
                used[j] = true;
                found = true;
                note(m);
                if (i != j && worst == Match::Same)
                    worst = Match::Equivalent;
            }
        }
        if (!found)
            return Match::No;
    }
    return worst;
}

Match compareAnswers(const QString &reference, const QString &answer)
{
    if (answer.trimmed().isEmpty())
        return Match::No;
    if (MathAnswerGrader::plainForm(reference) == MathAnswerGrader::plainForm(answer))
        return Match::Same;
    // The patterns below backtrack, and GiNaC recurses: only short texts go further.
    if (reference.size() > MathLimits::maxLength || answer.size() > MathLimits::maxLength)
        return Match::No;
    const bool numeric = !hasLetters(stripDelimiters(reference).remove(QRegularExpression(
        QStringLiteral("\\\\(?:text|mbox|mathrm)\\{[^{}]*\\}|\\\\pi|\\\\sqrt|\\\\frac|\\\\dfrac|\\\\%|\\\\circ"))));
    std::lock_guard lock(ginacMutex());
    return compareShapes(shapeOf(reference, numeric), shapeOf(answer, numeric));
}

QString readableAnswer(const QString &text)
{
    QString t = text.trimmed();
    if (!t.contains('$') && (t.contains('\\') || t.contains('^') || t.contains('_') || t.contains('{')))
        t = QStringLiteral("$") + t + QStringLiteral("$");
    return readableMath(t);
}

QString correctFeedback(const QString &reference, const QString &answer, Match match)
{
    const QString ref = readableAnswer(reference);
    const QString given = answer.trimmed();
    if (match == Match::Same)
        return QStringLiteral("Correct: the answer is %1.").arg(ref);
    if (match == Match::Rounded)
        return QStringLiteral("Correct: %1 is %2 rounded.").arg(given, ref);
    return QStringLiteral("Correct: %1 equals %2.").arg(given, ref);
}

QString wrongFeedback(const QString &expected)
{
    return QStringLiteral("Not quite: the expected answer is %1.").arg(expected);
}

} // namespace

QString MathAnswerGrader::plainForm(const QString &text)
{
    QString t = text;
    t.remove('$');
    t = readableMath(QStringLiteral("$") + t + QStringLiteral("$")).toLower();
    static const QRegularExpression space(QStringLiteral("\\s+"));
    t.remove(space);
    while (t.endsWith('.'))
        t.chop(1);
    return t;
}

QList<MathAnswerGrader::Choice> MathAnswerGrader::choices(const QString &question)
{
    QList<Choice> out;
    static const QRegularExpression line(QStringLiteral("^\\s*\\(([A-Za-z0-9])\\)\\s*(.*?)\\s*$"),
                                         QRegularExpression::MultilineOption);
    auto it = line.globalMatch(question);
    while (it.hasNext()) {
        const auto m = it.next();
        out.append({m.captured(1), m.captured(2)});
    }
    return out;
}

bool MathAnswerGrader::sameAnswer(const QString &reference, const QString &answer)
{
    return compareAnswers(reference, answer) != Match::No;
}

Grade MathAnswerGrader::grade(const QString &question, const QString &referenceAnswer, const QString &answer) const
{
    if (answer.size() > maxAnswerLength)
        return {false, QStringLiteral("Not quite: an answer can have at most %1 characters.").arg(maxAnswerLength)};
    const QList<Choice> options = choices(question);
    qsizetype correct = -1;
    for (qsizetype i = 0; i < options.size() && correct < 0; ++i)
        if (options[i].text == referenceAnswer.trimmed())
            correct = i;
    for (qsizetype i = 0; i < options.size() && correct < 0; ++i)
        if (plainForm(options[i].text) == plainForm(referenceAnswer))
            correct = i;

    if (correct >= 0) {
        const Choice &right = options[correct];
        const QString expected = QStringLiteral("(%1) %2").arg(right.label, readableAnswer(right.text));
        const QString given = answer.trimmed();
        // By text first (choices may be numbers or letters themselves): the right
        // choice, or another one.
        const QString plain = plainForm(given);
        if (plain == plainForm(right.text))
            return {true, QStringLiteral("Correct: %1.").arg(expected)};
        for (const Choice &other : options)
            if (&other != &right && plain == plainForm(other.text))
                return {false, wrongFeedback(expected)};
        // By letter: "B", "(b)", "B)", "B.", or "B) text".
        static const QRegularExpression byLetter(
            QStringLiteral("^\\(?([A-Za-z0-9])\\)?(?:[.):]|\\s*$)(?:\\s+.*)?$|^\\(([A-Za-z0-9])\\)\\s*.*$"));
        const auto m = byLetter.match(given);
        if (m.hasMatch() && (given.size() <= 4 || given.at(1) == ')' || given.at(0) == '(' || given.at(1) == '.')) {
            QString letter = (m.captured(1).isEmpty() ? m.captured(2) : m.captured(1)).toUpper();
            const bool numericLabels = options.first().label.at(0).isDigit();
            if (numericLabels && letter.at(0).isLetter())
                letter = QString::number(letter.at(0).unicode() - 'A' + 1);
            if (!numericLabels && letter.at(0).isDigit())
                letter = QString(QChar('A' + letter.toInt() - 1));
            if (letter == right.label.toUpper())
                return {true, QStringLiteral("Correct: %1.").arg(expected)};
            const bool isLabel = std::any_of(options.begin(), options.end(),
                                             [&](const Choice &c) { return c.label.toUpper() == letter; });
            if (isLabel || given.size() <= 3)
                return {false, wrongFeedback(expected)};
        }
        // The right choice's value in another form ("1/12" for "\\frac{1}{12}").
        if (compareAnswers(right.text, given) != Match::No)
            return {true, QStringLiteral("Correct: %1 equals %2.").arg(given, expected)};
        return {false, wrongFeedback(expected)};
    }

    const Match match = compareAnswers(referenceAnswer, answer);
    if (match == Match::No)
        return {false, wrongFeedback(readableAnswer(referenceAnswer))};
    return {true, correctFeedback(referenceAnswer, answer, match)};
}

} // namespace engines
