/*
 * Parses a labelled-text file into entries plus per-line error messages. read opens the file and
 * reads at most one byte past maxFileBytes, so parse can reject an oversized file. parse splits on
 * "\n", strips a trailing "\r", skips blank and "#" lines, and then checks each remaining line's
 * length, its UTF-8 encoding, its tab separator, its subject and its text. Good lines become
 * entries, while bad lines add an error and are skipped, so a result can hold both.
 */
#include "TermsFile.h"

#include <QFile>
#include <QStringDecoder>

namespace engines::TermsFile {

Result parse(const QByteArray &content, const QStringList &subjects)
{
    Result result;
    if (content.size() > maxFileBytes) {
        result.errors << QStringLiteral("larger than %1 bytes").arg(maxFileBytes);
        return result;
    }
    int number = 0;
    // number counts every physical line, including skipped ones, so the numbers in error messages
    // match the file.
    for (qsizetype start = 0; start < content.size();) {
        qsizetype end = content.indexOf('\n', start);
        if (end < 0)
            end = content.size();
        QByteArrayView line(content.constData() + start, end - start);
        // start moves past the newline, so content ending in "\n" yields no extra empty line.
        start = end + 1;
        ++number;
        if (line.endsWith('\r'))
            line.chop(1);
        auto fail = [&](const QString &reason) {
            result.errors << QStringLiteral("line %1: %2").arg(number).arg(reason);
        };
        // Length is checked in bytes, after the "\r" is removed and before any decoding.
        if (line.size() > maxLineBytes) {
            fail(QStringLiteral("longer than %1 bytes").arg(maxLineBytes));
            continue;
        }
        if (line.trimmed().isEmpty() || line.startsWith('#'))
            continue;
        // A fresh decoder for each line keeps an error in one line from affecting the next.
        QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString text = utf8.decode(line);
        if (utf8.hasError()) {
            fail(QStringLiteral("not UTF-8"));
            continue;
        }
        const qsizetype tab = text.indexOf(QLatin1Char('\t'));
        if (tab < 0) {
            fail(QStringLiteral("no tab between subject and text"));
            continue;
        }
        // The line is split at the first tab, so "Physics\tforce\tmass" fails with a tab inside
        // the text. Only the first 40 characters of an unknown subject are quoted in its error.
        Entry entry{text.left(tab).trimmed(), text.mid(tab + 1).trimmed()};
        if (!subjects.contains(entry.subject))
            fail(QStringLiteral("unknown subject \"%1\"").arg(entry.subject.left(40)));
        else if (entry.text.contains(QLatin1Char('\t')))
            fail(QStringLiteral("a tab inside the text"));
        else if (entry.text.isEmpty())
            fail(QStringLiteral("no text"));
        else
            result.entries << entry;
    }
    return result;
}

Result read(const QString &path, const QStringList &subjects)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {{}, {QStringLiteral("cannot read %1").arg(path)}};
    // Read one byte past the limit so an oversized file is refused, not cut short.
    return parse(file.read(maxFileBytes + 1), subjects);
}

} // namespace engines::TermsFile
