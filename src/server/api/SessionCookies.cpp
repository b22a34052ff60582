/*
 * Writes and reads the session cookies in Appwrite's form. Each token is set twice, as a named
 * cookie and a "_legacy" one, plus an X-Fallback-Cookies JSON header for clients without cookies.
 * The domain comes from the request's Host header, and the value is percent-encoded like PHP's
 * urlencode. Reading tries the named cookie, then the legacy one; the fallback header is read
 * separately.
 */
#include "SessionCookies.h"

#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>

namespace cloud {

namespace {

// PHP urlencode, which is how the cookie value reaches the client.
QByteArray urlEncode(const QByteArray &value)
{
    QByteArray out;
    for (const char c : value) {
        // Letters, digits, '-', '_' and '.' pass unchanged and a space becomes '+'. Every other
        // byte becomes %XX in uppercase hex, so '/' becomes %2F and '=' becomes %3D.
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
            c == '.')
            out += c;
        else if (c == ' ')
            out += '+';
        else
            out += '%' + QByteArray::number(uchar(c), 16).toUpper().rightJustified(2, '0');
    }
    return out;
}

QByteArray cookieDate(const QDateTime &time)
{
    // The C locale keeps day and month names English whatever the system locale is, giving for
    // example "Thu, 01-Jan-1970 00:00:01 GMT".
    return QLocale::c().toString(time.toUTC(), QStringLiteral("ddd, dd-MMM-yyyy HH:mm:ss")).toLatin1() + " GMT";
}

// The domain the cookie is for: none for loopback, addresses and IPv6 literals.
QString cookieHost(const net::ServerRequest &request)
{
    QString host = QString::fromLatin1(request.header("Host"));
    if (host.startsWith(QLatin1Char('['))) // IPv6 literal
        return QString();
    // Drops any port and lowercases the host. localhost and IPv4 addresses then give no domain, so
    // the cookie stays host-only.
    host = host.section(QLatin1Char(':'), 0, 0).toLower();
    if (host.isEmpty() || host == QLatin1String("localhost") || !QHostAddress(host).isNull())
        return QString();
    return host;
}

// Cookie header values by name, percent-decoded as the server reads them.
QByteArray cookieValue(const net::ServerRequest &request, const QByteArray &name)
{
    for (const QByteArray &header : net::headerValues(request.headers, "Cookie")) {
        for (const QByteArray &part : header.split(';')) {
            const QByteArray pair = part.trimmed();
            const qsizetype eq = pair.indexOf('=');
            // The name must match exactly, case included. Parts with no name before '=' are
            // skipped, and the first match across all Cookie headers wins.
            if (eq > 0 && pair.left(eq) == name)
                return QByteArray::fromPercentEncoding(pair.mid(eq + 1));
        }
    }
    return {};
}

} // namespace

SessionCookies::SessionCookies(const QString &projectId, bool secure) :
    m_name("a_session_" + projectId.toUtf8()), m_secure(secure)
{}

QByteArray SessionCookies::attributes(const net::ServerRequest &request, const QByteArray &expiry) const
{
    QByteArray out = expiry + "; path=/";
    const QString host = cookieHost(request);
    if (!host.isEmpty())
        out += "; domain=." + host.toUtf8();
    if (m_secure)
        out += "; secure";
    out += "; httponly";
    return out;
}

void SessionCookies::append(net::HttpResponse &response, const QByteArray &value, const QByteArray &attributes) const
{
    // The legacy cookie has no samesite attribute; the main one is sent with samesite=None.
    response.headers.append(QPair<QByteArray, QByteArray>("Set-Cookie", m_name + "_legacy=" + value + attributes));
    response.headers.append(
        QPair<QByteArray, QByteArray>("Set-Cookie", m_name + "=" + value + attributes + "; samesite=None"));
}

void SessionCookies::set(net::HttpResponse &response, const net::ServerRequest &request, const QByteArray &token,
                         const QDateTime &expire, qint64 maxAgeSeconds) const
{
    append(response, urlEncode(token),
           attributes(request, "; expires=" + cookieDate(expire) + "; Max-Age=" + QByteArray::number(maxAgeSeconds)));
    QByteArray fallbackToken = token;
    // Only '/' is escaped, so the token placed into this JSON must hold no quote or backslash.
    fallbackToken.replace("/", "\\/"); // as json_encode writes it
    response.headers.append(
        QPair<QByteArray, QByteArray>("X-Fallback-Cookies", "{\"" + m_name + "\":\"" + fallbackToken + "\"}"));
}

void SessionCookies::clear(net::HttpResponse &response, const net::ServerRequest &request) const
{
    // An expiry in the past and Max-Age=0 make clients drop both cookies. The fallback header
    // becomes an empty JSON list.
    append(response, "deleted", attributes(request, "; expires=Thu, 01-Jan-1970 00:00:01 GMT; Max-Age=0"));
    response.headers.append(QPair<QByteArray, QByteArray>("X-Fallback-Cookies", "[]"));
}

QByteArray SessionCookies::fromCookies(const net::ServerRequest &request) const
{
    // Most callers send the session header and no cookies at all.
    const bool any = std::any_of(request.headers.cbegin(), request.headers.cend(), [](const auto &header) {
        return header.first.compare("cookie", Qt::CaseInsensitive) == 0;
    });
    if (!any)
        return {};
    QByteArray token = cookieValue(request, m_name);
    // An empty or missing named cookie falls back to the legacy one.
    return token.isEmpty() ? cookieValue(request, m_name + "_legacy") : token;
}

QByteArray SessionCookies::fromFallbackHeader(const net::ServerRequest &request) const
{
    const QByteArray fallback = request.header("X-Fallback-Cookies");
    if (fallback.isEmpty())
        return {};
    // Malformed JSON, a non-object or a missing or non-string member all give an empty token.
    return QJsonDocument::fromJson(fallback).object().value(QString::fromUtf8(m_name)).toString().toUtf8();
}

} // namespace cloud
