#include "CloudLog.h"

#include <QList>
#include <algorithm>
#include <QtGlobal>
#include <cstdio>
#include <cstdlib>

namespace cloud {

namespace {

bool needsEscape(uint c)
{
    switch (QChar::category(c)) {
    case QChar::Other_Control:       // C0, DEL, C1
    case QChar::Other_Format:        // bidirectional overrides and other invisible marks
    case QChar::Separator_Line:      // U+2028
    case QChar::Separator_Paragraph: // U+2029
        return true;
    default: return false;
    }
}

void writeEscaped(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    const QByteArray line = escapeControlCharacters(qFormatLogMessage(type, context, message)).toUtf8() + '\n';
    std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
    std::fflush(stderr);
    if (type == QtFatalMsg)
        std::abort();
}

} // namespace

QString escapeControlCharacters(QStringView text)
{
    // Most lines need nothing: say so without decoding them.
    const bool plain = std::none_of(text.begin(), text.end(), [](QChar c) {
        return c == QLatin1Char('\\') || c.isSurrogate() || needsEscape(c.unicode());
    });
    if (plain)
        return text.toString();
    QString out;
    out.reserve(text.size());
    for (const uint c : text.toUcs4()) {
        if (c == '\\') {
            out += QLatin1String("\\\\");
        } else if (c == '\n') {
            out += QLatin1String("\\n");
        } else if (c == '\r') {
            out += QLatin1String("\\r");
        } else if (c == '\t') {
            out += QLatin1String("\\t");
        } else if (c < 0x100 && needsEscape(c)) {
            out += QStringLiteral("\\x%1").arg(uint(c), 2, 16, QLatin1Char('0'));
        } else if (needsEscape(c)) {
            out += QStringLiteral("\\u{%1}").arg(uint(c), 4, 16, QLatin1Char('0'));
        } else {
            const char32_t character = c;
            out += QString::fromUcs4(&character, 1);
        }
    }
    return out;
}

void installEscapingLogHandler()
{
    qInstallMessageHandler(writeEscaped);
}

} // namespace cloud
