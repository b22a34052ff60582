// libFuzzer target: requests as the server parses them (pipelined, in pieces),
// with the target split and the body decoded as the server would.
#include "net/Compression.h"
#include "net/HttpParser.h"
#include "net/HttpWire.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    // The first byte sets the piece size from 1 to 128 bytes: 0x85 masks to 5, so the input is fed
    // in pieces of 6 bytes.
    const qsizetype step = (data[0] & 0x7f) + 1;
    const QByteArray input(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));

    net::HttpLimits limits;
    limits.maxUrlBytes = 1024;
    limits.maxHeaderBytes = 4096;
    limits.maxHeaderCount = 32;
    limits.maxBodyBytes = 64 * 1024;
    net::HttpParser parser(net::HttpParser::Mode::Request, limits);
    QByteArray pending;
    qsizetype offset = 0;
    int messages = 0;
    // Ends after 16 complete messages, or once every piece has been taken and no unconsumed bytes
    // of the last piece remain.
    while ((offset < input.size() || !pending.isEmpty()) && messages < 16) {
        if (pending.isEmpty()) {
            pending = input.mid(offset, step);
            offset += pending.size();
        }
        // feed returns how many bytes it took, and only those are dropped. Bytes after the end of
        // one message stay in pending and are fed again after reset, so a pipelined next request
        // is parsed from its first byte.
        pending.remove(0, parser.feed(pending));
        if (parser.status() == net::HttpParser::Status::Failed)
            return 0;
        if (parser.status() == net::HttpParser::Status::Complete) {
            ++messages;
            QByteArray path, query;
            net::splitTarget(parser.url(), &path, &query);
            const auto decoded = net::compression::decodeContent(net::headerValue(parser.headers(), "content-encoding"),
                                                                 parser.body(), 256 * 1024);
            (void)decoded;
            if (!parser.keepAlive())
                return 0;
            parser.reset();
        }
    }
    // Reached when the input ends, possibly in the middle of a message, or after 16 messages.
    parser.finish();
    return 0;
}
