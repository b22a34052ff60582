/*
 * Asks the desktop's FileChooser portal over D-Bus to open or save a file and turns its later
 * Response signal into one of the chooser's signals. ask() turns a FileChoice into the portal's
 * option map, subscribes to the request handle it expects, then makes the call asynchronously; the
 * call's reply only confirms or moves that handle. Each request gets a rising serial, and only the
 * newest one's replies are acted on. A call error, or a missing bus, marks the chooser unavailable
 * for good, so later asks answer unavailable without touching the bus.
 */
#include "PortalFileChooser.h"

#include "PortalRequest.h"

#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QGuiApplication>
#include <QUuid>
#include <QWindow>

namespace {

const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString chooserInterface = QStringLiteral("org.freedesktop.portal.FileChooser");
const QString requestInterface = QStringLiteral("org.freedesktop.portal.Request");

// The method returns at once with the request handle (the dialog's answer comes later as a
// signal); a portal being started by the bus may take a few seconds to do even that.
constexpr int callTimeoutMs = 20000;

// Each glob becomes a rule of kind 0 (glob); for example {"JSON", {"*.json"}} becomes ("JSON",
// [(0, "*.json")]).
PortalFileFilter toPortal(const FileChoice::Filter &filter)
{
    PortalFileFilter out{filter.name, {}};
    for (const QString &glob : filter.globs)
        out.rules.append({0, glob});
    return out;
}

} // namespace

// The fields are written in the order of the (us) signature; swapping them would send a type the
// portal does not expect.
QDBusArgument &operator<<(QDBusArgument &argument, const PortalFilterRule &rule)
{
    argument.beginStructure();
    argument << rule.kind << rule.pattern;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, PortalFilterRule &rule)
{
    argument.beginStructure();
    argument >> rule.kind >> rule.pattern;
    argument.endStructure();
    return argument;
}

// Rules are written through the rule operator, which gives the nested (sa(us)) shape.
QDBusArgument &operator<<(QDBusArgument &argument, const PortalFileFilter &filter)
{
    argument.beginStructure();
    argument << filter.name << filter.rules;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, PortalFileFilter &filter)
{
    argument.beginStructure();
    argument >> filter.name >> filter.rules;
    argument.endStructure();
    return argument;
}

// These registrations must come before any filter list is put into a QVariant or read back with
// qdbus_cast.
PortalFileChooser::PortalFileChooser(const QDBusConnection &bus, QObject *parent) : QObject(parent), m_bus(bus)
{
    qDBusRegisterMetaType<PortalFilterRule>();
    qDBusRegisterMetaType<QList<PortalFilterRule>>();
    qDBusRegisterMetaType<PortalFileFilter>();
    qDBusRegisterMetaType<QList<PortalFileFilter>>();
}

// Only xcb windows get an identifier, written in hex: a window id of 0x3a00007 gives
// "x11:3a00007".
QString PortalFileChooser::parentWindowId(const QWindow *window)
{
    if (!window || QGuiApplication::platformName() != QLatin1String("xcb"))
        return {};
    return QStringLiteral("x11:") + QString::number(window->winId(), 16);
}

QString PortalFileChooser::requestHandle(const QString &token) const
{
    return PortalRequest::handle(m_bus, token);
}

// Drops any earlier subscription first, so at most one request handle is connected at a time;
// m_listening keeps the handle so the same connection can be undone.
void PortalFileChooser::listen(const QString &handle)
{
    stopListening();
    m_bus.connect(portalService, handle, requestInterface, QStringLiteral("Response"), this,
                  SLOT(onResponse(uint, QVariantMap)));
    m_listening = handle;
}

void PortalFileChooser::stopListening()
{
    if (m_listening.isEmpty())
        return;
    m_bus.disconnect(portalService, m_listening, requestInterface, QStringLiteral("Response"), this,
                     SLOT(onResponse(uint, QVariantMap)));
    m_listening.clear();
}

// m_unavailable is never cleared, so every later ask() ends here too.
void PortalFileChooser::giveUp()
{
    m_unavailable = true;
    stopListening();
    emit unavailable(m_serial);
}

quint64 PortalFileChooser::ask(const FileChoice &choice)
{
    // Raising the serial first makes every pending reply or queued callback of an older request
    // stale; stopListening then drops that request's Response subscription.
    const quint64 serial = ++m_serial;
    stopListening();
    if (m_unavailable || !m_bus.isConnected()) {
        // Later, as every other answer comes.
        QMetaObject::invokeMethod(
            this,
            [this, serial] {
                if (serial == m_serial)
                    giveUp();
            },
            Qt::QueuedConnection);
        return serial;
    }
    // Kept so onResponse can map the filter the portal reports back to an index.
    m_filters = choice.filters;
    const QString token = PortalRequest::newToken();
    QVariantMap options{{QStringLiteral("handle_token"), token}, {QStringLiteral("modal"), true}};
    if (!choice.acceptLabel.isEmpty())
        options.insert(QStringLiteral("accept_label"), choice.acceptLabel);
    if (!choice.filters.isEmpty()) {
        QList<PortalFileFilter> filters;
        for (const FileChoice::Filter &f : choice.filters)
            filters.append(toPortal(f));
        options.insert(QStringLiteral("filters"), QVariant::fromValue(filters));
        // The first filter is preselected.
        options.insert(QStringLiteral("current_filter"), QVariant::fromValue(filters.first()));
    }
    if (!choice.folder.isEmpty())
        // A byte string with its terminating zero, as the portal wants file names.
        options.insert(QStringLiteral("current_folder"), QByteArray(choice.folder.toLocal8Bit() + '\0'));
    const bool save = choice.mode == FileChoice::Mode::Save;
    if (save && !choice.suggestedName.isEmpty())
        options.insert(QStringLiteral("current_name"), choice.suggestedName);

    // Subscribed before calling, so that an answer cannot come before we listen.
    const QString expected = requestHandle(token);
    listen(expected);
    QDBusMessage call = QDBusMessage::createMethodCall(portalService, portalPath, chooserInterface,
                                                       save ? QStringLiteral("SaveFile") : QStringLiteral("OpenFile"));
    call.setArguments({choice.parentWindow, choice.title, options});
    // Without the timeout, a portal that the bus is still starting could make the call fail before
    // it answers.
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call, callTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, serial, expected](QDBusPendingCallWatcher *w) {
        w->deleteLater();
        if (serial != m_serial)
            return; // replaced by a newer request
        const QDBusPendingReply<QDBusObjectPath> reply = *w;
        if (reply.isError()) {
            // No portal, or one without a file chooser.
            giveUp();
            return;
        }
        // Portals older than the handle_token convention answer on a path of their own.
        const QString handle = reply.value().path();
        // Moving the subscription here can miss a Response sent before the reply arrived, which is
        // why the expected handle was subscribed before calling.
        if (handle != expected)
            listen(handle);
    });
    return serial;
}

// Only the newest request's handle is subscribed, so m_serial names the request being answered.
// Code 0 means a choice was made, 1 means the user cancelled, and any other code is reported as a
// failure.
void PortalFileChooser::onResponse(uint response, const QVariantMap &results)
{
    stopListening();
    if (response == 1) {
        emit cancelled(m_serial);
        return;
    }
    if (response != 0) {
        emit failed(m_serial, QStringLiteral("The file chooser closed without a choice."));
        return;
    }
    const QStringList uris = results.value(QStringLiteral("uris")).toStringList();
    int filterIndex = -1;
    const auto current = results.find(QStringLiteral("current_filter"));
    if (current != results.end()) {
        const auto filter = qdbus_cast<PortalFileFilter>(*current);
        // Matched by name, and the first match wins; filterIndex stays -1 when no filter was
        // reported or no name matches.
        for (int i = 0; i < m_filters.size() && filterIndex < 0; ++i)
            if (m_filters[i].name == filter.name)
                filterIndex = i;
    }
    // A path is short; an answer beyond any path a file system takes names no usable file.
    constexpr qsizetype maxUriLength = 16 * 1024;
    // Only the first URI is used; a list that is empty, or a first URI longer than 16384
    // characters, gives an empty QUrl.
    const bool usable = !uris.isEmpty() && uris.first().size() <= maxUriLength;
    emit chosen(m_serial, usable ? QUrl(uris.first()) : QUrl(), filterIndex);
}
