/*
 * Checks the serializers that turn HttpRequest and HttpResponse into HTTP/1.1 bytes, and
 * splitTarget, which splits a request target into path and query. The serializers own the framing
 * headers: Host and Content-Length given by the caller give way to values from the URL and body,
 * Transfer-Encoding is dropped, and Accept-Encoding is added unless the caller sets one. A method,
 * header name or header value that could break the framing must throw HttpError rather than be
 * written.
 */
#include "net/HttpParser.h"
#include "net/HttpWire.h"

#include <gtest/gtest.h>

using net::HttpRequest;
using net::HttpResponse;

TEST(HttpWire, RequestFraming)
{
    HttpRequest request;
    request.method = "POST";
    request.url = QUrl("http://example.test:8787/v1/functions/x/executions?a=b%20c");
    // The caller's Content-Length 999 and Host "evil" are replaced by the body's real length of 2
    // and the URL's host and port; Accept-Encoding comes right after Host, ahead of the caller's
    // headers.
    request.headers = {{"Content-Type", "application/json"}, {"Content-Length", "999"}, {"Host", "evil"}};
    request.body = "{}";
    const QByteArray wire = net::serializeRequest(request);
    EXPECT_EQ(wire,
              "POST /v1/functions/x/executions?a=b%20c HTTP/1.1\r\n"
              "Host: example.test:8787\r\n"
              "Accept-Encoding: gzip, deflate\r\n"
              "Content-Type: application/json\r\n"
              "Content-Length: 2\r\n\r\n{}");

    // The serialized bytes must parse back as one complete request with the same body.
    net::HttpParser parser(net::HttpParser::Mode::Request);
    parser.feed(wire);
    ASSERT_EQ(parser.status(), net::HttpParser::Status::Complete);
    EXPECT_EQ(parser.body(), "{}");
}

TEST(HttpWire, RequestHostAndLengthForms)
{
    struct Case {
        QByteArray method;
        QString url;
        QByteArray expectedStart;
        bool hasLength;
    };
    // The scheme's default port is left out of Host (443 for https), any other port is kept even
    // when it is 80 under https, IPv6 literals keep their brackets, an empty path becomes "/", and
    // only POST with an empty body gets Content-Length: 0.
    const Case cases[] = {
        {"GET", "http://h/", "GET / HTTP/1.1\r\nHost: h\r\n", false},
        {"GET", "http://h", "GET / HTTP/1.1\r\nHost: h\r\n", false},
        {"GET", "https://h:443/x", "GET /x HTTP/1.1\r\nHost: h\r\n", false},
        {"GET", "https://h:80/x", "GET /x HTTP/1.1\r\nHost: h:80\r\n", false},
        {"DELETE", "http://[::1]:9/s", "DELETE /s HTTP/1.1\r\nHost: [::1]:9\r\n", false},
        {"POST", "http://h/p", "POST /p HTTP/1.1\r\nHost: h\r\n", true},
    };
    for (const Case &c : cases) {
        HttpRequest request;
        request.method = c.method;
        request.url = QUrl(c.url);
        const QByteArray wire = net::serializeRequest(request);
        EXPECT_TRUE(wire.startsWith(c.expectedStart)) << wire.constData();
        EXPECT_EQ(wire.contains("Content-Length: 0\r\n"), c.hasLength) << wire.constData();
    }
    HttpRequest own;
    own.url = QUrl("http://h/");
    own.headers = {{"Accept-Encoding", "identity"}};
    // A caller's own Accept-Encoding replaces the default instead of being sent twice.
    EXPECT_EQ(net::serializeRequest(own).count("Accept-Encoding"), 1);
}

TEST(HttpWire, HeaderInjectionIsRefused)
{
    // The cases are CRLF inside a value, a NUL byte in a value, a space in a name, an empty name
    // and a colon in a name.
    const net::Headers bad[] = {
        {{"X-A", "1\r\nX-Injected: 2"}},
        {{"X-A", QByteArray("a\0b", 3)}},
        {{"Bad Name", "v"}},
        {{"", "v"}},
        {{"X:Y", "v"}},
    };
    for (const net::Headers &headers : bad) {
        HttpRequest request;
        request.url = QUrl("http://h/");
        request.headers = headers;
        EXPECT_THROW(net::serializeRequest(request), net::HttpError);
        HttpResponse response;
        response.status = 200;
        response.headers = headers;
        EXPECT_THROW(net::serializeResponse(response, false, true), net::HttpError);
    }
    HttpRequest badMethod;
    badMethod.method = "GET /x HTTP/1.1\r\n";
    badMethod.url = QUrl("http://h/");
    EXPECT_THROW(net::serializeRequest(badMethod), net::HttpError);
}

TEST(HttpWire, ResponseFraming)
{
    HttpResponse response;
    response.status = 200;
    response.headers = {{"Set-Cookie", "a=1; HttpOnly"},
                        {"Content-Length", "7"},
                        {"Transfer-Encoding", "chunked"},
                        {"Set-Cookie", "b=2"}};
    response.body = "hello";
    // The caller's Content-Length and Transfer-Encoding are dropped and the real length follows
    // the remaining headers, whose order and repeats are kept.
    EXPECT_EQ(net::serializeResponse(response, false, true),
              "HTTP/1.1 200 OK\r\nSet-Cookie: a=1; HttpOnly\r\nSet-Cookie: b=2\r\nContent-Length: 5\r\n\r\nhello");
    // With (true, false) Connection: close is added and the body is left out, while Content-Length
    // still states its size of 5.
    EXPECT_EQ(net::serializeResponse(response, true, false),
              "HTTP/1.1 200 OK\r\nSet-Cookie: a=1; HttpOnly\r\nSet-Cookie: b=2\r\nContent-Length: 5\r\n"
              "Connection: close\r\n\r\n");

    HttpResponse empty;
    empty.status = 204;
    empty.body = "ignored";
    // A 204 gets neither a body nor a Content-Length, whatever the body holds.
    EXPECT_EQ(net::serializeResponse(empty, false, true), "HTTP/1.1 204 No Content\r\n\r\n");

    HttpResponse custom;
    custom.status = 299;
    custom.reason = "Fine";
    // A custom reason phrase is used as given, and an empty body still gets Content-Length: 0.
    EXPECT_EQ(net::serializeResponse(custom, false, true), "HTTP/1.1 299 Fine\r\nContent-Length: 0\r\n\r\n");
    custom.status = 42;
    // A status outside the three-digit range is refused.
    EXPECT_THROW(net::serializeResponse(custom, false, true), net::HttpError);
}

TEST(HttpWire, TargetSplitting)
{
    struct Case {
        QByteArray target, path, query;
    };
    // The path is percent-decoded while the query stays encoded; a bare "?" gives an empty query;
    // an absolute-form target is cut to its path and query, with "/" for an empty path; "*" is
    // kept as it is.
    const Case cases[] = {
        {"/v1/account", "/v1/account", ""},
        {"/a%20b/c?x=1&y=%20", "/a b/c", "x=1&y=%20"},
        {"/p?", "/p", ""},
        {"http://host:1/abs?q=2", "/abs", "q=2"},
        {"http://host", "/", ""},
        {"*", "*", ""},
    };
    for (const Case &c : cases) {
        QByteArray path, query;
        net::splitTarget(c.target, &path, &query);
        EXPECT_EQ(path, c.path) << c.target.constData();
        EXPECT_EQ(query, c.query) << c.target.constData();
    }
}
