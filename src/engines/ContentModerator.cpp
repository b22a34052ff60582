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

bool hasPhoneNumber(const QString &text)
{
    // Formats that maths does not produce: an international prefix, an area code in
    // brackets, or 3-3-4 digit groups joined by the same "-" or "." (a list of
    // numbers in a question uses commas, a range uses one dash).
    static const QList<QRegularExpression> patterns{
        QRegularExpression(
            QStringLiteral("(?<![\\w+])\\+\\d{1,3}[\\s.-]?\\(?\\d{1,4}\\)?(?:[\\s.-]?\\d{2,4}){2,4}\\b")),
        QRegularExpression(QStringLiteral("(?<!\\w)\\(\\d{3}\\)\\s?\\d{3}[\\s.-]\\d{4}\\b")),
        QRegularExpression(QStringLiteral("\\b\\d{3}([-.])\\d{3}\\1\\d{4}\\b")),
        QRegularExpression(QStringLiteral("\\b(?:phone|tel|telephone|mobile|cell|call|text|whatsapp)\\b[^0-9\\n]{0,12}"
                                          "\\d[\\d\\s.-]{6,}\\d"),
                           QRegularExpression::CaseInsensitiveOption),
    };
    for (const auto &pattern : patterns)
        if (pattern.match(text).hasMatch())
            return true;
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
