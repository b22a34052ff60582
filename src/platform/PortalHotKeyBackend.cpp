#include "PortalHotKeyBackend.h"

#include "PortalRequest.h"

#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QUuid>

#include <algorithm>

namespace {

const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString shortcutsInterface = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");
const QString requestInterface = QStringLiteral("org.freedesktop.portal.Request");
const QString sessionInterface = QStringLiteral("org.freedesktop.portal.Session");

} // namespace

QDBusArgument &operator<<(QDBusArgument &argument, const PortalShortcut &shortcut)
{
    argument.beginStructure();
    argument << shortcut.id << shortcut.properties;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, PortalShortcut &shortcut)
{
    argument.beginStructure();
    argument >> shortcut.id >> shortcut.properties;
    argument.endStructure();
    return argument;
}

PortalHotKeyBackend::PortalHotKeyBackend(const QDBusConnection &bus, QObject *parent) :
    HotKeyBackend(parent), m_bus(bus)
{
    qDBusRegisterMetaType<PortalShortcut>();
    qDBusRegisterMetaType<QList<PortalShortcut>>();
}

PortalHotKeyBackend::~PortalHotKeyBackend()
{
    // A session left open keeps the desktop's entry for the shortcut; closed, the next run
    // binds afresh instead of finding the combination held by its own earlier session.
    if (!m_session.isEmpty() && m_bus.isConnected())
        m_bus.call(QDBusMessage::createMethodCall(portalService, m_session, sessionInterface, QStringLiteral("Close")),
                   QDBus::NoBlock);
}

PortalShortcut PortalHotKeyBackend::captureShortcut()
{
    return {QString::fromLatin1(shortcutId),
            {{QStringLiteral("description"), QStringLiteral("Capture Question from Clipboard")},
             {QStringLiteral("preferred_trigger"), QStringLiteral("CTRL+SHIFT+u")}}};
}

void PortalHotKeyBackend::arm()
{
    if (state() != HotKeyState::Unarmed)
        return;
    if (!m_bus.isConnected()) {
        setState(HotKeyState::Unavailable);
        return;
    }
    setState(HotKeyState::Pending);
    const QString token = PortalRequest::newToken();
    // The shortcut goes in twice: the first portals with this interface (Plasma 5.27) take
    // it only from the session's options and answer BindShortcuts with nothing; later ones
    // drop the unknown option and bind it in BindShortcuts.
    const QVariantMap options{
        {QStringLiteral("handle_token"), token},
        {QStringLiteral("session_handle_token"), PortalRequest::newToken()},
        {QStringLiteral("shortcuts"), QVariant::fromValue(QList<PortalShortcut>{captureShortcut()})}};
    request(QStringLiteral("CreateSession"), {options}, token, SLOT(onSessionCreated(uint, QVariantMap)));
}

QString PortalHotKeyBackend::requestHandle(const QString &token) const
{
    return PortalRequest::handle(m_bus, token);
}

void PortalHotKeyBackend::listenForResponse(const QString &handle, ResponseSlot slot)
{
    stopListening();
    m_bus.connect(portalService, handle, requestInterface, QStringLiteral("Response"), this, slot);
    m_listening = handle;
    m_listeningSlot = slot;
}

void PortalHotKeyBackend::stopListening()
{
    if (m_listening.isEmpty())
        return;
    m_bus.disconnect(portalService, m_listening, requestInterface, QStringLiteral("Response"), this, m_listeningSlot);
    m_listening.clear();
}

void PortalHotKeyBackend::request(const QString &method, const QVariantList &arguments, const QString &token,
                                  ResponseSlot slot)
{
    const QString expected = requestHandle(token);
    listenForResponse(expected, slot);
    QDBusMessage call = QDBusMessage::createMethodCall(portalService, portalPath, shortcutsInterface, method);
    call.setArguments(arguments);
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, slot, expected](QDBusPendingCallWatcher *w) {
        w->deleteLater();
        const QDBusPendingReply<QDBusObjectPath> reply = *w;
        if (reply.isError()) {
            // No portal, or one without global shortcuts.
            if (m_listening == expected)
                stopListening();
            setState(HotKeyState::Unavailable);
            return;
        }
        // Portals older than the handle_token convention answer on a path of their own.
        const QString handle = reply.value().path();
        if (m_listening == expected && handle != expected)
            listenForResponse(handle, slot);
    });
}

void PortalHotKeyBackend::onSessionCreated(uint response, const QVariantMap &results)
{
    stopListening();
    // Documented as a string; some portals send an object path.
    const QVariant handle = results.value(QStringLiteral("session_handle"));
    m_session = handle.metaType() == QMetaType::fromType<QDBusObjectPath>()
        ? qvariant_cast<QDBusObjectPath>(handle).path()
        : handle.toString();
    if (response != 0 || m_session.isEmpty()) {
        setState(HotKeyState::Unavailable);
        return;
    }
    m_bus.connect(portalService, portalPath, shortcutsInterface, QStringLiteral("Activated"), this,
                  SLOT(onActivated(QDBusObjectPath, QString, qulonglong, QVariantMap)));
    m_boundAtCreation = findOurs(results);

    const QString token = PortalRequest::newToken();
    request(QStringLiteral("BindShortcuts"),
            {QVariant::fromValue(QDBusObjectPath(m_session)),
             QVariant::fromValue(QList<PortalShortcut>{captureShortcut()}), QString(),
             QVariantMap{{QStringLiteral("handle_token"), token}}},
            token, SLOT(onShortcutsBound(uint, QVariantMap)));
}

std::optional<PortalShortcut> PortalHotKeyBackend::findOurs(const QVariantMap &results)
{
    const auto listed = results.find(QStringLiteral("shortcuts"));
    if (listed == results.end())
        return std::nullopt;
    const auto shortcuts = qdbus_cast<QList<PortalShortcut>>(*listed);
    const auto ours = std::find_if(shortcuts.cbegin(), shortcuts.cend(),
                                   [](const PortalShortcut &s) { return s.id == QLatin1String(shortcutId); });
    if (ours == shortcuts.cend())
        return std::nullopt;
    return *ours;
}

void PortalHotKeyBackend::onShortcutsBound(uint response, const QVariantMap &results)
{
    stopListening();
    if (response != 0) {
        // The user declined, or the desktop refused.
        setState(HotKeyState::Unavailable);
        return;
    }
    if (!results.contains(QStringLiteral("shortcuts"))) {
        // Nothing said either way: take the binding as made, as portals that answer this
        // way do bind.
        settle(m_boundAtCreation.value_or(captureShortcut()));
        return;
    }
    if (const auto ours = findOurs(results)) {
        settle(*ours);
        return;
    }
    // An empty answer is what the session-options form gives: ask what the session holds.
    const QString token = PortalRequest::newToken();
    request(QStringLiteral("ListShortcuts"),
            {QVariant::fromValue(QDBusObjectPath(m_session)), QVariantMap{{QStringLiteral("handle_token"), token}}},
            token, SLOT(onShortcutsListed(uint, QVariantMap)));
}

void PortalHotKeyBackend::onShortcutsListed(uint response, const QVariantMap &results)
{
    stopListening();
    const auto ours = response == 0 ? findOurs(results) : std::nullopt;
    if (ours)
        settle(*ours);
    else if (m_boundAtCreation)
        settle(*m_boundAtCreation);
    else
        setState(HotKeyState::Unavailable);
}

void PortalHotKeyBackend::settle(const PortalShortcut &bound)
{
    setTrigger(readableTrigger(bound.properties.value(QStringLiteral("trigger_description")).toString()));
    setState(HotKeyState::Armed);
}

QString PortalHotKeyBackend::readableTrigger(const QString &description)
{
    // Desktops describe the trigger in their own words ("Ctrl+Shift+U", "Press Ctrl+Shift+U",
    // or the portal's own "CTRL+SHIFT+u"); only a bounded, single line is shown.
    QString text = description.simplified().left(64);
    if (text.compare(QLatin1String("CTRL+SHIFT+u"), Qt::CaseSensitive) == 0)
        return QStringLiteral("Ctrl+Shift+U");
    return text;
}

void PortalHotKeyBackend::onActivated(const QDBusObjectPath &session, const QString &id, qulonglong,
                                      const QVariantMap &options)
{
    if (state() != HotKeyState::Armed || session.path() != m_session || id != QLatin1String(shortcutId))
        return;
    // Newer portals hand over a token with which the window may come forward.
    QString token = options.value(QStringLiteral("activation_token")).toString();
    if (token.size() > 256)
        token.clear();
    emit activated(token);
}
