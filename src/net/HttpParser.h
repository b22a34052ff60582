#pragma once

#include "HttpMessage.h"

#include <QByteArray>
#include <memory>

namespace net {

// Size limits applied while a message is parsed. Header bytes are the sum of
// the lengths of every header name and value.
struct HttpLimits {
    qsizetype maxUrlBytes = 8 * 1024;
    qsizetype maxHeaderBytes = 64 * 1024;
    int maxHeaderCount = 100;
    qsizetype maxBodyBytes = 16 * 1024 * 1024; // as sent on the wire, before decoding
};

// One incremental HTTP/1.1 parser (llhttp underneath) for both halves: requests
// on the server, responses on the client. feed() stops after each complete
// message so pipelined messages can be taken one at a time.
class HttpParser {
public:
    enum class Mode { Request, Response };
    enum class Status { NeedMore, Complete, Failed };
    enum class Failure { None, Malformed, UrlTooLong, HeadersTooLarge, BodyTooLarge };

    HttpParser(Mode mode, HttpLimits limits = {});
    ~HttpParser();
    HttpParser(const HttpParser &) = delete;
    HttpParser &operator=(const HttpParser &) = delete;

    // Parses up to one message from the bytes; returns how many were consumed.
    // Bytes after a complete message are left for the next call (after reset()).
    qsizetype feed(const char *data, qsizetype size);
    qsizetype feed(const QByteArray &bytes) { return feed(bytes.constData(), bytes.size()); }
    // The peer closed the connection: completes a body that runs until close.
    void finish();
    // Clears the message so the next one on the same connection can be parsed.
    void reset();
    // For a response to HEAD: the headers describe a body that never comes.
    void setExpectNoBody(bool noBody) { m_noBody = noBody; }

    Status status() const { return m_status; }
    Failure failure() const { return m_failure; }
    QByteArray errorReason() const { return m_errorReason; }
    bool headersComplete() const { return m_headersComplete; }
    bool started() const { return m_started; }
    // Whether the connection may carry another message after this one.
    bool keepAlive() const { return m_keepAlive; }
    // Whether the request asked for "Expect: 100-continue".
    bool expectsContinue() const;

    // The message (valid once Complete; headers once headersComplete()).
    QByteArray method() const { return m_method; }
    QByteArray url() const { return m_url; }
    int statusCode() const { return m_statusCode; }
    QByteArray reason() const { return m_reason; }
    const Headers &headers() const { return m_headers; }
    const QByteArray &body() const { return m_body; }
    QByteArray takeBody() { return std::exchange(m_body, {}); }

private:
    struct Impl;
    friend struct Impl;
    void fail(Failure failure, QByteArray reason);
    bool countHeaderBytes(size_t len);
    void clearMessage();

    std::unique_ptr<Impl> d;
    Mode m_mode;
    HttpLimits m_limits;
    Status m_status = Status::NeedMore;
    Failure m_failure = Failure::None;
    QByteArray m_errorReason;
    bool m_noBody = false;
    bool m_started = false;
    bool m_headersComplete = false;
    bool m_keepAlive = false;
    QByteArray m_method, m_url, m_reason;
    int m_statusCode = 0;
    Headers m_headers;
    QByteArray m_field, m_value;
    qsizetype m_headerBytes = 0;
    qsizetype m_preambleBytes = 0;
    QByteArray m_body;
};

} // namespace net
