/*
 * Answers the GlobalShortcuts calls of the backend under test over D-Bus. Each handled call
 * replies at once with a request object path built from the caller's unique name and its
 * handle_token, then emits Request::Response on that path with the configured code and results, so
 * a client has to listen on the predicted path before it calls. Public fields set the behaviour
 * before a test and afterwards show what the client sent; activate() emits Activated as if the
 * user pressed a shortcut.
 */
#pragma once

// A stand-in for the desktop portal's GlobalShortcuts interface, spoken as desktops speak it:
// each method returns a request handle and the outcome follows as Request::Response on it.
// Both forms are offered: shortcuts bound by BindShortcuts, or (Plasma 5.27) taken only from
// CreateSession's options with BindShortcuts answering an empty list.
#include "platform/PortalHotKeyBackend.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVirtualObject>
#include <QStringList>

#include <gtest/gtest.h>

namespace standin {

// The bus name, object path and interface through which the backend reaches the portal.
const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString shortcutsInterface = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");

// Answers CreateSession and BindShortcuts the way xdg-desktop-portal does: the method
// returns the request handle, the outcome follows as Request::Response on that handle.
class ShortcutsPortal : public QDBusVirtualObject {
public:
    explicit ShortcutsPortal(QDBusConnection bus) : m_bus(bus)
    {
        qDBusRegisterMetaType<PortalShortcut>();
        qDBusRegisterMetaType<QList<PortalShortcut>>();
    }

    // Response codes sent in Request::Response for CreateSession and for BindShortcuts; 0 means
    // success.
    uint createResponse = 0;
    uint bindResponse = 0;
    // With echoShortcuts false, BindShortcuts still records the request but answers with an empty
    // list.
    bool echoShortcuts = true;
    // With offersShortcuts false, every call except Session.Close fails with UnknownInterface.
    bool offersShortcuts = true;
    // Sends session_handle as an object path instead of a string, so the client must accept both
    // types.
    bool sessionAsObjectPath = false;
    // The first form of the interface (Plasma 5.27): shortcuts are taken from the session's
    // options only, BindShortcuts answers with an empty list.
    bool sessionOptionsForm = false;
    // What the desktop says it assigned; empty: no description at all.
    QString triggerDescription;
    // Call counters; requested holds the last list BindShortcuts received, registered what
    // ListShortcuts reports, and closedSessions the object paths of closed sessions.
    int createCalls = 0;
    int listCalls = 0;
    QList<PortalShortcut> requested;
    QList<PortalShortcut> registered;
    QStringList closedSessions;
    QString session;

    // Introspection data is empty; calls are handled by interface and member name alone.
    QString introspect(const QString &) const override { return {}; }

    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
    {
        // Session.Close arrives on the session's own path, not the portal path, and is recorded
        // and answered with an empty reply.
        if (message.interface() == QLatin1String("org.freedesktop.portal.Session") &&
            message.member() == QLatin1String("Close")) {
            closedSessions << message.path();
            connection.send(message.createReply());
            return true;
        }
        if (message.interface() != shortcutsInterface || !offersShortcuts) {
            connection.send(
                message.createErrorReply(QDBusError::UnknownInterface, QStringLiteral("no such interface")));
            return true;
        }
        // The caller's unique name loses its leading colon and has dots replaced by underscores,
        // so ":1.42" becomes "1_42", the form used in request and session paths.
        QString sender = message.service().mid(1);
        sender.replace(QLatin1Char('.'), QLatin1Char('_'));
        const QList<QVariant> args = message.arguments();
        if (message.member() == QLatin1String("CreateSession")) {
            ++createCalls;
            const auto options = qdbus_cast<QVariantMap>(args.value(0));
            // Built from the caller's session_handle_token, so the client can predict the session
            // path.
            session = portalPath + QStringLiteral("/session/") + sender + QLatin1Char('/') +
                options.value(QStringLiteral("session_handle_token")).toString();
            const QVariant handle =
                sessionAsObjectPath ? QVariant::fromValue(QDBusObjectPath(session)) : QVariant(session);
            // In the session-options form the shortcuts come from CreateSession's options and are
            // registered here.
            if (sessionOptionsForm)
                registered = assign(qdbus_cast<QList<PortalShortcut>>(options.value(QStringLiteral("shortcuts"))));
            respond(message, connection, sender, options, createResponse, {{QStringLiteral("session_handle"), handle}});
            return true;
        }
        if (message.member() == QLatin1String("BindShortcuts")) {
            // BindShortcuts takes the session, the shortcut list, a parent window and options, so
            // the options sit at index 3.
            EXPECT_EQ(qdbus_cast<QDBusObjectPath>(args.value(0)).path(), session);
            requested = qdbus_cast<QList<PortalShortcut>>(args.value(1));
            const auto options = qdbus_cast<QVariantMap>(args.value(3));
            QList<PortalShortcut> bound;
            // When nothing is echoed the list stays empty, and registered keeps what CreateSession
            // stored.
            if (echoShortcuts && !sessionOptionsForm)
                bound = registered = assign(requested);
            respond(message, connection, sender, options, bindResponse,
                    {{QStringLiteral("shortcuts"), QVariant::fromValue(bound)}});
            return true;
        }
        if (message.member() == QLatin1String("ListShortcuts")) {
            ++listCalls;
            EXPECT_EQ(qdbus_cast<QDBusObjectPath>(args.value(0)).path(), session);
            // ListShortcuts always answers with code 0 and the registered list.
            respond(message, connection, sender, qdbus_cast<QVariantMap>(args.value(1)), 0,
                    {{QStringLiteral("shortcuts"), QVariant::fromValue(registered)}});
            return true;
        }
        // Every branch returns true, so each message gets exactly one reply or error from this
        // object.
        connection.send(message.createErrorReply(QDBusError::UnknownMethod, message.member()));
        return true;
    }

    void activate(const QString &sessionPath, const QString &id, const QVariantMap &options = {})
    {
        QDBusMessage signal = QDBusMessage::createSignal(portalPath, shortcutsInterface, QStringLiteral("Activated"));
        signal << QVariant::fromValue(QDBusObjectPath(sessionPath)) << id << qulonglong(1234) << options;
        // Sent on the connection given at construction, so activate works outside any method call.
        m_bus.send(signal);
    }

private:
    QList<PortalShortcut> assign(QList<PortalShortcut> shortcuts) const
    {
        for (PortalShortcut &shortcut : shortcuts) {
            // Drops the preferred_trigger the client asked for and, when configured, adds
            // trigger_description, so results show what was assigned rather than what was
            // requested.
            shortcut.properties.remove(QStringLiteral("preferred_trigger"));
            if (!triggerDescription.isEmpty())
                shortcut.properties.insert(QStringLiteral("trigger_description"), triggerDescription);
        }
        return shortcuts;
    }

    void respond(const QDBusMessage &call, const QDBusConnection &connection, const QString &sender,
                 const QVariantMap &options, uint response, const QVariantMap &results)
    {
        const QString handle = portalPath + QStringLiteral("/request/") + sender + QLatin1Char('/') +
            options.value(QStringLiteral("handle_token")).toString();
        // The reply carrying the handle goes out before the Response signal.
        connection.send(call.createReply(QVariant::fromValue(QDBusObjectPath(handle))));
        QDBusMessage signal = QDBusMessage::createSignal(handle, QStringLiteral("org.freedesktop.portal.Request"),
                                                         QStringLiteral("Response"));
        signal << response << results;
        connection.send(signal);
    }

    QDBusConnection m_bus;
};

} // namespace standin
