#pragma once

#include <QByteArrayView>
#include <QString>

namespace cloud {

// The text with every control character written as an escape ("\n", "\x1b",
// "\u{202e}"), backslashes doubled: what a caller puts in a path or a name can
// neither start a log line of its own nor send a terminal escape.
QString escapeControlCharacters(QStringView text);

// Writes every log message to standard error, one line each, escaped as above:
// "2026-03-02T10:15:00.123 [warning |error ]message" (local time).
// Request lines may wait up to 100 ms, warnings and errors not at all.
void installEscapingLogHandler();
// An info line given as UTF-8 bytes, for the line every request writes: printable
// ASCII goes to the log as it is, anything else through qInfo and the escaping above.
void logInfo(QByteArrayView text);
// Writes what waits (before the process ends, or where a reader needs it now).
void flushLog();

} // namespace cloud
