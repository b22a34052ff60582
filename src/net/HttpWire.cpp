/*
 * Builds HTTP/1.1 request and response bytes from message structs and splits request targets. Both
 * serializers reject header names that are not tokens and values with CR, LF or NUL. They drop any
 * caller's Content-Length, Transfer-Encoding and Connection headers and write their own framing.
 */
#include "HttpWire.h"

namespace net {

namespace {

bool isFramingHeader(const QByteArray &name)
{
    // Names compared case-insensitively; these headers decide where a message ends, so only the
    // serializers write them.
    return name.compare("content-length", Qt::CaseInsensitive) == 0 ||
        name.compare("transfer-encoding", Qt::CaseInsensitive) == 0 ||
        name.compare("connection", Qt::CaseInsensitive) == 0;
}

void appendHeader(QByteArray &out, const QByteArray &name, const QByteArray &value)
{
    out += name;
    out += ": ";
    out += value;
    out += "\r\n";
}

void checkHeaders(const Headers &headers)
{
    for (const auto &[name, value] : headers) {
        // Only the first 64 bytes of the name go into the message, keeping long or binary names
        // from bloating the log.
        if (!isValidHeaderName(name) || !isValidHeaderValue(value))
            throw HttpError(HttpError::Kind::Malformed,
                            QStringLiteral("The header \"%1\" is not valid in an HTTP message.")
                                .arg(QString::fromLatin1(name.left(64))));
    }
}

} // namespace

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 413: return "Content Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 417: return "Expectation Failed";
    case 422: return "Unprocessable Content";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    // An unknown code gets an empty reason; serializeResponse then writes the status line with
    // nothing after the space.
    default: return {};
    }
}

bool isValidHeaderName(const QByteArray &name)
{
    if (name.isEmpty())
        return false;
    for (const char c : name) {
        const auto u = uchar(c);
        // The characters of an HTTP token: letters, digits and the listed symbols; spaces, colons
        // and controls fail.
        const bool token = (u >= '0' && u <= '9') || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') ||
            QByteArrayView("!#$%&'*+-.^_`|~").contains(c);
        if (!token)
            return false;
    }
    return true;
}

bool isValidHeaderValue(const QByteArray &value)
{
    // An empty value passes; only bytes that could end a header line early or truncate it are
    // refused.
    for (const char c : value)
        if (c == '\r' || c == '\n' || c == '\0')
            return false;
    return true;
}

QByteArray serializeRequest(const HttpRequest &request)
{
    checkHeaders(request.headers);
    // A method must be a token, like a header name, so it cannot inject spaces or line breaks into
    // the request line.
    if (!isValidHeaderName(request.method))
        throw HttpError(
            HttpError::Kind::Malformed,
            QStringLiteral("\"%1\" is not a valid HTTP method.").arg(QString::fromLatin1(request.method.left(32))));
    const QUrl &url = request.url;
    QByteArray target = url.path(QUrl::FullyEncoded).toLatin1();
    if (target.isEmpty())
        target = "/";
    if (url.hasQuery())
        target += '?' + url.query(QUrl::FullyEncoded).toLatin1();
    if (!isValidHeaderValue(target) || target.contains(' '))
        throw HttpError(HttpError::Kind::Malformed, QStringLiteral("The address %1 is not valid.").arg(url.toString()));

    const bool tls = url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
    QByteArray host = url.host(QUrl::FullyEncoded).toLatin1();
    if (host.contains(':'))
        host = '[' + host + ']';
    const int port = url.port();
    if (port != -1 && port != (tls ? 443 : 80))
        host += ':' + QByteArray::number(port);

    QByteArray out;
    out.reserve(256 + request.body.size());
    out += request.method + ' ' + target + " HTTP/1.1\r\n";
    appendHeader(out, "Host", host);
    if (request.header("accept-encoding").isNull())
        appendHeader(out, "Accept-Encoding", "gzip, deflate");
    for (const auto &[name, value] : request.headers)
        if (!isFramingHeader(name) && name.compare("host", Qt::CaseInsensitive) != 0)
            appendHeader(out, name, value);
    // POST, PUT and PATCH always carry Content-Length, even 0 for an empty body, so the server
    // need not wait for one.
    const bool bodyExpected = request.method == "POST" || request.method == "PUT" || request.method == "PATCH";
    if (!request.body.isEmpty() || bodyExpected)
        appendHeader(out, "Content-Length", QByteArray::number(request.body.size()));
    out += "\r\n";
    out += request.body;
    return out;
}

QByteArray serializeResponse(const HttpResponse &response, bool headRequest, bool keepAlive)
{
    checkHeaders(response.headers);
    // Any three-digit number is allowed, so codes without a known reason still pass.
    if (response.status < 100 || response.status > 999)
        throw HttpError(HttpError::Kind::Malformed, QStringLiteral("%1 is not an HTTP status.").arg(response.status));
    QByteArray reason = response.reason.isEmpty() ? reasonPhrase(response.status) : response.reason;
    // A handler's reason containing a line break is replaced by the standard phrase rather than
    // rejected.
    if (!isValidHeaderValue(reason))
        reason = reasonPhrase(response.status);
    // 1xx, 204 and 304 never carry a body or Content-Length; for HEAD the length of the unsent
    // body is still written.
    const bool noBody = response.status < 200 || response.status == 204 || response.status == 304;

    QByteArray out;
    out.reserve(128 + response.body.size());
    out += "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + reason + "\r\n";
    for (const auto &[name, value] : response.headers)
        if (!isFramingHeader(name))
            appendHeader(out, name, value);
    if (!noBody)
        appendHeader(out, "Content-Length", QByteArray::number(response.body.size()));
    if (!keepAlive)
        appendHeader(out, "Connection", "close");
    out += "\r\n";
    if (!headRequest && !noBody)
        out += response.body;
    return out;
}

HttpResponse plainResponse(int status, const QByteArray &text)
{
    HttpResponse response;
    response.status = status;
    response.reason = reasonPhrase(status);
    response.headers = {{"Content-Type", "text/plain; charset=utf-8"}};
    // With no text the reason is the body; for example plainResponse(404) sends "Not Found"
    // followed by a newline.
    response.body = (text.isEmpty() ? response.reason : text) + '\n';
    return response;
}

} // namespace net

namespace net {

void splitTarget(const QByteArray &target, QByteArray *path, QByteArray *query)
{
    QByteArray rawPath = target;
    QByteArray rawQuery;
    // Absolute form goes through QUrl, so the host is dropped. Otherwise the fragment is cut first
    // and the target splits at its first '?': "/a%20b?x=1#f" gives path "/a b" and query "x=1",
    // left percent-encoded.
    if (target.startsWith("http://") || target.startsWith("https://")) {
        const QUrl url(QString::fromLatin1(target));
        rawPath = url.path(QUrl::FullyEncoded).toLatin1();
        rawQuery = url.query(QUrl::FullyEncoded).toLatin1();
        if (rawPath.isEmpty())
            rawPath = "/";
    } else {
        const qsizetype hash = rawPath.indexOf('#');
        if (hash >= 0)
            rawPath.truncate(hash);
        const qsizetype mark = rawPath.indexOf('?');
        if (mark >= 0) {
            rawQuery = rawPath.mid(mark + 1);
            rawPath.truncate(mark);
        }
    }
    *path = QByteArray::fromPercentEncoding(rawPath);
    *query = rawQuery;
}

} // namespace net
