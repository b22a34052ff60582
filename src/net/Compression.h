#pragma once

#include <QByteArray>
#include <optional>

// gzip/deflate bodies on zlib. Decoding stops at an output limit, so a small
// compressed body can never grow into unbounded memory.
namespace net::compression {

enum class DecodeStatus { Ok, TooLarge, Corrupt, Unsupported };

struct Decoded {
    DecodeStatus status = DecodeStatus::Ok;
    QByteArray data;
};

// "gzip" (also several members back to back) or "deflate" (zlib wrapped, or raw
// as some servers send it). Output beyond maxOutput bytes gives TooLarge.
Decoded gunzip(const QByteArray &input, qsizetype maxOutput);
Decoded inflate(const QByteArray &input, qsizetype maxOutput);

// Undoes a Content-Encoding header value ("gzip", "deflate", "identity", or a
// comma-separated list applied in order). Anything else gives Unsupported.
Decoded decodeContent(const QByteArray &contentEncoding, const QByteArray &body, qsizetype maxOutput);

QByteArray gzip(const QByteArray &input, int level = 6);
QByteArray deflate(const QByteArray &input, int level = 6); // zlib wrapped

} // namespace net::compression
