// libFuzzer target: whole requests through the HTTP parser into Lernox Cloud's
// Appwrite routes and the tavil-api actions. "@SESSION@" in the input is replaced by
// a valid session token, so the fuzzer reaches the signed-in paths too.
#include "support/WordEngines.h"
#include "server/api/AppwriteApi.h"
#include "server/function/CloudEngines.h"
#include "server/stores/SqliteCloudStore.h"
#include "server/function/TavilFunction.h"
#include "net/HttpParser.h"
#include "net/HttpWire.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <cstddef>
#include <cstdint>

namespace {

struct Cloud {
    QTemporaryDir dir;
    cloud::SqliteCloudStore store{dir.path()};
    cloud::TavilFunction function{store, cloud::wordEngines()};
    cloud::AppwriteApi api{store, function, cloud::PasswordHasher(cloud::PasswordHasher::minimalCost())};
    QByteArray token;

    net::HttpResponse call(net::ServerRequest request) { return QCoro::waitFor(api.handle(std::move(request))); }

    Cloud()
    {
        net::ServerRequest request;
        request.method = "POST";
        request.path = "/v1/account";
        request.headers = {{"X-Appwrite-Project", "lernox"}};
        request.peer = QHostAddress(QStringLiteral("10.9.9.9"));
        request.body = R"({"userId":"unique()", "email" : "fuzz@example.com", "password" : "fuzz password"
    })";
        call(request);
    request.path = "/v1/account/sessions/email";
    request.body = R"({"email":"fuzz@example.com","password":"fuzz password"})";
    const net::HttpResponse answer = call(request);
    token = QJsonDocument::fromJson(answer.header("X-Fallback-Cookies"))
                .object()
                .value("a_session_lernox")
                .toString()
                .toUtf8();
}
};

Cloud *cloudInstance = nullptr;

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    static QCoreApplication app(*argc, *argv);
    cloudInstance = new Cloud;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    QByteArray input(reinterpret_cast<const char *>(data), qsizetype(size));
    input.replace("@SESSION@", cloudInstance->token);

    net::HttpLimits limits;
    limits.maxUrlBytes = 2048;
    limits.maxHeaderBytes = 8192;
    limits.maxHeaderCount = 32;
    limits.maxBodyBytes = 256 * 1024;
    net::HttpParser parser(net::HttpParser::Mode::Request, limits);
    parser.feed(input);
    parser.finish();
    if (parser.status() != net::HttpParser::Status::Complete)
        return 0;
    net::ServerRequest request;
    request.method = parser.method();
    request.target = parser.url();
    net::splitTarget(parser.url(), &request.path, &request.query);
    request.headers = parser.headers();
    request.body = parser.body();
    request.peer = QHostAddress(QStringLiteral("127.0.0.1"));
    const net::HttpResponse response = cloudInstance->call(request);
    if (response.status < 200 || response.status > 599)
        __builtin_trap();
    return 0;
}
