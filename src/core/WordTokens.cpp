#include "WordTokens.h"

QStringList wordTokens(const QString &text)
{
    // Lower-case first: full case mapping can change the length ("İ" becomes "i" and a mark).
    const QString lower = text.toLower();
    const qsizetype n = lower.size();
    const QChar *chars = lower.constData();
    QStringList words;
    qsizetype start = -1;
    for (qsizetype i = 0; i < n;) {
        char32_t cp = chars[i].unicode();
        qsizetype len = 1;
        if (chars[i].isHighSurrogate() && i + 1 < n && chars[i + 1].isLowSurrogate()) {
            cp = QChar::surrogateToUcs4(chars[i], chars[i + 1]);
            len = 2;
        }
        // A lone surrogate is neither a letter nor a mark, so it separates.
        if (QChar::isLetterOrNumber(cp)) {
            if (start < 0)
                start = i;
        } else if (start >= 0 && !QChar::isMark(cp)) {
            words.append(lower.mid(start, i - start));
            start = -1;
        }
        i += len;
    }
    if (start >= 0)
        words.append(lower.mid(start));
    return words;
}
