#pragma once

// A stand-in for the desktop portal's FileChooser on a test's private bus: it answers SaveFile
// and OpenFile as xdg-desktop-portal does (the method returns the request handle, the user's
// choice follows as Request::Response on it) with what the test set, and keeps what it was asked.
#include "platform/PortalFileChooser.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVirtualObject>

class FakeFileChooserPortal : public QDBusVirtualObject {
public:
    static inline const QString service = QStringLiteral("org.freedesktop.portal.Desktop");
    static inline const QString path = QStringLiteral("/org/freedesktop/portal/desktop");
    static inline const QString interface = QStringLiteral("org.freedesktop.portal.FileChooser");

    // The answer to the next requests.
    uint response = 0;
    QStringList uris;
    QString currentFilter;     // the name of the filter the "user" left chosen; empty: none sent
    bool offersChooser = true; // false: a portal without the FileChooser interface

    // What it was asked, last request first.
    struct Request {
        QString method, parentWindow, title;
        QVariantMap options;
    };
    QList<Request> requests;

    QString introspect(const QString &) const override { return {}; }

    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
    {
        if (message.interface() != interface || !offersChooser) {
            connection.send(
                message.createErrorReply(QDBusError::UnknownInterface, QStringLiteral("no such interface")));
            return true;
        }
        if (message.member() != QLatin1String("SaveFile") && message.member() != QLatin1String("OpenFile")) {
            connection.send(message.createErrorReply(QDBusError::UnknownMethod, message.member()));
            return true;
        }
        const QList<QVariant> args = message.arguments();
        Request request{message.member(), args.value(0).toString(), args.value(1).toString(),
                        qdbus_cast<QVariantMap>(args.value(2))};
        requests.prepend(request);

        QString sender = message.service().mid(1);
        sender.replace(QLatin1Char('.'), QLatin1Char('_'));
        const QString handle = path + QStringLiteral("/request/") + sender + QLatin1Char('/') +
            request.options.value(QStringLiteral("handle_token")).toString();
        connection.send(message.createReply(QVariant::fromValue(QDBusObjectPath(handle))));

        QVariantMap results;
        if (response == 0) {
            results.insert(QStringLiteral("uris"), uris);
            if (!currentFilter.isEmpty()) {
                PortalFileFilter filter{currentFilter, {}};
                const auto offered =
                    qdbus_cast<QList<PortalFileFilter>>(request.options.value(QStringLiteral("filters")));
                for (const PortalFileFilter &f : offered)
                    if (f.name == currentFilter)
                        filter = f;
                results.insert(QStringLiteral("current_filter"), QVariant::fromValue(filter));
            }
        }
        QDBusMessage signal = QDBusMessage::createSignal(handle, QStringLiteral("org.freedesktop.portal.Request"),
                                                         QStringLiteral("Response"));
        signal << response << results;
        connection.send(signal);
        return true;
    }
};
