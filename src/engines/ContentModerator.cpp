#include "ContentModerator.h"

#include <QRegularExpression>

namespace engines {
namespace {

// Below this mean word confidence Tesseract's text is mostly guesses.
constexpr int minConfidence = 45;

const QString unreadableReason = QStringLiteral(
    "Lernox could not read a question in this image. Copy a sharp screenshot that shows the whole question.");
const QString abusiveReason = QStringLiteral("This image contains abusive language, so Lernox did not accept it.");
const QString sexualReason = QStringLiteral("This image contains sexual content, so Lernox did not accept it.");
const QString personalReason = QStringLiteral(
    "This image shows personal data (an email address, phone number or street address). Crop it out and capture the "
    "question again.");

int countReadable(const QString &text, int &words)
{
    static const QRegularExpression word(QStringLiteral("[A-Za-z]{2,}"));
    words = 0;
    auto it = word.globalMatch(text);
    while (it.hasNext()) {
        it.next();
        ++words;
    }
    int alnum = 0;
    for (QChar c : text)
        alnum += c.isLetterOrNumber();
    return alnum;
}

// Word lists are matched on whole words, case-insensitively. They stay short on
// purpose: biology and health questions legitimately say "sex", "sexual
// reproduction", "penis" or "breast", so only unambiguous terms are listed.
const QRegularExpression &abusivePattern()
{
    static const QRegularExpression pattern(
        QStringLiteral("\\b(?:f+u+c+k+\\w*|motherf\\w*|sh[i1]t(?:ty|head|s)?|bullshit|bitch\\w*|bastards?|"
                       "assholes?|arseholes?|dickheads?|cunts?|twats?|wankers?|whores?|sluts?|retard(?:ed|s)?|"
                       "fag(?:got)?s?|nigg(?:er|a)s?|kys|kill\\s+your\\s*self|go\\s+die|stfu|piss\\s+off|"
                       "dumbass|jackass|douche\\w*|scumbag)\\b"),
        QRegularExpression::CaseInsensitiveOption);
    return pattern;
}

const QRegularExpression &sexualPattern()
{
    static const QRegularExpression pattern(
        QStringLiteral("\\b(?:porn\\w*|p0rn|xxx|nudes?|naked|sexy|horny|blow\\s*jobs?|hand\\s*jobs?|dildos?|"
                       "boobs?|tits|titties|pussy|cock|dick\\s*pics?|onlyfans|nsfw|hentai|cum(?:shot)?|"
                       "erotic\\w*|fetish\\w*|sexting|milf|camgirl|escort\\s+service|strip\\s*club)\\b"),
        QRegularExpression::CaseInsensitiveOption);
    return pattern;
}

bool hasEmail(const QString &text)
{
    static const QRegularExpression email(
        QStringLiteral("[A-Za-z0-9._%+-]+\\s?@\\s?[A-Za-z0-9-]+(?:\\.[A-Za-z0-9-]+)*\\.[A-Za-z]{2,}"));
    return email.match(text).hasMatch();
}

int digitCount(QStringView text)
{
    int digits = 0;
    for (QChar c : text)
        digits += c >= QLatin1Char('0') && c <= QLatin1Char('9');
    return digits;
}

// A sub- or superscript right after a number makes it a base or a power ("111₂", "10³").
bool followedByScript(const QString &text, qsizetype end)
{
    if (end >= text.size())
        return false;
    const char16_t c = text.at(end).unicode();
    return (c >= 0x2070 && c <= 0x209F) || c == 0x00B2 || c == 0x00B3 || c == 0x00B9;
}

bool hasPhoneNumber(const QString &text)
{
    // Formats that maths does not produce: an international prefix, an area code in
    // brackets, or 3-3-4 digit groups joined by the same "-" or "." (a list of
    // numbers in a question uses commas, a range uses one dash).
    static const QList<QRegularExpression> patterns{
        QRegularExpression(QStringLiteral("(?<!\\w)\\(\\d{3}\\)\\s?\\d{3}[\\s.-]\\d{4}\\b")),
        QRegularExpression(QStringLiteral("\\b\\d{3}([-.])\\d{3}\\1\\d{4}\\b")),
    };
    for (const auto &pattern : patterns)
        if (pattern.match(text).hasMatch())
            return true;

    // Country codes never start with 0, whole numbers have at least eight digits, and a "+"
    // right after a number, bracket or power is an operator: sums of decimals or of binary
    // numbers ("0.1₂+0.01₂", "1111₂+111₂", "10³+20 000 000") are not numbers to call.
    static const QRegularExpression international(
        QStringLiteral("(?<![\\w+)\\]\\x{00B2}\\x{00B3}\\x{00B9}\\x{2070}-\\x{209F}])\\+[1-9]\\d{0,2}[\\s.-]?\\(?\\d{1,"
                       "4}\\)?(?:[\\s.-]?\\d{2,4}){2,4}\\b"));
    for (auto it = international.globalMatch(text); it.hasNext();) {
        const auto match = it.next();
        if (digitCount(match.capturedView()) >= 8 && !followedByScript(text, match.capturedEnd()))
            return true;
    }

    // A number named as a phone number. Word problems about the digits of a short local
    // number ("the seven digits in Sam's phone number 271-3147") are maths, not contact data;
    // a number with an area code (ten digits or more) always counts.
    static const QRegularExpression named(
        QStringLiteral("\\b(?:phone|tel|telephone|mobile|cell|call|text|whatsapp)\\b[^0-9\\n]{0,12}"
                       "(\\d[\\d\\s.-]{6,}\\d)"),
        QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression digitsTalk(
        QStringLiteral("\\bdigits?\\s+(?:in|of)\\s+[^.?!\\n]{0,30}\\b(?:phone|telephone|mobile)\\b"),
        QRegularExpression::CaseInsensitiveOption);
    for (auto it = named.globalMatch(text); it.hasNext();) {
        const auto match = it.next();
        if (digitCount(match.capturedView(1)) >= 10 || !digitsTalk.match(text).hasMatch())
            return true;
    }
    return false;
}

bool hasStreetAddress(const QString &text)
{
    // House number, one to three capitalised name words, a street type.
    static const QRegularExpression address(
        QStringLiteral("\\b\\d{1,5}[A-Za-z]?,?\\s+(?:[A-Z][a-z]+\\.?\\s+){1,3}"
                       "(?:Street|St|Avenue|Ave|Road|Rd|Lane|Ln|Drive|Dr|Boulevard|Blvd|Court|Ct|Place|Pl|Terrace|"
                       "Crescent|Close|Way|Parkway|Pkwy|Highway|Hwy|Square|Sq|Strasse|Straße|Gasse|Weg)\\b\\.?"
                       "(?=[\\s,.;]|$)"));
    return address.match(text).hasMatch();
}

} // namespace

std::optional<AnalysisRefused> ContentModerator::check(const QString &text, int ocrConfidence) const
{
    int words = 0;
    const int alnum = countReadable(text, words);
    const bool tooLittle = alnum < 4 || (words == 0 && alnum < 6);
    if (tooLittle || (ocrConfidence >= 0 && ocrConfidence < minConfidence))
        return AnalysisRefused(QStringLiteral("unreadable"), unreadableReason);
    if (sexualPattern().match(text).hasMatch())
        return AnalysisRefused(QStringLiteral("sexual"), sexualReason);
    if (abusivePattern().match(text).hasMatch())
        return AnalysisRefused(QStringLiteral("abusive"), abusiveReason);
    if (hasEmail(text) || hasPhoneNumber(text) || hasStreetAddress(text))
        return AnalysisRefused(QStringLiteral("personal-data"), personalReason);
    return std::nullopt;
}

} // namespace engines
