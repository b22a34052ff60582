/*
 * Checks the compression helpers from both sides: gzip, zlib-wrapped and raw deflate streams must
 * round-trip, the output limit must stop decoding at exactly the given byte count, damaged or
 * trailing input must come back as Corrupt, and decodeContent must map Content-Encoding header
 * values, stacked ones included, to a decoder or to Unsupported. rawDeflate calls zlib directly,
 * so inflate is also tested on a stream that cz::deflate does not produce here.
 */
#include "net/Compression.h"

#include <gtest/gtest.h>
#include <QRandomGenerator>
#include <zlib.h>

namespace cz = net::compression;
using cz::DecodeStatus;

namespace {

QByteArray sample()
{
    // Repetitive numbered lines compress well, so the limit and damage tests work on a stream with
    // a real compression ratio.
    QByteArray text;
    for (int i = 0; i < 2000; ++i)
        text += "question " + QByteArray::number(i) + " answer\n";
    return text;
}

QByteArray rawDeflate(const QByteArray &input)
{
    z_stream zs{};
    // Negative windowBits (-15) makes zlib write a raw deflate stream, with no zlib header and no
    // Adler-32 trailer; 6 is the level and 8 the memLevel.
    deflateInit2(&zs, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    // deflateBound is the most output one Z_FINISH call can produce for this input, so a single
    // deflate call finishes the stream without a loop.
    QByteArray out(int(deflateBound(&zs, uLong(input.size()))), '\0');
    zs.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(input.constData()));
    zs.avail_in = uInt(input.size());
    zs.next_out = reinterpret_cast<Bytef *>(out.data());
    zs.avail_out = uInt(out.size());
    deflate(&zs, Z_FINISH);
    // Shrinks the buffer from the bound to the bytes zlib actually wrote.
    out.resize(qsizetype(zs.total_out));
    deflateEnd(&zs);
    return out;
}

} // namespace

TEST(Compression, RoundTrips)
{
    const QByteArray text = sample();
    // Random bytes barely compress, which covers streams that end up no smaller than their input;
    // the fixed seed 7 keeps every run the same.
    QByteArray noise(100000, '\0');
    QRandomGenerator rng(7);
    for (char &c : noise)
        c = char(rng.bounded(256));
    // The one-byte input is the smallest nonempty stream.
    for (const QByteArray &input : {text, noise, QByteArray("x")}) {
        // The limit equals the input size, so passing also shows that output of exactly the limit
        // is allowed.
        const cz::Decoded gz = cz::gunzip(cz::gzip(input), input.size());
        EXPECT_EQ(gz.status, DecodeStatus::Ok);
        EXPECT_EQ(gz.data, input);
        const cz::Decoded zl = cz::inflate(cz::deflate(input), input.size());
        EXPECT_EQ(zl.status, DecodeStatus::Ok);
        EXPECT_EQ(zl.data, input);
        // inflate must accept a raw deflate stream as well as a zlib-wrapped one.
        const cz::Decoded raw = cz::inflate(rawDeflate(input), input.size());
        EXPECT_EQ(raw.status, DecodeStatus::Ok);
        EXPECT_EQ(raw.data, input);
    }
}

TEST(Compression, ConcatenatedGzipMembers)
{
    // Two gzip members back to back must decode as one body, "one " followed by "two".
    const cz::Decoded out = cz::gunzip(cz::gzip("one ") + cz::gzip("two"), 100);
    EXPECT_EQ(out.status, DecodeStatus::Ok);
    EXPECT_EQ(out.data, "one two");
}

TEST(Compression, OutputLimitIsExact)
{
    const QByteArray text = sample();
    EXPECT_EQ(cz::gunzip(cz::gzip(text), text.size()).status, DecodeStatus::Ok);
    // One byte under the decoded size must fail as TooLarge rather than return truncated data.
    EXPECT_EQ(cz::gunzip(cz::gzip(text), text.size() - 1).status, DecodeStatus::TooLarge);
    EXPECT_EQ(cz::inflate(cz::deflate(text), text.size() - 1).status, DecodeStatus::TooLarge);
    // An empty encoding passes the body through unchanged, but the limit still applies to it.
    EXPECT_EQ(cz::decodeContent("", text, text.size() - 1).status, DecodeStatus::TooLarge);
}

TEST(Compression, BombStopsAtTheLimit)
{
    // 16 MiB of zeros compress to about 16 KiB; the decoder must stop at 1 MiB.
    const QByteArray bomb = cz::gzip(QByteArray(16 * 1024 * 1024, '\0'), 9);
    // Makes sure the bomb really is small, so the TooLarge result comes from the decoded size and
    // not from the input size.
    ASSERT_LT(bomb.size(), 32 * 1024);
    const cz::Decoded out = cz::decodeContent("gzip", bomb, 1024 * 1024);
    EXPECT_EQ(out.status, DecodeStatus::TooLarge);
    // On TooLarge no partial output is handed back.
    EXPECT_TRUE(out.data.isEmpty());
}

TEST(Compression, DamagedInputIsCorrupt)
{
    const QByteArray good = cz::gzip(sample());
    QByteArray flipped = good;
    // XOR with 0x55 flips four bits of the middle byte, inside the compressed data, so the stream
    // structure or its checksum no longer holds.
    flipped[flipped.size() / 2] = char(flipped[flipped.size() / 2] ^ 0x55);
    // The cases are a gzip stream missing its last five bytes, one flipped byte, input with no
    // gzip header, and a valid stream followed by bytes that are not another gzip member.
    const QByteArray cases[] = {good.left(good.size() - 5), flipped, "not compressed at all", good + "trailing junk"};
    for (const QByteArray &input : cases)
        EXPECT_EQ(cz::gunzip(input, 1 << 20).status, DecodeStatus::Corrupt);
    // A zlib stream missing its last three bytes has an incomplete trailer and must be Corrupt,
    // not Ok.
    EXPECT_EQ(cz::inflate(cz::deflate(sample()).chopped(3), 1 << 20).status, DecodeStatus::Corrupt);
}

TEST(Compression, ContentEncodingHeaderValues)
{
    const QByteArray text = "hello hello hello";
    struct Case {
        QByteArray encoding;
        QByteArray body;
        DecodeStatus status;
    };
    // Encoding names match case-insensitively and x-gzip counts as gzip; a list is undone from
    // right to left, so "deflate, gzip" is gzip wrapped around deflate data; "br" and five stacked
    // codings are Unsupported; a gzip label on a plain body is Corrupt.
    const Case cases[] = {
        {"", text, DecodeStatus::Ok},
        {"identity", text, DecodeStatus::Ok},
        {"GZIP", cz::gzip(text), DecodeStatus::Ok},
        {"x-gzip", cz::gzip(text), DecodeStatus::Ok},
        {"deflate", cz::deflate(text), DecodeStatus::Ok},
        {"deflate, gzip", cz::gzip(cz::deflate(text)), DecodeStatus::Ok},
        {"br", text, DecodeStatus::Unsupported},
        {"gzip, gzip, gzip, gzip, gzip", text, DecodeStatus::Unsupported},
        {"gzip", text, DecodeStatus::Corrupt},
    };
    for (const Case &c : cases) {
        const cz::Decoded out = cz::decodeContent(c.encoding, c.body, 1000);
        EXPECT_EQ(out.status, c.status) << c.encoding.constData();
        if (c.status == DecodeStatus::Ok) {
            EXPECT_EQ(out.data, text) << c.encoding.constData();
        }
    }
    // An empty body labelled gzip decodes as Ok, because responses such as HEAD or 204 carry the
    // header without a body.
    EXPECT_EQ(cz::decodeContent("gzip", "", 10).status, DecodeStatus::Ok) << "empty bodies of HEAD or 204";
}
