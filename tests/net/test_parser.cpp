/*
 * Drives HttpParser in request and response mode, both byte by byte and with whole buffers, over
 * framing by Content-Length, chunked coding, close-delimited bodies and interim 100 responses, and
 * checks keep-alive, pipelining with reset() between messages and every configured limit at its
 * boundary. Callers feed bytes and read status(): NeedMore until the message is Complete or
 * Failed, and feed returns how many bytes it consumed, so any leftover bytes belong to the next
 * message. finish() marks the end of input, which completes a close-delimited body or fails a
 * truncated one. Framing that two parsers could split differently must fail.
 */
#include "net/HttpParser.h"

#include <gtest/gtest.h>
#include <functional>

using net::HttpLimits;
using net::HttpParser;
using Status = HttpParser::Status;
using Failure = HttpParser::Failure;

namespace {

// Feeds the bytes in pieces of `step` bytes; stops at the first complete or failed message.
qsizetype feedInSteps(HttpParser &parser, const QByteArray &bytes, qsizetype step)
{
    // offset counts the bytes the parser accepted, not the bytes offered to it.
    qsizetype offset = 0;
    // Stops as soon as the parser leaves NeedMore, so bytes after a finished or failed message are
    // never fed.
    while (offset < bytes.size() && parser.status() == Status::NeedMore) {
        const QByteArray piece = bytes.mid(offset, step);
        const qsizetype used = parser.feed(piece);
        offset += used;
        // A short count means the message ended inside this piece, and the rest belongs to
        // whatever follows.
        if (used < piece.size())
            break;
    }
    return offset;
}

} // namespace

TEST(HttpParser, ResponseBodiesSplitAtEveryByteBoundary)
{
    struct Case {
        const char *name;
        QByteArray wire;
        QByteArray body;
    };
    // The chunked case includes a chunk extension ";ext=1" and a trailer field, and neither may
    // end up in the body; in the last case the interim 100 Continue is consumed and parsing goes
    // on to the final 200.
    const Case cases[] = {
        {"content-length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nX-A: 1\r\n\r\nhello", "hello"},
        {"chunked",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nhel\r\n2;ext=1\r\nlo\r\n0\r\nTrailer: x\r\n\r\n",
         "hello"},
        {"empty", "HTTP/1.1 204 No Content\r\n\r\n", ""},
        {"interim 100 first", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", "ok"},
    };
    for (const Case &c : cases) {
        // Every piece size from one byte to the whole message puts a split at each byte boundary,
        // inside CRLFs and chunk-size lines too.
        for (qsizetype step = 1; step <= c.wire.size(); ++step) {
            HttpParser parser(HttpParser::Mode::Response);
            const qsizetype used = feedInSteps(parser, c.wire, step);
            ASSERT_EQ(parser.status(), Status::Complete) << c.name << " step " << step;
            EXPECT_EQ(used, c.wire.size()) << c.name;
            EXPECT_EQ(parser.body(), c.body) << c.name;
            // Only 200 and 204 pass, so the interim 100 must never be the code that statusCode()
            // reports.
            EXPECT_EQ(parser.statusCode() == 204 ? 204 : 200, parser.statusCode()) << c.name;
            // Each case is HTTP/1.1 without Connection: close, so all of them stay keep-alive.
            EXPECT_TRUE(parser.keepAlive()) << c.name;
        }
    }
}

TEST(HttpParser, ResponseHeadersAndReason)
{
    HttpParser parser(HttpParser::Mode::Response);
    // The two Set-Cookie fields stay separate entries and "Empty:" is kept with an empty value,
    // giving four headers.
    parser.feed("HTTP/1.1 404 Not Here\r\nSet-Cookie: a=1\r\nSet-Cookie: b=2\r\nEmpty:\r\nContent-Length: 0\r\n\r\n");
    ASSERT_EQ(parser.status(), Status::Complete);
    EXPECT_EQ(parser.statusCode(), 404);
    EXPECT_EQ(parser.reason(), "Not Here");
    // The lowercase name finds the mixed-case fields, so header lookup ignores case.
    EXPECT_EQ(net::headerValues(parser.headers(), "set-cookie"), (QList<QByteArray>{"a=1", "b=2"}));
    EXPECT_EQ(parser.headers().size(), 4);
    EXPECT_EQ(net::headerValue(parser.headers(), "empty"), "");
}

TEST(HttpParser, KeepAliveDetection)
{
    // HTTP/1.1 defaults to keep-alive unless Connection: close is sent; HTTP/1.0 defaults to close
    // unless Connection: keep-alive is sent.
    const std::pair<QByteArray, bool> cases[] = {
        {"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", true},
        {"HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 0\r\n\r\n", false},
        {"HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n", false},
        {"HTTP/1.0 200 OK\r\nConnection: keep-alive\r\nContent-Length: 0\r\n\r\n", true},
    };
    for (const auto &[wire, keepAlive] : cases) {
        HttpParser parser(HttpParser::Mode::Response);
        parser.feed(wire);
        ASSERT_EQ(parser.status(), Status::Complete) << wire.constData();
        EXPECT_EQ(parser.keepAlive(), keepAlive) << wire.constData();
    }
}

TEST(HttpParser, BodyUntilCloseNeedsFinish)
{
    HttpParser parser(HttpParser::Mode::Response);
    // With neither Content-Length nor Transfer-Encoding, the body runs until the connection
    // closes, so only finish() can complete it and the connection cannot be reused.
    parser.feed("HTTP/1.1 200 OK\r\n\r\nall of it");
    EXPECT_EQ(parser.status(), Status::NeedMore);
    parser.finish();
    ASSERT_EQ(parser.status(), Status::Complete);
    EXPECT_EQ(parser.body(), "all of it");
    EXPECT_FALSE(parser.keepAlive());
}

TEST(HttpParser, TruncatedOrBrokenResponsesFail)
{
    // The cases are a non-numeric status code, a non-numeric Content-Length, a chunk size that is
    // not hex, Content-Length together with chunked, and a first line that is not a status line.
    const QByteArray cases[] = {
        "HTTP/1.1 abc OK\r\n\r\n",
        "HTTP/1.1 200 OK\r\nContent-Length: x\r\n\r\n",
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
        "HTTP/1.1 200 OK\r\nContent-Length: 1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
        "garbage\r\n\r\n",
    };
    for (const QByteArray &wire : cases) {
        HttpParser parser(HttpParser::Mode::Response);
        parser.feed(wire);
        // finish() forces a verdict on a parser still waiting for input, so each case ends Failed
        // even if feed alone left it at NeedMore.
        parser.finish();
        EXPECT_EQ(parser.status(), Status::Failed) << wire.constData();
        EXPECT_EQ(parser.failure(), Failure::Malformed) << wire.constData();
        EXPECT_FALSE(parser.errorReason().isEmpty());
    }
    HttpParser truncated(HttpParser::Mode::Response);
    // Three of ten promised body bytes and then end of input: a truncated body must fail, not
    // complete short.
    truncated.feed("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc");
    truncated.finish();
    EXPECT_EQ(truncated.status(), Status::Failed);

    HttpParser silent(HttpParser::Mode::Response);
    silent.finish();
    // finish() before any byte leaves NeedMore, so a connection that closed without answering is
    // told apart from a broken message.
    EXPECT_EQ(silent.status(), Status::NeedMore) << "no byte at all is not a broken message";
}

TEST(HttpParser, HeadResponseHasNoBody)
{
    HttpParser parser(HttpParser::Mode::Response);
    // A HEAD response's Content-Length describes a body that is never sent, so the message
    // completes at the end of the headers and the whole header block is consumed.
    parser.setExpectNoBody(true);
    const QByteArray wire = "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n";
    EXPECT_EQ(parser.feed(wire), wire.size());
    ASSERT_EQ(parser.status(), Status::Complete);
    EXPECT_TRUE(parser.body().isEmpty());
}

TEST(HttpParser, PipelinedRequestsOneAtATime)
{
    // Three requests in one buffer: one without a body, one with a Content-Length body and one
    // chunked.
    const QByteArray wire = "GET /a?x=1 HTTP/1.1\r\nHost: h\r\n\r\n"
                            "POST /b HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\n\r\nabc"
                            "PUT /c HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n1\r\nz\r\n0\r\n\r\n";
    HttpParser parser(HttpParser::Mode::Request);
    QList<QByteArray> seen;
    qsizetype offset = 0;
    while (offset < wire.size()) {
        // Each feed call consumes one message only, and its return value moves the offset to the
        // start of the next request.
        offset += parser.feed(wire.mid(offset));
        ASSERT_EQ(parser.status(), Status::Complete);
        seen.append(parser.method() + ' ' + parser.url() + ' ' + parser.body());
        EXPECT_TRUE(parser.keepAlive());
        // reset() readies the same parser for the next message on the connection.
        parser.reset();
    }
    // The GET entry ends in a space because its body is empty, and url() keeps the query string.
    EXPECT_EQ(seen, (QList<QByteArray>{"GET /a?x=1 ", "POST /b abc", "PUT /c z"}));
}

TEST(HttpParser, RequestExpectContinue)
{
    HttpParser parser(HttpParser::Mode::Request);
    // The Expect value "100-Continue" is matched case-insensitively; once the headers are in,
    // headersComplete() and expectsContinue() are true while the body is still missing, so a
    // server can answer 100 Continue before the client sends the body.
    parser.feed("POST / HTTP/1.1\r\nHost: h\r\nExpect: 100-Continue\r\nContent-Length: 2\r\n\r\n");
    EXPECT_EQ(parser.status(), Status::NeedMore);
    EXPECT_TRUE(parser.headersComplete());
    EXPECT_TRUE(parser.expectsContinue());
    parser.feed("ok");
    EXPECT_EQ(parser.status(), Status::Complete);
}

// Each limit: the value exactly at the limit passes, one more byte fails.
struct LimitCase {
    const char *name;
    // Builds a request exactly at the limit for extra 0 and one byte or one header over it for
    // extra 1.
    std::function<QByteArray(int extra)> request;
    Failure failure;
};

class HttpParserLimits : public testing::TestWithParam<LimitCase> {};

TEST_P(HttpParserLimits, ExactlyAtTheLimitPassesOneMoreFails)
{
    HttpLimits limits;
    limits.maxUrlBytes = 50;
    limits.maxHeaderBytes = 100;
    limits.maxHeaderCount = 5;
    limits.maxBodyBytes = 100;
    // Steps of 1, 7 and more than any whole request check that a limit trips the same however the
    // input is split.
    for (const qsizetype step : {qsizetype(1), qsizetype(7), qsizetype(100000)}) {
        HttpParser atLimit(HttpParser::Mode::Request, limits);
        feedInSteps(atLimit, GetParam().request(0), step);
        EXPECT_EQ(atLimit.status(), Status::Complete) << GetParam().name << " " << atLimit.errorReason().constData();

        HttpParser over(HttpParser::Mode::Request, limits);
        feedInSteps(over, GetParam().request(1), step);
        EXPECT_EQ(over.status(), Status::Failed) << GetParam().name;
        EXPECT_EQ(over.failure(), GetParam().failure) << GetParam().name;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Limits, HttpParserLimits,
    testing::Values(
        LimitCase{"url",
                  [](int extra) { return "GET /" + QByteArray(49 + extra, 'u') + " HTTP/1.1\r\nHost: h\r\n\r\n"; },
                  Failure::UrlTooLong},
        // "Host"+"h" = 5 and "X-Pad" = 5: the pad value brings names and values to 100.
        LimitCase{
            "header bytes",
            [](int extra) { return "GET / HTTP/1.1\r\nHost: h\r\nX-Pad: " + QByteArray(90 + extra, 'p') + "\r\n\r\n"; },
            Failure::HeadersTooLarge},
        LimitCase{"header count",
                  [](int extra) {
                      // Host and four X- headers make five, equal to maxHeaderCount; a sixth is
                      // reported as HeadersTooLarge.
                      QByteArray wire = "GET / HTTP/1.1\r\nHost: h\r\n";
                      for (int i = 0; i < 4 + extra; ++i)
                          wire += "X-" + QByteArray::number(i) + ": v\r\n";
                      return wire + "\r\n";
                  },
                  Failure::HeadersTooLarge},
        LimitCase{"content-length body",
                  [](int extra) {
                      return "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: " + QByteArray::number(100 + extra) +
                          "\r\n\r\n" + QByteArray(100 + extra, 'b');
                  },
                  Failure::BodyTooLarge},
        LimitCase{"chunked body",
                  [](int extra) {
                      // Chunk size 0x32 is 50, so two 50-byte chunks make exactly 100 body bytes;
                      // the second size is written in hex, 0x33 being 51 when extra is 1, so the
                      // limit counts decoded data across chunks.
                      return "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n32\r\n" +
                          QByteArray(50, 'b') + "\r\n" + QByteArray::number(50 + extra, 16) + "\r\n" +
                          QByteArray(50 + extra, 'b') + "\r\n0\r\n\r\n";
                  },
                  Failure::BodyTooLarge}),
    [](const testing::TestParamInfo<LimitCase> &info) {
        // Test parameter names may hold only letters, digits and underscores, so "content-length
        // body" becomes "content_length_body".
        std::string name = info.param.name;
        for (char &c : name)
            if (!isalnum(uchar(c)))
                c = '_';
        return name;
    });

TEST(HttpParser, EndlessHeaderLineIsCutOff)
{
    HttpLimits limits;
    limits.maxHeaderBytes = 1000;
    HttpParser parser(HttpParser::Mode::Request, limits);
    // This header line never ends; up to ten 64 KiB feeds of spaces must still trip
    // maxHeaderBytes, so bytes of an unfinished line count against the limit.
    parser.feed("GET / HTTP/1.1\r\nX-Long:");
    const QByteArray spaces(64 * 1024, ' ');
    for (int i = 0; i < 10 && parser.status() == Status::NeedMore; ++i)
        parser.feed(spaces);
    EXPECT_EQ(parser.status(), Status::Failed);
    EXPECT_EQ(parser.failure(), Failure::HeadersTooLarge);
}

TEST(HttpParser, RequestSmugglingShapesAreRejected)
{
    // The cases are Content-Length together with chunked, two different Content-Lengths, a coding
    // list that does not end in chunked, a space before the colon, chunk data followed by two
    // bytes that are not CRLF, and bare LF LF in place of CRLF.
    const QByteArray cases[] = {
        "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
        "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\nabcd",
        "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked, identity\r\n\r\n0\r\n\r\n",
        "GET / HTTP/1.1\r\nHost : h\r\n\r\n",
        // Chunk data must end in CRLF, not in any two bytes.
        "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabcXY0\r\n\r\n",
        "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\n\n0\r\n\r\n",
    };
    for (const QByteArray &wire : cases) {
        HttpParser parser(HttpParser::Mode::Request);
        parser.feed(wire);
        EXPECT_EQ(parser.status(), Status::Failed) << wire.constData();
    }
}
