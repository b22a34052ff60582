#pragma once

#include <QString>

namespace cloud {

// The text with every control character written as an escape ("\n", "\x1b",
// "\u{202e}"), backslashes doubled: what a caller puts in a path or a name can
// neither start a log line of its own nor send a terminal escape.
QString escapeControlCharacters(QStringView text);

// Writes every log message to standard error, one line each, formatted by the
// message pattern and escaped as above.
void installEscapingLogHandler();

} // namespace cloud
