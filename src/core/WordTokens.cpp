#include "WordTokens.h"

QStringList wordTokens(const QString &text)
{
    const qsizetype n = text.size();
    const QChar *chars = text.constData();
    QStringList words;
    qsizetype start = -1;
    // Each word is lower-cased on its own (in place, no second copy of the text): case mapping
    // keeps letters letters, and what it adds ("İ" becomes "i" and a dot above) is a mark.
    const auto flush = [&](qsizetype end) {
        words.append(text.mid(start, end - start).toLower());
        start = -1;
    };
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
        } else if (start >= 0 && (cp < 0x300 || !QChar::isMark(cp))) {
            flush(i);
        }
        i += len;
    }
    if (start >= 0)
        flush(n);
    return words;
}
