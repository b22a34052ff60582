#pragma once

// The desktop portal's request conventions, shared by every portal client here: a method
// returns at once and its outcome comes as Request::Response on a handle the caller can
// know in advance from its own token.
#include <QDBusConnection>
#include <QString>
#include <QUuid>

namespace PortalRequest {

inline const QString service = QStringLiteral("org.freedesktop.portal.Desktop");
inline const QString path = QStringLiteral("/org/freedesktop/portal/desktop");

// A fresh handle_token; object path elements allow only [A-Za-z0-9_].
inline QString newToken()
{
    return QStringLiteral("lernox_") + QUuid::createUuid().toString(QUuid::Id128);
}

// Where the answer to a request made with `token` on `bus` will come.
inline QString handle(const QDBusConnection &bus, const QString &token)
{
    QString sender = bus.baseService().mid(1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    return path + QStringLiteral("/request/") + sender + QLatin1Char('/') + token;
}

} // namespace PortalRequest
