#include "CloudLog.h"

#include <QDateTime>
#include <QDebug>
#include <QList>
#include <algorithm>
#include <atomic>
#include <QtGlobal>
#include <cstdio>
#include <mutex>
#include <thread>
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

// Appends "2026-03-02T10:15:00.123 ", local time; the text of the second is made once per second.
void appendTimestamp(QByteArray &out)
{
    static thread_local qint64 second = -1;
    static thread_local QByteArray secondText;
    const qint64 ms = QDateTime::currentMSecsSinceEpoch();
    if (ms / 1000 != second) {
        second = ms / 1000;
        secondText = QDateTime::fromSecsSinceEpoch(second).toString(QStringLiteral("yyyy-MM-ddThh:mm:ss")).toLatin1();
    }
    const int millis = int(ms % 1000);
    const char tail[] = {'.', char('0' + millis / 100), char('0' + millis / 10 % 10), char('0' + millis % 10), ' '};
    out += secondText;
    out.append(tail, sizeof tail);
}

// Request lines are written in batches, at most 100 ms late, instead of one write
// per request; warnings and errors are written at once, and so is everything
// before the process exits.
class LogWriter {
public:
    LogWriter() :
        m_flusher([this] {
            for (;;) { // the writer lives as long as the process
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                write();
            }
        })
    {}
    void add(const QByteArray &line, bool now)
    {
        {
            std::lock_guard lock(m_pendingMutex);
            m_pending += line;
            if (!now && m_pending.size() <= 32 * 1024)
                return;
        }
        write();
    }
    void flush() { write(); }

private:
    // Lines are taken under one lock and written under another, so adding a line never
    // waits for standard error; batches still go out in the order they were taken.
    void write()
    {
        std::lock_guard writing(m_writeMutex);
        QByteArray out;
        {
            std::lock_guard lock(m_pendingMutex);
            out.swap(m_pending);
            m_pending.reserve(out.size());
        }
        if (out.isEmpty())
            return;
        std::fwrite(out.constData(), 1, size_t(out.size()), stderr);
        std::fflush(stderr);
    }

    std::mutex m_writeMutex;
    std::mutex m_pendingMutex;
    QByteArray m_pending;
    std::thread m_flusher;
};

LogWriter &logWriter()
{
    // Never destroyed: Qt may still log while static objects go away.
    static LogWriter *writer = [] {
        auto *created = new LogWriter;
        std::atexit([] { logWriter().flush(); });
        return created;
    }();
    return *writer;
}

void writeEscaped(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    QByteArray line;
    appendTimestamp(line);
    if (type == QtWarningMsg)
        line += "warning ";
    else if (type == QtCriticalMsg || type == QtFatalMsg)
        line += "error ";
    line += escapeControlCharacters(message).toUtf8();
    line += '\n';
    logWriter().add(line, type != QtInfoMsg && type != QtDebugMsg);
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

std::atomic<bool> escapingHandlerInstalled{false};

void installEscapingLogHandler()
{
    logWriter();
    qInstallMessageHandler(writeEscaped);
    escapingHandlerInstalled = true;
}

void logInfo(QByteArrayView text)
{
    const bool plain = std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7f && c != '\\'; });
    if (!plain || !escapingHandlerInstalled) {
        qInfo().noquote() << QString::fromUtf8(text);
        return;
    }
    QByteArray line;
    line.reserve(text.size() + 32);
    appendTimestamp(line);
    line += text;
    line += '\n';
    logWriter().add(line, false);
}

void flushLog()
{
    logWriter().flush();
}

} // namespace cloud
