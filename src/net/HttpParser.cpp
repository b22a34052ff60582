/*
 * Wraps llhttp in an incremental parser. The static callbacks in Impl reach the owning HttpParser
 * through the llhttp data pointer and build up the request line or status, the headers and the
 * body in its fields, checking the HttpLimits as they go. feed() runs llhttp over a chunk and
 * reports how many bytes belonged to the current message; onMessageComplete pauses llhttp so any
 * pipelined bytes after it stay unconsumed. Every limit breach goes through fail(), which records
 * only the first failure and clears keepAlive. A caller feeds until status leaves NeedMore, reads
 * the message, then calls reset() before feeding the rest.
 */
#include "HttpParser.h"

#include "HttpWire.h"

#include <llhttp.h>

namespace net {

namespace {
// Bytes the request line and header section may take beyond the counted
// names and values (separators, line ends, folding whitespace).
constexpr qsizetype kPreambleSlack = 4096;
// Upper bound on body space reserved from Content-Length before any body byte arrives. For
// example, a declared 10 MiB body reserves 1 MiB, and the buffer grows as onBody appends.
constexpr qsizetype kReserveCap = 1024 * 1024;
} // namespace

struct HttpParser::Impl {
    llhttp_t parser;
    llhttp_settings_t settings;

    // Valid because the constructor stores this in parser.data before any execute, and copying is
    // deleted, so the pointer cannot go stale through a copy.
    static HttpParser *self(llhttp_t *p) { return static_cast<HttpParser *>(p->data); }

    static int onMessageBegin(llhttp_t *p)
    {
        // finish() reads this flag to tell a message cut short from a clean close between
        // messages.
        self(p)->m_started = true;
        return 0;
    }
    static int onUrl(llhttp_t *p, const char *at, size_t len)
    {
        auto *s = self(p);
        // The target can arrive in pieces across feed() calls, so the accumulated length plus the
        // new piece is checked.
        if (s->m_url.size() + qsizetype(len) > s->m_limits.maxUrlBytes) {
            s->fail(Failure::UrlTooLong, "request target too long");
            return -1;
        }
        s->m_url.append(at, qsizetype(len));
        return 0;
    }
    static int onStatus(llhttp_t *p, const char *at, size_t len)
    {
        auto *s = self(p);
        // Reason-phrase bytes count toward the same header-byte budget as names and values.
        if (!s->countHeaderBytes(len))
            return -1;
        s->m_reason.append(at, qsizetype(len));
        return 0;
    }
    static int onHeaderField(llhttp_t *p, const char *at, size_t len)
    {
        auto *s = self(p);
        if (!s->countHeaderBytes(len))
            return -1;
        s->m_field.append(at, qsizetype(len));
        return 0;
    }
    static int onHeaderFieldComplete(llhttp_t *p)
    {
        auto *s = self(p);
        // This runs before the new header is appended, hence the +1. With the default limit of 100
        // and 100 headers stored, the 101st name fails.
        if (s->m_headers.size() + 1 > s->m_limits.maxHeaderCount) {
            s->fail(Failure::HeadersTooLarge, "too many header fields");
            return -1;
        }
        return 0;
    }
    static int onHeaderValue(llhttp_t *p, const char *at, size_t len)
    {
        auto *s = self(p);
        if (!s->countHeaderBytes(len))
            return -1;
        s->m_value.append(at, qsizetype(len));
        return 0;
    }
    static int onHeaderValueComplete(llhttp_t *p)
    {
        auto *s = self(p);
        // llhttp lets "Name : value" through outside strict mode; such names are ambiguous.
        if (!isValidHeaderName(s->m_field)) {
            s->fail(Failure::Malformed, "invalid header field name");
            return -1;
        }
        // The exchanges empty both accumulators so the next header's pieces start fresh.
        s->m_headers.append({std::exchange(s->m_field, {}), std::exchange(s->m_value, {})});
        return 0;
    }
    static int onHeadersComplete(llhttp_t *p)
    {
        auto *s = self(p);
        s->m_headersComplete = true;
        if (s->m_mode == Mode::Request)
            s->m_method = llhttp_method_name(llhttp_method_t(p->method));
        else
            s->m_statusCode = p->status_code;
        // A declared length is rejected before any body byte is buffered. With m_noBody set, the
        // length describes a body that never comes, so it is neither checked nor reserved.
        if ((p->flags & F_CONTENT_LENGTH) && !s->m_noBody) {
            if (p->content_length > quint64(s->m_limits.maxBodyBytes)) {
                s->fail(Failure::BodyTooLarge, "body too large");
                return -1;
            }
            s->m_body.reserve(qsizetype(std::min<quint64>(p->content_length, kReserveCap)));
        }
        // Returning 1 tells llhttp to skip the body. Only responses marked as bodiless do this;
        // requests always parse their body.
        return (s->m_noBody && s->m_mode == Mode::Response) ? 1 : 0;
    }
    static int onBody(llhttp_t *p, const char *at, size_t len)
    {
        auto *s = self(p);
        // Chunked and close-delimited bodies declare no length, so the running total is also
        // checked here.
        if (s->m_body.size() + qsizetype(len) > s->m_limits.maxBodyBytes) {
            s->fail(Failure::BodyTooLarge, "body too large");
            return -1;
        }
        s->m_body.append(at, qsizetype(len));
        return 0;
    }
    static int onMessageComplete(llhttp_t *p)
    {
        auto *s = self(p);
        // Interim answers (100 Continue and the like) precede the real one.
        if (s->m_mode == Mode::Response && s->m_statusCode >= 100 && s->m_statusCode < 200 && s->m_statusCode != 101) {
            s->clearMessage();
            return 0;
        }
        s->m_keepAlive = llhttp_should_keep_alive(p) != 0;
        s->m_status = Status::Complete;
        // Pausing makes llhttp_execute return right after this message, which leaves pipelined
        // bytes for the next feed after reset().
        return HPE_PAUSED;
    }
};

HttpParser::HttpParser(Mode mode, HttpLimits limits) : d(std::make_unique<Impl>()), m_mode(mode), m_limits(limits)
{
    llhttp_settings_init(&d->settings);
    d->settings.on_message_begin = &Impl::onMessageBegin;
    d->settings.on_url = &Impl::onUrl;
    d->settings.on_status = &Impl::onStatus;
    d->settings.on_header_field = &Impl::onHeaderField;
    d->settings.on_header_field_complete = &Impl::onHeaderFieldComplete;
    d->settings.on_header_value = &Impl::onHeaderValue;
    d->settings.on_header_value_complete = &Impl::onHeaderValueComplete;
    d->settings.on_headers_complete = &Impl::onHeadersComplete;
    d->settings.on_body = &Impl::onBody;
    d->settings.on_message_complete = &Impl::onMessageComplete;
    llhttp_init(&d->parser, mode == Mode::Request ? HTTP_REQUEST : HTTP_RESPONSE, &d->settings);
    d->parser.data = this;
}

HttpParser::~HttpParser() = default;

// The count is per message and is cleared by clearMessage. Status, field and value callbacks all
// share it.
bool HttpParser::countHeaderBytes(size_t len)
{
    m_headerBytes += qsizetype(len);
    if (m_headerBytes > m_limits.maxHeaderBytes) {
        fail(Failure::HeadersTooLarge, "header section too large");
        return false;
    }
    return true;
}

void HttpParser::fail(Failure failure, QByteArray reason)
{
    // Only the first failure is kept, so a limit reason set in a callback survives the generic
    // error that llhttp reports afterwards.
    if (m_status == Status::Failed)
        return;
    m_status = Status::Failed;
    m_failure = failure;
    m_errorReason = std::move(reason);
    m_keepAlive = false;
}

qsizetype HttpParser::feed(const char *data, qsizetype size)
{
    // A Complete or Failed parser consumes nothing until reset(), so callers must reset between
    // pipelined messages.
    if (m_status != Status::NeedMore || size <= 0)
        return 0;
    const llhttp_errno_t err = llhttp_execute(&d->parser, data, size_t(size));
    qsizetype consumed = size;
    switch (err) {
    case HPE_OK: break;
    case HPE_PAUSED:
        // The error position marks where llhttp stopped at the end of the message, so consumed
        // excludes the bytes that follow.
        consumed = qsizetype(llhttp_get_error_pos(&d->parser) - data);
        // Resuming clears the pause so the next execute continues normally.
        llhttp_resume(&d->parser);
        break;
    case HPE_PAUSED_UPGRADE:
        // Protocol switches are not supported: the connection ends after this message.
        consumed = qsizetype(llhttp_get_error_pos(&d->parser) - data);
        if (m_status == Status::NeedMore)
            m_status = Status::Complete;
        m_keepAlive = false;
        break;
    // This covers malformed input and callbacks that returned -1 after fail(); in the latter case
    // the earlier, more specific reason is kept. The whole chunk counts as consumed.
    default: fail(Failure::Malformed, llhttp_get_error_reason(&d->parser)); return size;
    }
    // This catches preamble bytes no callback counts, such as separators and line ends. The cap
    // with the defaults is 8192 + 65536 + 4096 = 77824 bytes.
    if (m_status == Status::NeedMore && !m_headersComplete) {
        m_preambleBytes += consumed;
        if (m_preambleBytes > m_limits.maxUrlBytes + m_limits.maxHeaderBytes + kPreambleSlack)
            fail(Failure::HeadersTooLarge, "header section too large");
    }
    return consumed;
}

// llhttp_finish completes a close-delimited body through onMessageComplete. If status is still
// NeedMore afterwards, a started message was cut short; a close before any message leaves the
// parser as it was.
void HttpParser::finish()
{
    if (m_status != Status::NeedMore)
        return;
    const llhttp_errno_t err = llhttp_finish(&d->parser);
    if (m_status != Status::NeedMore)
        return;
    if (err != HPE_OK && err != HPE_PAUSED)
        fail(Failure::Malformed, llhttp_get_error_reason(&d->parser));
    else if (m_started)
        fail(Failure::Malformed, "connection closed before the message was complete");
}

// Leaves m_status, m_failure and m_noBody untouched, because onMessageComplete also calls it
// mid-stream to drop interim answers while status must stay NeedMore.
void HttpParser::clearMessage()
{
    m_started = false;
    m_headersComplete = false;
    m_keepAlive = false;
    m_method.clear();
    m_url.clear();
    m_reason.clear();
    m_statusCode = 0;
    m_headers.clear();
    m_field.clear();
    m_value.clear();
    m_headerBytes = 0;
    m_preambleBytes = 0;
    m_body.clear();
}

// A failed parser stays failed, so a connection cannot go on after an error. m_noBody is cleared
// so a HEAD setting applies to one response only.
void HttpParser::reset()
{
    if (m_status == Status::Failed)
        return;
    clearMessage();
    m_noBody = false;
    m_status = Status::NeedMore;
}

bool HttpParser::expectsContinue() const
{
    // This is meaningful only once headersComplete() is true. The comparison ignores case but
    // requires the whole value to match exactly.
    return headerValue(m_headers, "expect").compare("100-continue", Qt::CaseInsensitive) == 0;
}

} // namespace net
