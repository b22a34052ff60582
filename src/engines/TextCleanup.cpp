#include "TextCleanup.h"

#include <QRegularExpression>
#include <QStringList>

namespace engines {
namespace {

QString normaliseCharacters(QString text)
{
    static const QList<std::pair<QString, QString>> replacements{
        {"\u2212", "-"},  {"\u2018", "'"},  {"\u2019", "'"},  {"\u201C", "\""},  {"\u201D", "\""},
        {"\uFB01", "fi"}, {"\uFB02", "fl"}, {"\uFB00", "ff"}, {"\uFB03", "ffi"}, {"\uFB04", "ffl"},
        {"\u00A0", " "},  {"\u2009", " "},  {"\u200B", ""},   {"\t", " "},       {"\r", ""},
    };
    for (const auto &[from, to] : replacements)
        text.replace(from, to);
    // Dashes between numbers or variables are minus signs.
    static const QRegularExpression dashMinus(QStringLiteral("(?<=[\\w)\\s])[\u2013\u2014](?=\\s*[\\w(])"));
    text.replace(dashMinus, QStringLiteral("-"));
    return text;
}

bool isChoiceLine(const QString &line)
{
    static const QRegularExpression choice(QStringLiteral("^(?:\\([A-Ha-h1-8]\\)|[A-H][).:]\\s)"));
    return choice.match(line).hasMatch();
}

// A token made only of symbols that are neither maths nor punctuation.
bool isStrayToken(const QString &token)
{
    static const QString keep = QStringLiteral("+-=×÷/*<>≤≥≠()[]{},.;:?!%$€£°²³√π^'\"·±∞|");
    bool anyWord = false;
    bool allKept = true;
    for (QChar c : token) {
        if (c.isLetterOrNumber())
            anyWord = true;
        else if (!keep.contains(c))
            allKept = false;
    }
    if (anyWord)
        return false;
    if (token == QStringLiteral("|"))
        return true; // table rules and cursor bars
    return !allKept;
}

QString dropStraySymbols(const QString &line)
{
    QStringList tokens = line.split(' ', Qt::SkipEmptyParts);
    QStringList kept;
    for (QString token : tokens) {
        if (isStrayToken(token))
            continue;
        // Trim bullets and boxes glued to a word; bars around a term are an absolute
        // value ("|z|", "|2w-3|?"), which trimming turned into the term itself.
        static const QRegularExpression edgeNoise(QStringLiteral("^[•■□▪●◦~`_|]+|[•■□▪●◦~`_|]+$"));
        static const QRegularExpression absoluteValue(QStringLiteral("^\\|[^|\\s]+\\|[²³?.,;:!)]{0,3}$"));
        if (!absoluteValue.match(token).hasMatch())
            token.remove(edgeNoise);
        if (!token.isEmpty())
            kept << token;
    }
    return kept.join(' ');
}

bool hasLetterOrDigit(const QString &line)
{
    for (QChar c : line)
        if (c.isLetterOrNumber())
            return true;
    return false;
}

bool looksMathematical(const QString &text)
{
    static const QRegularExpression math(QStringLiteral("[=+<>≤≥]|\\d\\s*[a-z]\\b|\\b[a-z]\\s*[-+*/^]"));
    return math.match(text).hasMatch();
}

QString restorePowers(QString text)
{
    // "x2" after a lone lower-case variable (or a coefficient: "2x3"), followed by a
    // non-word character. Chemistry formulas (CO2, H2O) use capitals and are left
    // alone; so are words ("mp3").
    static const QRegularExpression power(QStringLiteral("(?<![A-Za-z.])(\\d*[a-z])([23])(?![\\w.])"));
    QString out;
    qsizetype last = 0;
    auto it = power.globalMatch(text);
    while (it.hasNext()) {
        const auto m = it.next();
        out += text.mid(last, m.capturedStart() - last);
        out += m.captured(1) + (m.captured(2) == QStringLiteral("2") ? QStringLiteral("²") : QStringLiteral("³"));
        last = m.capturedEnd();
    }
    out += text.mid(last);
    // Tesseract often reads a superscript 2 as "?": "x? - 5x" is x², a "?" that
    // ends the question is left alone.
    static const QRegularExpression questionMark(
        QStringLiteral("(?<![A-Za-z])(\\d*[a-z])\\?(?=\\s*[-+=·×*/)<>≤≥]|\\s*\\d)"));
    out.replace(questionMark, QStringLiteral("\\1²"));
    return out;
}

// Symbols the English model of Tesseract does not have, read as letters it does:
// "√" as V ("[V1]", "3V(45 + 1)", "v19"), "∠" as Z ("Z ABC"), and a superscript 2
// after a bracket as "?" ("(i/2)?."). Only in maths, and only where the letter
// cannot be meant: a V before an equals sign ("V1 = 3 V") stays a voltage.
QString restoreMathSymbols(QString text)
{
    static const QRegularExpression root(
        QStringLiteral("(?<![A-Za-z])(?:V(?=\\()|[Vv](?=\\d+(?![\\d.]|\\s*[=<>≤≥])))"));
    text.replace(root, QStringLiteral("√"));
    static const QRegularExpression angle(QStringLiteral("(?<!\\w)Z (?=[A-Y]{1,3}\\b)"));
    text.replace(angle, QStringLiteral("∠ "));
    static const QRegularExpression squared(QStringLiteral("(?<=[)\\]])\\?(?=\\s*[-+=×÷*/<>≤≥]|\\.|,)"));
    text.replace(squared, QStringLiteral("²"));
    return text;
}

// Tesseract reads a drawn "×" as the letter x: between two numbers, with a space
// on each side ("4/3 x 10/6", "(1 x 2)"), it is a times sign, never a variable.
QString restoreTimes(QString text)
{
    static const QRegularExpression times(QStringLiteral("(?<=[\\d)\\]²³]) [xX] (?=[\\d(\\[])"));
    return text.replace(times, QStringLiteral(" × "));
}

} // namespace

QString cleanOcrText(const QString &raw)
{
    const QString text = normaliseCharacters(raw);
    QStringList paragraphs;
    QString current;
    auto flush = [&] {
        if (!current.isEmpty())
            paragraphs << current;
        current.clear();
    };
    for (const QString &rawLine : text.split('\n')) {
        QString line = dropStraySymbols(rawLine.simplified());
        if (!hasLetterOrDigit(line)) {
            if (rawLine.trimmed().isEmpty())
                flush();
            continue;
        }
        if (isChoiceLine(line)) {
            flush();
            current = line;
            continue;
        }
        if (current.isEmpty()) {
            current = line;
        } else if (current.endsWith('-') && current.size() > 1 && current.at(current.size() - 2).isLetter() &&
                   line.at(0).isLower()) {
            current.chop(1); // "differ-\nent" -> "different"
            current += line;
        } else {
            current += ' ' + line;
        }
    }
    flush();

    for (QString &paragraph : paragraphs) {
        paragraph = restoreTimes(paragraph);
        if (looksMathematical(paragraph))
            paragraph = restoreMathSymbols(restorePowers(paragraph));
    }
    return paragraphs.join('\n');
}

} // namespace engines
