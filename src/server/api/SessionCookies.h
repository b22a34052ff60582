#pragma once

#include "net/HttpMessage.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

namespace cloud {

// The session cookies as Appwrite sets and reads them: "a_session_<project>" with
// SameSite=None, a "_legacy" twin without it for browsers that refuse that attribute, and
// the X-Fallback-Cookies header for clients that keep no cookies.
class SessionCookies {
public:
    SessionCookies(const QString &projectId, bool secure);

    // A sign-in's answer: both cookies carry token until expire, and so does the fallback header.
    void set(net::HttpResponse &response, const net::ServerRequest &request, const QByteArray &token,
             const QDateTime &expire, qint64 maxAgeSeconds) const;
    // A sign-out's answer: both cookies expire at once and the fallback header is emptied.
    void clear(net::HttpResponse &response, const net::ServerRequest &request) const;

    // The token a request carries in either cookie, percent-decoded; empty when it has none.
    QByteArray fromCookies(const net::ServerRequest &request) const;
    // The token in the X-Fallback-Cookies header; empty when there is none.
    QByteArray fromFallbackHeader(const net::ServerRequest &request) const;

private:
    QByteArray attributes(const net::ServerRequest &request, const QByteArray &expiry) const;
    void append(net::HttpResponse &response, const QByteArray &value, const QByteArray &attributes) const;

    QByteArray m_name;
    bool m_secure;
};

} // namespace cloud
