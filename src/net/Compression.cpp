/*
 * Wraps zlib's inflate and deflate streams to decode and encode HTTP bodies. decodeContent parses
 * a Content-Encoding list and undoes each coding, starting from the last. It sends gzip to gunzip
 * and deflate to inflate, and both of those call inflateWith with a different windowBits value.
 * gzip and deflate encode through deflateWith. Decoding checks the growing output against
 * maxOutput after every chunk, and each failure returns a status with empty data, never partial
 * output.
 */
#include "Compression.h"

#include <QList>
#include <zlib.h>

namespace net::compression {

namespace {

// Each inflate call writes at most this much into a stack buffer before the size check.
constexpr qsizetype kChunk = 64 * 1024;
// The most codings accepted in one Content-Encoding value.
constexpr int kMaxCodings = 4;

// windowBits: 15+16 gzip, 15 zlib, -15 raw deflate.
Decoded inflateWith(const QByteArray &input, qsizetype maxOutput, int windowBits, bool multiMember)
{
    Decoded out;
    z_stream zs{};
    if (inflateInit2(&zs, windowBits) != Z_OK)
        return {DecodeStatus::Corrupt, {}};
    zs.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(input.constData()));
    zs.avail_in = uInt(input.size());
    char buffer[kChunk];
    int rc = Z_OK;
    for (;;) {
        zs.next_out = reinterpret_cast<Bytef *>(buffer);
        zs.avail_out = sizeof buffer;
        rc = ::inflate(&zs, Z_NO_FLUSH);
        const qsizetype produced = qsizetype(sizeof buffer - zs.avail_out);
        // Checked before appending, so data never holds more than maxOutput bytes. On overflow,
        // the output gathered so far is discarded.
        if (out.data.size() + produced > maxOutput) {
            out = {DecodeStatus::TooLarge, {}};
            break;
        }
        out.data.append(buffer, produced);
        // A stream ended. With no input left, the body is complete. If input remains, it is read
        // as a further gzip member when multiMember is set; otherwise the trailing bytes make the
        // body Corrupt.
        if (rc == Z_STREAM_END) {
            if (zs.avail_in == 0)
                break;
            if (!multiMember) {
                out = {DecodeStatus::Corrupt, {}};
                break;
            }
            // The reset keeps the input position, so inflating resumes at the next member's
            // header.
            if (inflateReset(&zs) != Z_OK) {
                out = {DecodeStatus::Corrupt, {}};
                break;
            }
            continue;
        }
        // Z_BUF_ERROR with fresh output space: the input ended before the stream did.
        if (rc != Z_OK) {
            out = {DecodeStatus::Corrupt, {}};
            break;
        }
    }
    // Reached on every path after a successful init, so the zlib state is always released.
    inflateEnd(&zs);
    return out;
}

QByteArray deflateWith(const QByteArray &input, int level, int windowBits)
{
    z_stream zs{};
    if (deflateInit2(&zs, level, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return {};
    QByteArray out;
    // Sized from deflateBound plus slack, so that a single Z_FINISH call can write the whole
    // stream. If that call does not reach Z_STREAM_END, the result is resized to empty.
    out.resize(qsizetype(deflateBound(&zs, uLong(input.size()))) + 32);
    zs.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(input.constData()));
    zs.avail_in = uInt(input.size());
    zs.next_out = reinterpret_cast<Bytef *>(out.data());
    zs.avail_out = uInt(out.size());
    const int rc = ::deflate(&zs, Z_FINISH);
    out.resize(rc == Z_STREAM_END ? qsizetype(zs.total_out) : 0);
    deflateEnd(&zs);
    return out;
}

} // namespace

Decoded gunzip(const QByteArray &input, qsizetype maxOutput)
{
    return inflateWith(input, maxOutput, 15 + 16, true);
}

Decoded inflate(const QByteArray &input, qsizetype maxOutput)
{
    // RFC 9110 "deflate" is zlib wrapped; a zlib header's first two bytes form a
    // multiple of 31, which raw deflate data rarely does.
    const bool zlibWrapped =
        input.size() >= 2 && (uchar(input[0]) & 0x0f) == 8 && ((uchar(input[0]) << 8) | uchar(input[1])) % 31 == 0;
    return inflateWith(input, maxOutput, zlibWrapped ? 15 : -15, false);
}

Decoded decodeContent(const QByteArray &contentEncoding, const QByteArray &body, qsizetype maxOutput)
{
    // Empty items, as in "gzip,,", and "identity" are skipped. Names are compared in lower case.
    QList<QByteArray> codings;
    for (const QByteArray &part : contentEncoding.split(',')) {
        const QByteArray coding = part.trimmed().toLower();
        if (!coding.isEmpty() && coding != "identity")
            codings.append(coding);
    }
    if (codings.size() > kMaxCodings)
        return {DecodeStatus::Unsupported, {}};
    // With no coding to undo or no body to decode, the body passes through unchanged, but it must
    // still fit within maxOutput.
    if (codings.isEmpty() || body.isEmpty()) {
        if (body.size() > maxOutput)
            return {DecodeStatus::TooLarge, {}};
        return {DecodeStatus::Ok, body};
    }
    Decoded current{DecodeStatus::Ok, body};
    // Codings are listed in the order they were applied: undo from the last.
    for (auto it = codings.crbegin(); it != codings.crend(); ++it) {
        if (*it == "gzip" || *it == "x-gzip")
            current = gunzip(current.data, maxOutput);
        else if (*it == "deflate")
            current = inflate(current.data, maxOutput);
        else
            return {DecodeStatus::Unsupported, {}};
        // The first step that fails ends decoding, and its status is returned.
        if (current.status != DecodeStatus::Ok)
            return current;
    }
    return current;
}

QByteArray gzip(const QByteArray &input, int level)
{
    // 15 + 16 asks zlib for a gzip header and trailer. An init or finish failure gives an empty
    // array.
    return deflateWith(input, level, 15 + 16);
}

QByteArray deflate(const QByteArray &input, int level)
{
    return deflateWith(input, level, 15);
}

} // namespace net::compression
