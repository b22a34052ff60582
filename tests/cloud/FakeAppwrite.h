#pragma once

#include "net/HttpMessage.h"

#include <QJsonObject>
#include <QMap>
#include <QStringList>
#include <functional>
#include <memory>

// A small Appwrite stand-in for tests: accounts, email sessions (cookie and fallback header),
// and synchronous executions of one function whose answer the test decides.
class FakeAppwrite {
public:
    struct Account {
        QString id;
        QString email;
        QString password;
        QString name;
        QStringList labels;
    };

    QString project = QStringLiteral("lernox");
    QString functionId = QStringLiteral("tavil-api");
    QList<Account> accounts;
    // Whether a login answer carries X-Fallback-Cookies (a native caller gets it from Appwrite).
    bool sendFallbackHeader = true;
    // The cloud function: gets the parsed request JSON, returns status and body.
    std::function<std::pair<int, QByteArray>(const QJsonObject &)> function = [](const QJsonObject &) {
        return std::pair<int, QByteArray>(200, "{}");
    };
    // Every request received, in order.
    QList<net::ServerRequest> requests;
    // Live sessions: raw token -> user id.
    QMap<QByteArray, QString> sessions;

    QCoro::Task<net::HttpResponse> handle(net::ServerRequest request);
    net::ServerHandler handler();
    // A raw token with '+', '/' and '=' in it, so cookie encoding matters.
    static QByteArray makeToken(int serial);

    static net::HttpResponse json(int status, const QJsonObject &object);
    static net::HttpResponse error(int status, const QString &type, const QString &message);

private:
    std::optional<QString> sessionUser(const net::ServerRequest &request) const;
    int m_serial = 0;
};

// A transport that hands requests straight to a handler, no sockets.
class DirectTransport : public net::HttpTransport {
public:
    explicit DirectTransport(net::ServerHandler handler) : m_handler(std::move(handler)) {}
    QCoro::Task<net::HttpResponse> send(net::HttpRequest request) override;

    // When set, every send throws it (a network failure).
    std::optional<net::HttpError> failure;
    QList<net::HttpRequest> sent;

private:
    net::ServerHandler m_handler;
};
