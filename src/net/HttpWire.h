#pragma once

#include "HttpMessage.h"

// Serialisation of messages as they go on the wire, kept apart from sockets so
// it can be tested on its own.
namespace net {

// The standard reason phrase of a status code ("Not Found"), or empty.
QByteArray reasonPhrase(int status);

// A header name is a token; a value has no line breaks or NULs.
bool isValidHeaderName(const QByteArray &name);
bool isValidHeaderValue(const QByteArray &value);

// Request line, Host, Accept-Encoding (unless given), the caller's headers,
// Content-Length, then the body. Throws HttpError for a header that would break
// the message framing.
QByteArray serializeRequest(const HttpRequest &request);

// Status line, the handler's headers in order (its own framing headers are
// replaced), Content-Length (not for 1xx/204), "Connection: close" when the
// connection ends, then the body unless the request was HEAD. Throws HttpError
// for a header that would break the message framing.
QByteArray serializeResponse(const HttpResponse &response, bool headRequest, bool keepAlive);

// A small plain-text answer the server sends on its own (errors, limits).
HttpResponse plainResponse(int status, const QByteArray &text = {});

} // namespace net

namespace net {

// Splits a request target (origin or absolute form) into its percent-decoded
// path and its raw query.
void splitTarget(const QByteArray &target, QByteArray *path, QByteArray *query);

} // namespace net
