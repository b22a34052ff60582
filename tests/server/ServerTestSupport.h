#pragma once

#include "AppwriteApi.h"
#include "AppwriteFormat.h"
#include "SqliteCloudStore.h"
#include "TavilFunction.h"

#include <QBuffer>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>

namespace servertest {

inline QJsonObject parse(const QByteArray &json)
{
    return QJsonDocument::fromJson(json).object();
}

inline QByteArray toJson(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// A PNG whose pixels depend on seed, so different seeds give different images.
inline QByteArray pngImage(int seed, QSize size = QSize(240, 90))
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(QColor::fromRgb(QRgb(0xff000000u | quint32(seed * 2654435761u))));
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

// One server stack on a temporary data folder, with a clock the test moves.
struct CloudFixture {
    QTemporaryDir dir;
    QDateTime now = QDateTime(QDate(2026, 3, 2), QTime(10, 15, 0), Qt::UTC);
    std::unique_ptr<cloud::SqliteCloudStore> store;
    std::unique_ptr<cloud::TavilFunction> function;
    std::unique_ptr<cloud::AppwriteApi> api;

    explicit CloudFixture(cloud::CloudEngines engines = cloud::CloudEngines::placeholder())
    {
        store = std::make_unique<cloud::SqliteCloudStore>(dir.path());
        const cloud::Clock clock = [this] { return now; };
        function = std::make_unique<cloud::TavilFunction>(*store, engines, clock);
        api = std::make_unique<cloud::AppwriteApi>(*store, *function,
                                                   cloud::PasswordHasher(cloud::PasswordHasher::minimalCost()), clock);
    }

    net::HttpResponse call(const QByteArray &method, const QByteArray &path, const QByteArray &body = {},
                           net::Headers headers = {{"X-Appwrite-Project", "lernox"}},
                           QHostAddress peer = QHostAddress(QStringLiteral("127.0.0.1")))
    {
        net::ServerRequest request;
        request.method = method;
        request.target = path;
        const qsizetype q = path.indexOf('?');
        request.path = q < 0 ? path : path.left(q);
        request.query = q < 0 ? QByteArray() : path.mid(q + 1);
        request.headers = headers;
        if (!body.isEmpty())
            request.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/json")));
        request.body = body;
        request.peer = peer;
        return QCoro::waitFor(api->handle(request));
    }

    net::HttpResponse createAccount(const QString &email, const QString &password = QStringLiteral("correct horse"),
                                    const QString &name = QStringLiteral("Ada"),
                                    QHostAddress peer = QHostAddress(QStringLiteral("127.0.0.1")))
    {
        return call("POST", "/v1/account",
                    toJson({{"userId", "unique()"}, {"email", email}, {"password", password}, {"name", name}}),
                    {{"X-Appwrite-Project", "lernox"}}, peer);
    }

    net::HttpResponse signIn(const QString &email, const QString &password = QStringLiteral("correct horse"))
    {
        return call("POST", "/v1/account/sessions/email", toJson({{"email", email}, {"password", password}}));
    }

    // The raw token from the fallback-cookie header of a sign-in answer.
    static QByteArray tokenOf(const net::HttpResponse &signIn)
    {
        return parse(signIn.header("X-Fallback-Cookies")).value("a_session_lernox").toString().toUtf8();
    }

    static net::Headers sessionHeaders(const QByteArray &token)
    {
        return {{"X-Appwrite-Project", "lernox"}, {"X-Fallback-Cookies", "{\"a_session_lernox\":\"" + token + "\"}"}};
    }

    // Signs up and in; returns the session token.
    QByteArray user(const QString &email)
    {
        createAccount(email);
        return tokenOf(signIn(email));
    }

    net::HttpResponse execute(const QByteArray &token, const QJsonObject &request)
    {
        const QByteArray body = toJson({{"body", QString::fromUtf8(toJson(request))}, {"async", false}});
        return call("POST", "/v1/functions/tavil-api/executions", body, sessionHeaders(token));
    }

    // The function's own answer inside an execution: status and parsed body.
    std::pair<int, QJsonObject> action(const QByteArray &token, const QJsonObject &request)
    {
        const net::HttpResponse response = execute(token, request);
        EXPECT_EQ(response.status, 201) << response.body.constData();
        const QJsonObject execution = parse(response.body);
        return {execution.value("responseStatusCode").toInt(),
                parse(execution.value("responseBody").toString().toUtf8())};
    }
};

} // namespace servertest
