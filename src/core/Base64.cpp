/*
 * Decodes base64 only in its canonical form. Hand checks first reject what Qt would tolerate: a
 * wrong length, stray characters and padding before data. Qt then decodes, and re-encoding catches
 * stray trailing bits.
 */
#include "Base64.h"

std::optional<QByteArray> strictBase64Decode(const QByteArray &text)
{
    if (text.size() % 4 != 0)
        return std::nullopt;
    qsizetype padding = 0;
    for (const char c : text) {
        const bool alphabet =
            (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
        if (c == '=')
            ++padding;
        else if (!alphabet || padding > 0)
            return std::nullopt; // foreign character, or data after padding
    }
    // Three padding characters, as in "A===", cannot end a valid group.
    if (padding > 2)
        return std::nullopt;
    const auto result =
        QByteArray::fromBase64Encoding(text, QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
    if (result.decodingStatus != QByteArray::Base64DecodingStatus::Ok)
        return std::nullopt;
    // Non-canonical trailing bits would let two texts name the same bytes.
    if (result.decoded.toBase64() != text)
        return std::nullopt;
    // Only the exact encoding of its bytes gets here. "QR==" fails above, because its byte "A"
    // encodes as "QQ==".
    return result.decoded;
}
