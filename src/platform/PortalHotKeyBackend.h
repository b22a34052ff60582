#pragma once

#include "HotKeyBackend.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QList>
#include <QString>
#include <QVariantMap>

#include <optional>

// One entry of the portal's a(sa{sv}) shortcut lists: id and properties.
struct PortalShortcut {
    QString id;
    QVariantMap properties;
};
Q_DECLARE_METATYPE(PortalShortcut)

QDBusArgument &operator<<(QDBusArgument &argument, const PortalShortcut &shortcut);
const QDBusArgument &operator>>(const QDBusArgument &argument, PortalShortcut &shortcut);

// Ctrl+Shift+U through the desktop portal's GlobalShortcuts interface (Wayland sessions):
// a session, one bound shortcut, and its Activated signal. Both forms of the interface are
// spoken: the shortcut passed with the session (Plasma 5.27) and bound afterwards (later
// portals). The desktop may let the user pick another trigger or refuse; either way the
// answer arrives asynchronously, and trigger() says what the desktop assigned.
class PortalHotKeyBackend : public HotKeyBackend {
    Q_OBJECT

public:
    static constexpr const char *shortcutId = "capture-question";

    explicit PortalHotKeyBackend(const QDBusConnection &bus = QDBusConnection::sessionBus(), QObject *parent = nullptr);

    ~PortalHotKeyBackend() override;

    void arm() override;

    // What the desktop's trigger_description becomes on screen.
    static QString readableTrigger(const QString &description);

private slots:
    void onSessionCreated(uint response, const QVariantMap &results);
    void onShortcutsBound(uint response, const QVariantMap &results);
    void onShortcutsListed(uint response, const QVariantMap &results);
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
    static PortalShortcut captureShortcut();
    static std::optional<PortalShortcut> findOurs(const QVariantMap &results);
    void settle(const PortalShortcut &bound);

    QDBusConnection m_bus;
    QString m_listening;
    ResponseSlot m_listeningSlot = nullptr;
    QString m_session;
    std::optional<PortalShortcut> m_boundAtCreation;
};
