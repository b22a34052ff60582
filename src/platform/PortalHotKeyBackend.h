#pragma once

#include "HotKeyBackend.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QList>
#include <QString>
#include <QVariantMap>

// One entry of the portal's a(sa{sv}) shortcut lists: id and properties.
struct PortalShortcut {
    QString id;
    QVariantMap properties;
};
Q_DECLARE_METATYPE(PortalShortcut)

QDBusArgument &operator<<(QDBusArgument &argument, const PortalShortcut &shortcut);
const QDBusArgument &operator>>(const QDBusArgument &argument, PortalShortcut &shortcut);

// Ctrl+Shift+U through the desktop portal's GlobalShortcuts interface (Wayland sessions):
// a session, one bound shortcut, and its Activated signal. The desktop may let the user
// pick another trigger or refuse; either way the answer arrives asynchronously.
class PortalHotKeyBackend : public HotKeyBackend {
    Q_OBJECT

public:
    static constexpr const char *shortcutId = "capture-question";

    explicit PortalHotKeyBackend(const QDBusConnection &bus = QDBusConnection::sessionBus(), QObject *parent = nullptr);

    void arm() override;

private slots:
    void onSessionCreated(uint response, const QVariantMap &results);
    void onShortcutsBound(uint response, const QVariantMap &results);
    void onActivated(const QDBusObjectPath &session, const QString &id, qulonglong timestamp,
                     const QVariantMap &options);

private:
    using ResponseSlot = const char *;
    // Calls a portal method whose answer comes as a Request::Response signal on a handle
    // built from token; subscribes before calling so the answer cannot be missed.
    void request(const QString &method, const QVariantList &arguments, const QString &token, ResponseSlot slot);
    void listenForResponse(const QString &handle, ResponseSlot slot);
    void stopListening();
    QString requestHandle(const QString &token) const;

    QDBusConnection m_bus;
    QString m_listening;
    ResponseSlot m_listeningSlot = nullptr;
    QString m_session;
};
