/*
 * Grades a typed maths answer against a reference answer and returns the verdict with feedback.
 * grade first collects "(A) text" choice lines, and if the reference is one of them, it accepts
 * the answer by choice text, by label or by value. Otherwise askedBy reads what the question asks
 * for: degrees, rounding, simplest form and units. compareAnswers then turns both texts into
 * shapes (tuples, intervals, sets, matrices or plain lists) of normalised atoms and compares them
 * item by item, first by plain text and then through GiNaC under a shared mutex. The strength of
 * the match (same, equivalent or rounded) picks the feedback wording.
 */
#include "MathAnswerGrader.h"

#include "MathExpression.h"

#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <cmath>
#include <numeric>

namespace engines {
namespace {

// One answer item after normalisation: the remaining text plus the percent, degree and unit marks
// taken off it.
struct Atom {
    QString text;
    bool percent = false;
    bool degrees = false; // typed with a degree sign or "degrees"
    QString unit;         // a known unit after the number, in one spelling ("cm")
};

// What the question asks of the form of its answer.
struct Asked {
    bool degrees = false;  // angles in degrees: pi/6 answers 30 degrees
    int decimals = -1;     // -1: no rounding asked; else a rounded decimal with at least max(1, decimals) places
    bool simplest = false; // "simplest form", "lowest terms": no reducible fraction or radical
    QSet<QString> units;   // known units the question measures in ("4 cm by 6 cm", "in metres")
};

QString canonicalUnit(const QString &word);

// Questions are outside text: only their start is read for these phrases.
constexpr qsizetype askedScanLength = 4000;

// Reads the lowercased opening of the question. For rounding, the first pattern that matches wins,
// in the order "nearest …", "N decimal places", then any rounding word.
Asked askedBy(const QString &question)
{
    Asked asked;
    const QString q = question.left(askedScanLength).toLower();
    static const QRegularExpression degrees(QStringLiteral("\\\\circ|°|\\bdegrees?\\b"));
    asked.degrees = degrees.match(q).hasMatch();
    static const QRegularExpression nearest(
        QStringLiteral("nearest\\s+(?:(tenth)|(hundredth)|(thousandth)|(ten-thousandth|ten thousandth))"));
    static const QRegularExpression places(QStringLiteral("\\b(\\d|one|two|three|four)\\s+decimal\\s+places?"));
    static const QRegularExpression anyDecimal(
        QStringLiteral("\\bdecimals?\\b|\\bround(?:ed|ing)?\\b|\\bapproximat|\\bsignificant\\s+(?:figures|digits)"));
    if (const auto m = nearest.match(q); m.hasMatch()) {
        // Only one of the four groups can match, and its number is the place count: "nearest
        // hundredth" gives 2.
        for (int i = 1; i <= 4; ++i)
            if (!m.captured(i).isEmpty())
                asked.decimals = i;
    } else if (const auto p = places.match(q); p.hasMatch()) {
        static const QStringList words{QStringLiteral("one"), QStringLiteral("two"), QStringLiteral("three"),
                                       QStringLiteral("four")};
        const QString n = p.captured(1);
        // A digit is taken as it stands ("3 decimal places" gives 3), and a word maps by its
        // position ("two" gives 2).
        asked.decimals = n.at(0).isDigit() ? n.toInt() : int(words.indexOf(n)) + 1;
    } else if (anyDecimal.match(q).hasMatch()) {
        // 0 means rounding is asked for without a place count. compareAtoms then demands at least
        // 2 decimals.
        asked.decimals = 0;
    }
    static const QRegularExpression simplest(
        QStringLiteral("simplest\\s+(?:radical\\s+)?form|lowest\\s+terms|fully\\s+simplified|simplify\\s+completely"));
    asked.simplest = simplest.match(q).hasMatch();
    // Units the question itself uses after a number or names ("in centimetres"): an answer
    // in one of them (squared or cubed for an area or a volume) is the question's own.
    static const QRegularExpression unitWords(QStringLiteral(
        "(?:\\d\\s*|\\bin\\s+|\\\\text\\{\\s*)(mm|cm|km|m|kg|g|mg|ft|in|yd|mi|ml|l|millimet(?:er|re)s?|"
        "centimet(?:er|re)s?|kilomet(?:er|re)s?|met(?:er|re)s?|inch(?:es)?|feet|foot|yards?|miles?|grams?|kilograms?|"
        "milligrams?|millilit(?:er|re)s?|lit(?:er|re)s?)\\b"));
    // Each unit the question uses is stored under its one spelling, so "in metres" adds "m".
    for (auto it = unitWords.globalMatch(q); it.hasNext();) {
        const QString unit = canonicalUnit(it.next().captured(1));
        if (!unit.isEmpty())
            asked.units.insert(unit);
    }
    return asked;
}

// One spelling per unit, so "5 centimeters" meets "5 cm"; units outside the list are not judged.
QString canonicalUnit(const QString &word)
{
    // Built once on first use. Every spelling maps to the first entry of its group, so
    // "centimetres" gives "cm".
    static const QHash<QString, QString> aliases = [] {
        QHash<QString, QString> h;
        const QList<QStringList> groups{
            {"mm", "millimeter", "millimeters", "millimetre", "millimetres"},
            {"cm", "centimeter", "centimeters", "centimetre", "centimetres"},
            {"m", "meter", "meters", "metre", "metres"},
            {"km", "kilometer", "kilometers", "kilometre", "kilometres"},
            {"in", "inch", "inches"},
            {"ft", "foot", "feet"},
            {"yd", "yard", "yards"},
            {"mi", "mile", "miles"},
            {"g", "gram", "grams"},
            {"kg", "kilogram", "kilograms"},
            {"mg", "milligram", "milligrams"},
            {"s", "sec", "second", "seconds"},
            {"min", "minute", "minutes"},
            {"h", "hr", "hrs", "hour", "hours"},
            {"ml", "milliliter", "milliliters", "millilitre", "millilitres"},
            {"l", "liter", "liters", "litre", "litres"},
        };
        for (const QStringList &g : groups)
            for (const QString &w : g)
                h.insert(w, g.first());
        return h;
    }();
    static const QRegularExpression firstWord(QStringLiteral("^\\s*([A-Za-z]+)"));
    const auto m = firstWord.match(word);
    // Only the first run of letters is read, lowercased: "cm^2" gives "cm", "mL" gives "ml", "m/s"
    // gives "m". A word outside the table gives an empty string.
    return m.hasMatch() ? aliases.value(m.captured(1).toLower()) : QString();
}

struct AnswerShape {
    QList<Atom> items;
    // open and close stay null when the answer had no enclosing brackets, and compareShapes reads
    // that as a bracket-free tuple.
    bool ordered = false;     // (a, b) or [a, b): order and brackets matter
    bool anyBrackets = false; // vectors: order matters, bracket style does not
    QChar open, close;
};

QString stripDelimiters(QString s)
{
    // Takes off \boxed{} or \fbox{} first. A surrounding $…$ goes only when its content does not
    // start with a digit. Trailing single periods go, but a text ending in ".." keeps its dots.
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
    // A group must begin and end a number, so "1,2345" and "3.14,159" are left as they are.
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
    // "1 000 000": groups of three digits after a space.
    static const QRegularExpression spaced(QStringLiteral("(?<![\\d.,])\\d{1,3}(?: \\d{3})+(?![\\d,.])"));
    QString joined;
    last = 0;
    auto spacedIt = spaced.globalMatch(out);
    while (spacedIt.hasNext()) {
        const auto m = spacedIt.next();
        joined += out.mid(last, m.capturedStart() - last);
        joined += m.captured(0).remove(' ');
        last = m.capturedEnd();
    }
    joined += out.mid(last);
    return joined;
}

bool hasLetters(const QString &s)
{
    // LaTeX commands are removed first, so "\frac{1}{2}" has no letters while "2x" has one.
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
    static const QRegularExpression infinity(QStringLiteral("\\\\infty|∞|\\binfinity\\b|\\binf\\b"),
                                             QRegularExpression::CaseInsensitiveOption);
    // Infinity spellings become "∞" before anything else, so "-\infty" survives later steps as
    // "-∞".
    s.replace(infinity, QStringLiteral("∞"));
    static const QRegularExpression currency(QStringLiteral("\\\\\\$|\\$|€|£|\\bUSD\\b|\\bEUR\\b"));
    s.remove(currency);
    static const QRegularExpression percent(QStringLiteral("\\s*(?:\\\\%|%|\\bpercent\\b|\\bper cent\\b)\\s*$"));
    // Percent and degree marks count only at the very end of the item.
    if (percent.match(s).hasMatch()) {
        atom.percent = true;
        s.remove(percent);
    }
    static const QRegularExpression degrees(QStringLiteral("\\s*(?:\\^\\s*\\{?\\\\circ\\}?|°|\\bdegrees?\\b)\\s*$"));
    if (degrees.match(s).hasMatch()) {
        atom.degrees = true;
        s.remove(degrees);
    }
    // LaTeX text at the end of an answer is a unit: "5\text{ cm}^2", "3 \mbox{ inches}".
    static const QRegularExpression latexUnit(QStringLiteral(
        "(?<=[\\d})\\s])\\s*\\\\(?:text|mbox|mathrm|textnormal)\\{[^{}]*\\}(?:\\s*\\^\\s*\\{?[23]\\}?)?\\s*$"));
    if (const auto u = latexUnit.match(s); u.hasMatch()) {
        static const QRegularExpression braced(QStringLiteral("\\{([^{}]*)\\}"));
        atom.unit = canonicalUnit(braced.match(u.captured(0)).captured(1));
        s.remove(latexUnit);
    }
    // A leading "x =" (one unknown).
    static const QRegularExpression leadingUnknown(QStringLiteral("^\\s*[A-Za-z]\\s*=\\s*(?=[^=]+$)"));
    // Only a single letter before a lone '=' is dropped: "x = 5" becomes "5", while "x = y = 5" is
    // left whole.
    s.remove(leadingUnknown);
    // Plain-word units after a number: "12 cm", "36 signatures", "5 m/s".
    static const QRegularExpression knownUnits(QStringLiteral(
        "(?<=[\\d)])\\s*(?:cm|mm|km|m|kg|g|mg|s|sec|min|h|hr|hrs|ft|in|yd|mi|mph|kph|km/h|m/s|ml|mL|L|l|lb|lbs|oz|"
        "units?|sq|square|cubic|inches|inch|feet|foot|yards?|miles?|meters?|metres?|hours?|minutes?|seconds?|days?|"
        "weeks?|months?|years?|dollars?|cents?|euros?|pounds?)(?:\\s*(?:\\^?[23²³]|squared|cubed))?\\.?\\s*$"));
    // Against a numeric reference, any trailing words after a digit or ')' are a unit unless they
    // are a maths word. "24 cm^2" gives text "24" and unit "cm", "36 signatures" gives "36" with
    // no unit, and "3 pi" is kept whole.
    if (referenceIsNumeric) {
        // The unit may carry its power: "24 cm^2", "8 m^{3}".
        static const QRegularExpression trailingWords(
            QStringLiteral("^(.*[\\d)])\\s*([A-Za-z][A-Za-z\\s./²³-]*(?:\\^\\s*\\{?[23]\\}?)?)$"));
        const auto m = trailingWords.match(s);
        static const QRegularExpression mathWords(QStringLiteral("\\b(?:pi|sqrt|sin|cos|tan|log|ln|exp|i)\\b|^[a-z]$"));
        if (m.hasMatch() && !mathWords.match(m.captured(2).trimmed()).hasMatch()) {
            atom.unit = canonicalUnit(m.captured(2));
            s = m.captured(1);
        }
    } else {
        // Otherwise only the listed unit words are removed, and the unit is recorded only when
        // canonicalUnit knows it.
        if (const auto u = knownUnits.match(s); u.hasMatch())
            atom.unit = canonicalUnit(u.captured(0));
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
    // Splits on ',' or ';' only at bracket depth 0, so "(1,2), (3,4)" gives "(1,2)" and "(3,4)".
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
    // Then splits on a spaced "and" or "or", plain or in \text{}, and drops blank pieces: "x = 2
    // or x = 3" gives two items.
    static const QRegularExpression words(QStringLiteral("\\s+(?:and|or|\\\\text\\{\\s*(?:and|or)\\s*\\})\\s+"));
    for (const QString &part : parts)
        for (const QString &piece : part.split(words))
            if (!piece.trimmed().isEmpty())
                out << piece.trimmed();
    return out;
}

QStringList expandPlusMinus(const QString &item)
{
    // One plus-minus sign expands to two items, "2 \pm 3" to "2 + 3" and "2 - 3". A second sign of
    // the same spelling leaves the item as it is.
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
    // The order matters: wrappers and thousands separators go first, so the bracket and list
    // checks below see the bare answer.
    QString s = removeThousandsSeparators(stripDelimiters(text));
    s.replace(QStringLiteral("\\left"), QString());
    s.replace(QStringLiteral("\\right"), QString());
    // Column vectors and matrices compare entry by entry, whatever brackets the student uses.
    static const QRegularExpression matrix(QStringLiteral("^\\\\begin\\{([pbv]?matrix)\\}(.*)\\\\end\\{\\1\\}$"),
                                           QRegularExpression::DotMatchesEverythingOption);
    const auto mm = matrix.match(s.trimmed());
    if (mm.hasMatch()) {
        QStringList cells;
        // Rows split on the LaTeX row break and cells on '&', giving the entries in reading order.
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
            // The first bracket must close only at the last character. In "(1,2),(3,4)" the depth
            // returns to 0 at index 4, so the text is not one tuple.
            if (depth == 0 && i + 1 < s.size()) {
                closesAtEnd = false;
                break;
            }
        }
        if (closesAtEnd) {
            const QStringList inner = splitTopLevel(s.mid(1, s.size() - 2));
            // A single bracketed item such as "(5)" falls through to the plain split and keeps its
            // brackets in the atom text.
            if (inner.size() > 1) {
                // Braces make an unordered set. Parentheses and square brackets keep order and
                // must match exactly.
                shape.ordered = s.at(0) != '{';
                shape.open = s.at(0);
                shape.close = s.back();
                for (const QString &item : inner)
                    shape.items << normaliseAtom(item, referenceIsNumeric);
                return shape;
            }
        }
    }
    // Without enclosing brackets the items are unordered, and open stays null.
    for (const QString &item : splitTopLevel(s))
        for (const QString &value : expandPlusMinus(item))
            shape.items << normaliseAtom(value, referenceIsNumeric);
    return shape;
}

bool isTerminatingDecimal(double value, int maxDecimals)
{
    // Scales by 10^maxDecimals and checks for a whole number within 1e-6: 0.125 gives 125000
    // (true), while 1/3 gives 333333.33 (false).
    const double scaled = value * std::pow(10.0, maxDecimals);
    return std::abs(scaled - std::round(scaled)) < 1e-6;
}

int decimalsOf(const QString &literal)
{
    // Counts digits after the point of a plain decimal: "-0.50" gives 2, while "5" or "1/3" gives
    // -1.
    static const QRegularExpression decimal(QStringLiteral("^\\s*-?\\d*\\.(\\d+)\\s*$"));
    const auto m = decimal.match(literal);
    return m.hasMatch() ? int(m.captured(1).size()) : -1;
}

// A rounded decimal against an exact value that has no short decimal form
// (1/3 -> 0.33, 2π -> 6.28), in either direction.
bool roundedMatch(const QString &decimalText, double decimalValue, double exactValue, int minDecimals)
{
    // For "0.33" against 1/3: k = 2, 1/3 has no six-place form, and |0.33 - 0.3333| ≤ 0.005, so it
    // matches. A text that is not a plain decimal gives -1 and never passes.
    const int k = decimalsOf(decimalText);
    if (k < minDecimals)
        return false;
    // An exact value with a short decimal form must be typed exactly: 0.125 rounded to 0.13 does
    // not count.
    if (isTerminatingDecimal(exactValue, 6))
        return false;
    const double step = std::pow(10.0, -k);
    // Half a unit in the last place, widened by a relative 1e-9 so that a value on the boundary
    // survives floating-point error.
    return std::abs(decimalValue - exactValue) <= 0.5 * step * (1 + 1e-9);
}

// The order counts: a higher value is a weaker kind of match, and compareShapes keeps the highest.
enum class Match { No, Same, Equivalent, Rounded };

// Digits a space apart that are not thousands groups ("10 00"): not one number,
// though the comparison form, which drops spaces, would make them one.
bool digitsApart(const QString &text)
{
    static const QRegularExpression apart(QStringLiteral("\\d\\s+\\d"));
    return apart.match(text).hasMatch();
}

// The comparison form's shortcut, unless the answer has digits apart that the
// reference, read the same way with its spaces, does not have ("2 1/2" stays a mixed number).
bool sameComparisonForm(const QString &reference, const QString &answer)
{
    if (MathAnswerGrader::plainForm(reference) != MathAnswerGrader::plainForm(answer))
        return false;
    if (!digitsApart(answer))
        return true;
    // This reading keeps single spaces (simplified) instead of removing them, so "10 00" and
    // "1000" differ here.
    auto spaced = [](QString t) {
        t.remove('$');
        return readableMath(QStringLiteral("$") + t + QStringLiteral("$")).toLower().simplified();
    };
    return spaced(reference) == spaced(answer);
}

bool mentionsPi(const QString &text)
{
    static const QRegularExpression pi(QStringLiteral("\\\\pi|π|\\bpi\\b"));
    return pi.match(text).hasMatch();
}

// Infinity compares as a symbol, sign included: no arithmetic reaches it.
QString infinityForm(QString text)
{
    // "+∞" and "∞" compare equal, while "-∞" stays different.
    text.remove(' ');
    if (text.startsWith('+'))
        text.remove(0, 1);
    return text;
}

Match compareAtoms(MathReader &reader, const Atom &ref, const Atom &ans, const Asked &asked)
{
    // Two different stated units never match, even when convertible: "100 cm" against "1 m" fails.
    if (!ref.unit.isEmpty() && !ans.unit.isEmpty() && ref.unit != ans.unit)
        return Match::No;
    // A bare reference takes the question's units: "24 cm^2" answers an area in cm, "24 kg" does not.
    if (ref.unit.isEmpty() && !ans.unit.isEmpty() && !asked.units.isEmpty() && !asked.units.contains(ans.unit))
        return Match::No;
    // The infinity sign put in by normaliseAtom.
    if (ref.text.contains(QChar(0x221E)) || ans.text.contains(QChar(0x221E)))
        return infinityForm(ref.text) == infinityForm(ans.text) ? Match::Same : Match::No;
    // Percent marks must agree for a text match, so "50%" against "50" goes on to the value
    // checks.
    if (sameComparisonForm(ref.text, ans.text) && ref.percent == ans.percent)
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
    auto a = reader.parse(ans.text);
    if (!r || !a)
        return Match::No;
    // An angle in radians for one in degrees, when the question is in degrees (pi/6 for 30°).
    if ((ref.degrees || asked.degrees) && !ans.degrees && mentionsPi(ans.text) && !mentionsPi(ref.text))
        a = *a * 180 / GiNaC::Pi;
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
    // Rounding is judged only when neither side carries a percent.
    if (rv && av && !ref.percent && !ans.percent) {
        // A rounded answer only where the question asks for one, to as many places as it asks.
        if (asked.decimals >= 0 && roundedMatch(ans.text, *av, *rv, asked.decimals > 0 ? asked.decimals : 2))
            return Match::Rounded;
        // The other direction: the reference itself is a rounded decimal of at least 2 places and
        // the answer is exact, as with "6.28" against "2\pi".
        if (roundedMatch(ref.text, *rv, *av, 2))
            return Match::Rounded;
    }
    return Match::No;
}

Match compareShapes(const AnswerShape &ref, const AnswerShape &ans, const Asked &asked)
{
    MathReader reader;
    if (ref.items.size() != ans.items.size() || ref.items.isEmpty())
        return Match::No;
    // worst keeps the weakest relation found among the items and starts at the strongest.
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
            const Match m = compareAtoms(reader, ref.items[i], ans.items[i], asked);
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
            const Match m = compareAtoms(reader, ref.items[j], ans.items[i], asked);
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

Match compareAnswers(const QString &reference, const QString &answer, const Asked &asked)
{
    if (answer.trimmed().isEmpty())
        return Match::No;
    // The text check comes before the length limit, so long but identical answers still pass.
    if (sameComparisonForm(removeThousandsSeparators(reference), removeThousandsSeparators(answer)))
        return Match::Same;
    // The patterns below backtrack, and GiNaC recurses: only short texts go further.
    if (reference.size() > MathLimits::maxLength || answer.size() > MathLimits::maxLength)
        return Match::No;
    // The reference is numeric when no letter remains after removing \text units, \pi, \sqrt,
    // \frac and similar commands. This one flag decides how trailing words are read as units on
    // both sides.
    const bool numeric = !hasLetters(stripDelimiters(reference).remove(QRegularExpression(
        QStringLiteral("\\\\(?:text|mbox|mathrm)\\{[^{}]*\\}|\\\\pi|\\\\sqrt|\\\\frac|\\\\dfrac|\\\\%|\\\\circ"))));
    // GiNaC work is serialised through one shared mutex, held while both shapes are built and
    // compared.
    std::lock_guard lock(ginacMutex());
    return compareShapes(shapeOf(reference, numeric), shapeOf(answer, numeric), asked);
}

// Whether a number has a square factor above 1 (sqrt(8) = 2 sqrt(2)); numbers past 10 digits are not judged.
bool hasSquareFactor(const QString &digits)
{
    // Trial division by k² up to sqrt(n): 8 is divisible by 4, so true. The 10-digit limit keeps
    // the loop near 10^5 steps at most.
    if (digits.size() > 10)
        return false;
    const qint64 n = digits.toLongLong();
    for (qint64 k = 2; k * k <= n; ++k)
        if (n % (k * k) == 0)
            return true;
    return false;
}

// A fraction of whole numbers that still shares a factor, or a root with a square factor
// ("2/4", "\frac{50}{100}", "\sqrt{8}"): not the simplest form a question may ask for.
bool reducibleForm(const QString &answer)
{
    // The three forms capture in groups 1-2, 3-4 and 5-6, and the loop tests each pair that
    // matched. "\frac{50}{100}" has gcd 50, so it is reducible; "\frac12" reads the digits 1 and
    // 2.
    static const QRegularExpression fractions(
        QStringLiteral("\\\\[dt]?frac\\s*\\{\\s*(\\d{1,9})\\s*\\}\\s*\\{\\s*(\\d{1,9})\\s*\\}|\\\\[dt]?frac(\\d)(\\d)|"
                       "(?<![\\d.])(\\d{1,9})\\s*/\\s*(\\d{1,9})(?![\\d.])"));
    auto it = fractions.globalMatch(answer);
    while (it.hasNext()) {
        const auto m = it.next();
        for (int i = 1; i <= 5; i += 2)
            if (!m.captured(i).isEmpty() && std::gcd(m.captured(i).toLongLong(), m.captured(i + 1).toLongLong()) > 1)
                return true;
    }
    // Only the leading digits under a root are read: "\sqrt{12}" gives 12, which has the factor 4.
    static const QRegularExpression roots(
        QStringLiteral("(?:\\\\sqrt\\s*\\{\\s*|\\\\sqrt|sqrt\\s*\\(?\\s*|√\\s*\\(?\\s*)(\\d+)"));
    auto r = roots.globalMatch(answer);
    while (r.hasNext())
        if (hasSquareFactor(r.next().captured(1)))
            return true;
    return false;
}

QString readableAnswer(const QString &text)
{
    QString t = text.trimmed();
    // Bare LaTeX without '$' is wrapped so that readableMath treats it as maths. Plain text such
    // as "12" is left unwrapped.
    if (!t.contains('$') && (t.contains('\\') || t.contains('^') || t.contains('_') || t.contains('{')))
        t = QStringLiteral("$") + t + QStringLiteral("$");
    return readableMath(t);
}

QString correctFeedback(const QString &reference, const QString &answer, Match match)
{
    // Same shows only the reference. Rounded and Equivalent also repeat the student's own text.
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
    // Existing '$' signs are removed, then the whole text is wrapped as one formula before
    // lowercasing and removing all whitespace. Case, spacing and trailing periods therefore never
    // decide a match.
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
    // The multiline option anchors each "(B) text" line on its own. A label is a single letter or
    // digit, and other lines are ignored.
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
    // An empty Asked gives no rounding, degree, simplest-form or unit hints.
    return compareAnswers(reference, answer, Asked{}) != Match::No;
}

bool MathAnswerGrader::asksForDecimals(const QString &question)
{
    return askedBy(question).decimals >= 0;
}

Grade MathAnswerGrader::grade(const QString &question, const QString &referenceAnswer, const QString &answer) const
{
    // The length limit is checked before any parsing.
    if (answer.size() > maxAnswerLength)
        return {false, QStringLiteral("Not quite: an answer can have at most %1 characters.").arg(maxAnswerLength)};
    const QList<Choice> options = choices(question);
    qsizetype correct = -1;
    // Exact text against the trimmed reference comes first, then the plain form. The first choice
    // found is taken.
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
        // Text comes before labels, so when choices are values an answer like "3" is read as the
        // value 3.
        if (plain == plainForm(right.text))
            return {true, QStringLiteral("Correct: %1.").arg(expected)};
        for (const Choice &other : options)
            if (&other != &right && plain == plainForm(other.text))
                return {false, wrongFeedback(expected)};
        // By letter: "B", "(b)", "B)", "B.", or "B) text".
        static const QRegularExpression byLetter(
            QStringLiteral("^\\(?([A-Za-z0-9])\\)?(?:[.):]|\\s*$)(?:\\s+.*)?$|^\\(([A-Za-z0-9])\\)\\s*.*$"));
        const auto m = byLetter.match(given);
        // A longer input counts as a label only in the forms "(B …", "B) …" or "B. …". A longer
        // "a: …" goes on to the value comparison.
        if (m.hasMatch() && (given.size() <= 4 || given.at(1) == ')' || given.at(0) == '(' || given.at(1) == '.')) {
            QString letter = (m.captured(1).isEmpty() ? m.captured(2) : m.captured(1)).toUpper();
            // Labels are mapped across styles: "B" becomes "2" when choices are numbered, and "2"
            // becomes "B" when they are lettered.
            const bool numericLabels = options.first().label.at(0).isDigit();
            if (numericLabels && letter.at(0).isLetter())
                letter = QString::number(letter.at(0).unicode() - 'A' + 1);
            if (!numericLabels && letter.at(0).isDigit())
                letter = QString(QChar('A' + letter.toInt() - 1));
            if (letter == right.label.toUpper())
                return {true, QStringLiteral("Correct: %1.").arg(expected)};
            const bool isLabel = std::any_of(options.begin(), options.end(),
                                             [&](const Choice &c) { return c.label.toUpper() == letter; });
            // An unknown label still counts as a wrong pick when the input is at most three
            // characters. Longer inputs fall through to the value check.
            if (isLabel || given.size() <= 3)
                return {false, wrongFeedback(expected)};
        }
        // The right choice's value in another form ("1/12" for "\\frac{1}{12}").
        if (compareAnswers(right.text, given, askedBy(question)) != Match::No)
            return {true, QStringLiteral("Correct: %1 equals %2.").arg(given, expected)};
        return {false, wrongFeedback(expected)};
    }

    const Asked asked = askedBy(question);
    const Match match = compareAnswers(referenceAnswer, answer, asked);
    if (match == Match::No)
        return {false, wrongFeedback(readableAnswer(referenceAnswer))};
    // Only an answer that is reducible against a reference that is not is turned down. A reference
    // that is itself reducible never triggers this.
    if (asked.simplest && answer.size() <= MathLimits::maxLength && reducibleForm(answer) &&
        !reducibleForm(referenceAnswer))
        return {false,
                QStringLiteral("Not quite: that is the right value, but the question asks for the simplest "
                               "form, %1.")
                    .arg(readableAnswer(referenceAnswer))};
    return {true, correctFeedback(referenceAnswer, answer, match)};
}

} // namespace engines
