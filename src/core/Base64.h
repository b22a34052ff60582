#pragma once

#include <QByteArray>
#include <optional>

// RFC 4648 base64 with "+" "/" and "=" padding, in its one canonical form: no
// whitespace or line breaks, padding only at the end, unused trailing bits zero
// (so no two texts decode to the same bytes). Anything else gives nullopt.
std::optional<QByteArray> strictBase64Decode(const QByteArray &text);
