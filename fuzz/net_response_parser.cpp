// libFuzzer target: HTTP responses as the client parses them, fed in pieces,
// several messages per input, bodies decoded as the client would.
#include "net/Compression.h"
#include "net/HttpParser.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    // The first byte picks the piece size and whether the request was HEAD.
    const qsizetype step = (data[0] & 0x3f) + 1;
    const bool head = data[0] & 0x40;
    const QByteArray input(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));

    net::HttpLimits limits;
    limits.maxHeaderBytes = 4096;
    limits.maxHeaderCount = 32;
    limits.maxBodyBytes = 64 * 1024;
    net::HttpParser parser(net::HttpParser::Mode::Response, limits);
    parser.setExpectNoBody(head);
    qsizetype offset = 0;
    int messages = 0;
    while (offset < input.size() && messages < 16) {
        const QByteArray piece = input.mid(offset, step);
        offset += parser.feed(piece);
        if (parser.status() == net::HttpParser::Status::Failed)
            return 0;
        if (parser.status() == net::HttpParser::Status::Complete) {
            ++messages;
            const auto decoded = net::compression::decodeContent(net::headerValue(parser.headers(), "content-encoding"),
                                                                 parser.body(), 256 * 1024);
            (void)decoded;
            if (!parser.keepAlive())
                return 0;
            parser.reset();
            parser.setExpectNoBody(head);
        }
    }
    parser.finish();
    return 0;
}
