/*
 * Serves HttpServer over TLS with a certificate made by the openssl command-line tool and checks
 * HttpClient against it: the self-signed certificate is refused until it is added as an extra CA,
 * its names must still match the host, trusted connections are reused and also work when the
 * server runs them on I/O threads, and unusable certificate paths are reported. Tests that need
 * TLS skip when Qt has no TLS backend, and making the certificate needs an openssl executable on
 * the PATH.
 */
#include "NetTestSupport.h"

#include "net/HttpClient.h"
#include "net/HttpServer.h"

#include <gtest/gtest.h>
#include <QProcess>
#include <QSslSocket>
#include <QTemporaryDir>

using namespace nettest;
using net::HttpClient;
using net::HttpClientOptions;
using net::HttpError;
using net::HttpRequest;
using net::HttpResponse;
using net::HttpServer;
using test_support::runTask;
using test_support::waitFor;

namespace {

// Echoes the request body behind a prefix, so the client can see that its body crossed the
// encrypted link.
QCoro::Task<HttpResponse> okHandler(net::ServerRequest request)
{
    HttpResponse response;
    response.status = 200;
    response.body = "secure " + request.body;
    co_return response;
}

// A self-signed certificate made with the openssl tool for this test run.
struct SelfSigned {
    QTemporaryDir dir;
    QString cert, key;
    // -nodes leaves the private key unencrypted so the server can load it without a passphrase,
    // and subjectAltName sets the names and addresses the certificate is valid for; returns false
    // if openssl does not start, runs longer than 60 seconds or exits with an error.
    bool make(const QString &subjectAltName)
    {
        cert = dir.filePath("cert.pem");
        key = dir.filePath("key.pem");
        QProcess openssl;
        openssl.start("openssl",
                      {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj", "/CN=localhost",
                       "-addext", "subjectAltName=" + subjectAltName, "-keyout", key, "-out", cert});
        return openssl.waitForFinished(60000) && openssl.exitCode() == 0;
    }
    // The certificate itself is trusted as a CA, which works because it signs itself.
    QList<QSslCertificate> certificates() const { return QSslCertificate::fromPath(cert); }
};

HttpRequest post(quint16 port)
{
    HttpRequest request;
    request.method = "POST";
    // The client connects by IP address, so host verification passes only if the certificate lists
    // IP:127.0.0.1.
    request.url = QUrl(QStringLiteral("https://127.0.0.1:%1/tls").arg(port));
    request.body = "hello";
    return request;
}

} // namespace

TEST(HttpTls, SelfSignedIsRefusedUnlessTrusted)
{
    if (!QSslSocket::supportsSsl())
        GTEST_SKIP() << "no TLS backend";
    SelfSigned pki;
    ASSERT_TRUE(pki.make("DNS:localhost,IP:127.0.0.1"));
    HttpServer server(&okHandler);
    ASSERT_TRUE(server.setTlsFiles(pki.cert, pki.key)) << server.errorString().toStdString();
    ASSERT_TRUE(server.listen());

    // A client without extra CAs must fail the handshake on this certificate and report it as a
    // Tls error.
    HttpClient untrusting;
    try {
        runTask(untrusting.send(post(server.serverPort())));
        ADD_FAILURE() << "an untrusted certificate was accepted";
    } catch (const HttpError &error) {
        EXPECT_EQ(error.kind(), HttpError::Kind::Tls);
        // The message must start with the fixed prefix naming the host and go on to name the
        // verification problem.
        EXPECT_TRUE(error.description().startsWith("The secure connection to 127.0.0.1 failed: "));
        EXPECT_TRUE(error.description().contains("self-signed")) << error.description().toStdString();
    }

    HttpClientOptions options;
    options.extraCaCertificates = pki.certificates();
    HttpClient trusting(options);
    // Two requests on one trusting client; connectionsOpened() equal to 1 shows the second request
    // reused the first TLS connection.
    for (int i = 0; i < 2; ++i) {
        const HttpResponse response = runTask(trusting.send(post(server.serverPort())));
        EXPECT_EQ(response.status, 200);
        EXPECT_EQ(response.body, "secure hello");
    }
    EXPECT_EQ(trusting.connectionsOpened(), 1) << "TLS connections are kept alive too";

    // The same with connections on I/O threads: the handshake happens there.
    net::HttpServerLimits onLoops;
    onLoops.ioThreads = 2;
    HttpServer threaded(&okHandler, onLoops);
    ASSERT_TRUE(threaded.setTlsFiles(pki.cert, pki.key));
    ASSERT_TRUE(threaded.listen());
    for (int i = 0; i < 2; ++i) {
        // A new client for each request forces a fresh connection and handshake on the server's
        // I/O threads.
        HttpClient fresh(options);
        const HttpResponse response = runTask(fresh.send(post(threaded.serverPort())));
        EXPECT_EQ(response.status, 200);
        EXPECT_EQ(response.body, "secure hello");
    }

    // Plain HTTP to the TLS port is not an answer.
    HttpRequest plain = post(server.serverPort());
    // A plain HTTP request to the TLS port gets no HTTP answer, and the one-second readTimeout
    // keeps that failure quick.
    plain.url.setScheme("http");
    HttpClientOptions quick;
    quick.readTimeout = 1000ms;
    HttpClient plainClient(quick);
    EXPECT_THROW(runTask(plainClient.send(plain)), HttpError);
}

TEST(HttpTls, HostNameMustMatchEvenWhenTrusted)
{
    if (!QSslSocket::supportsSsl())
        GTEST_SKIP() << "no TLS backend";
    SelfSigned pki;
    // The certificate names only other.example, so trusting it as a CA must still fail host
    // verification for 127.0.0.1.
    ASSERT_TRUE(pki.make("DNS:other.example"));
    HttpServer server(&okHandler);
    ASSERT_TRUE(server.setTlsFiles(pki.cert, pki.key));
    ASSERT_TRUE(server.listen());
    HttpClientOptions options;
    options.extraCaCertificates = pki.certificates();
    HttpClient client(options);
    try {
        runTask(client.send(post(server.serverPort())));
        ADD_FAILURE() << "a certificate for another host was accepted";
    } catch (const HttpError &error) {
        EXPECT_EQ(error.kind(), HttpError::Kind::Tls);
        EXPECT_TRUE(error.description().contains("host name")) << error.description().toStdString();
    }
}

TEST(HttpTls, MissingOrBadFilesAreReported)
{
    QTemporaryDir dir;
    HttpServer server(&okHandler);
    // Files that do not exist make setTlsFiles return false, with the missing path in
    // errorString().
    EXPECT_FALSE(server.setTlsFiles(dir.filePath("none.pem"), dir.filePath("none.key")));
    EXPECT_TRUE(server.errorString().contains("none.pem"));
}
