/*
 * Each function opens its own short connection to the compositor, binds the seat, the data-control
 * manager and xdg-activation through the registry, and bounds every wait by one deadline.
 * readSelection creates a data device, waits for the selection event, picks types with typesToRead
 * and reads one through a pipe. activationToken asks for a token and waits for it.
 * dataControlAvailable probes once and caches the result. Connection owns every Wayland object
 * made along the way and destroys them when the call returns.
 */
#include "WaylandSession.h"

#include "wlr-data-control-unstable-v1-client-protocol.h"
#include "xdg-activation-v1-client-protocol.h"

#include <QMimeData>

#include <wayland-client.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <vector>

namespace WaylandSession {
namespace {

using Clock = std::chrono::steady_clock;

// Clamps the time left to between 0 and 60000 ms so it fits poll's int timeout: a passed deadline
// gives 0, so poll returns at once, and 90 s left gives 60000. Callers recompute it on every wait,
// so no single wait goes past the deadline.
int remainingMs(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : int(std::min<long long>(left, 60000));
}

// One offer the compositor introduced, with the distinct MIME types it announced, at most
// maxOfferedTypes of them.
struct Offer {
    zwlr_data_control_offer_v1 *object = nullptr;
    QStringList types;
};

// One short-lived connection: the registry's seat and data-control manager, one data
// device, and the offers the compositor introduces on it.
struct Connection {
    wl_display *display = nullptr;
    wl_registry *registry = nullptr;
    wl_seat *seat = nullptr;
    zwlr_data_control_manager_v1 *manager = nullptr;
    zwlr_data_control_device_v1 *device = nullptr;
    xdg_activation_v1 *activation = nullptr;
    std::vector<Offer> offers;
    // The offer currently holding the clipboard, null when the clipboard is empty; selectionKnown
    // tells "empty" apart from "not announced yet".
    zwlr_data_control_offer_v1 *selection = nullptr;
    bool selectionKnown = false;

    Connection() = default;
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    // Offers go before the device and manager that produced them, and the display is disconnected
    // last because every other proxy belongs to it.
    ~Connection()
    {
        for (const Offer &offer : offers)
            zwlr_data_control_offer_v1_destroy(offer.object);
        if (device)
            zwlr_data_control_device_v1_destroy(device);
        if (manager)
            zwlr_data_control_manager_v1_destroy(manager);
        if (activation)
            xdg_activation_v1_destroy(activation);
        if (seat)
            wl_seat_destroy(seat);
        if (registry)
            wl_registry_destroy(registry);
        if (display)
            wl_display_disconnect(display);
    }

    // The pointer points into offers and stays valid only until that vector changes.
    Offer *find(zwlr_data_control_offer_v1 *object)
    {
        const auto it =
            std::find_if(offers.begin(), offers.end(), [object](const Offer &o) { return o.object == object; });
        return it == offers.end() ? nullptr : &*it;
    }

    // A previous offer is useless once another replaces it.
    void forget(zwlr_data_control_offer_v1 *object)
    {
        const auto it =
            std::find_if(offers.begin(), offers.end(), [object](const Offer &o) { return o.object == object; });
        if (it == offers.end())
            return;
        zwlr_data_control_offer_v1_destroy(it->object);
        offers.erase(it);
    }
};

// Binds only the first global of each interface, at version 1; duplicates and all other interfaces
// are ignored.
void onGlobal(void *data, wl_registry *registry, uint32_t name, const char *interface, uint32_t)
{
    auto *c = static_cast<Connection *>(data);
    if (!c->seat && std::strcmp(interface, wl_seat_interface.name) == 0)
        c->seat = static_cast<wl_seat *>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
    else if (!c->manager && std::strcmp(interface, zwlr_data_control_manager_v1_interface.name) == 0)
        c->manager = static_cast<zwlr_data_control_manager_v1 *>(
            wl_registry_bind(registry, name, &zwlr_data_control_manager_v1_interface, 1));
    else if (!c->activation && std::strcmp(interface, xdg_activation_v1_interface.name) == 0)
        c->activation =
            static_cast<xdg_activation_v1 *>(wl_registry_bind(registry, name, &xdg_activation_v1_interface, 1));
}

// Removal is ignored, since the connection lives only for one call.
void onGlobalRemoved(void *, wl_registry *, uint32_t)
{}

const wl_registry_listener registryListener = {onGlobal, onGlobalRemoved};

// Types for untracked offers are dropped. strnlen stops at maxTypeLength + 1 so an overlong name
// shows up: a 300-byte type yields 256 characters, more than 255, and is skipped. Repeated types
// are skipped, and nothing past the 64th type is kept.
void onOfferType(void *data, zwlr_data_control_offer_v1 *object, const char *type)
{
    auto *c = static_cast<Connection *>(data);
    Offer *offer = c->find(object);
    if (!offer || offer->types.size() >= maxOfferedTypes)
        return;
    const QString name = QString::fromUtf8(type, qsizetype(::strnlen(type, maxTypeLength + 1)));
    if (name.size() <= maxTypeLength && !offer->types.contains(name))
        offer->types << name;
}

const zwlr_data_control_offer_v1_listener offerListener = {onOfferType};

// The offer is tracked and listened to at once, because its offer events follow directly after it
// is introduced.
void onDataOffer(void *data, zwlr_data_control_device_v1 *, zwlr_data_control_offer_v1 *object)
{
    auto *c = static_cast<Connection *>(data);
    c->offers.push_back({object, {}});
    zwlr_data_control_offer_v1_add_listener(object, &offerListener, c);
}

// A new selection makes the previous offer useless, so it is destroyed. A null object still counts
// as known: the clipboard is empty.
void onSelection(void *data, zwlr_data_control_device_v1 *, zwlr_data_control_offer_v1 *object)
{
    auto *c = static_cast<Connection *>(data);
    if (c->selection && c->selection != object)
        c->forget(c->selection);
    c->selection = object;
    c->selectionKnown = true;
}

void onFinished(void *, zwlr_data_control_device_v1 *)
{}

void onPrimarySelection(void *data, zwlr_data_control_device_v1 *, zwlr_data_control_offer_v1 *object)
{
    // Bound at version 1 this never comes; an offer that is not the clipboard's is dropped.
    auto *c = static_cast<Connection *>(data);
    if (object && object != c->selection)
        c->forget(object);
}

// Entries must follow the protocol's event order: data_offer, selection, finished,
// primary_selection.
const zwlr_data_control_device_v1_listener deviceListener = {onDataOffer, onSelection, onFinished, onPrimarySelection};

// Reads and dispatches what the compositor sent, waiting at most until the deadline.
bool dispatchOnce(wl_display *display, Clock::time_point deadline)
{
    // prepare_read fails while events are already queued, so those are dispatched first; only then
    // may the socket be read.
    while (wl_display_prepare_read(display) != 0) {
        if (wl_display_dispatch_pending(display) < 0)
            return false;
    }
    // Requests must reach the compositor before waiting for its answer.
    wl_display_flush(display);
    pollfd readable{wl_display_get_fd(display), POLLIN, 0};
    int ready;
    do {
        // A signal interrupts poll without using up the budget; the retry recomputes the time
        // left.
        ready = ::poll(&readable, 1, remainingMs(deadline));
    } while (ready < 0 && errno == EINTR);
    // On timeout or error the prepared read must be cancelled, or the display stays in a reading
    // state.
    if (ready <= 0) {
        wl_display_cancel_read(display);
        return false;
    }
    if (wl_display_read_events(display) < 0)
        return false;
    return wl_display_dispatch_pending(display) >= 0;
}

void onSyncDone(void *data, wl_callback *, uint32_t)
{
    *static_cast<bool *>(data) = true;
}

const wl_callback_listener syncListener = {onSyncDone};

// wl_display_roundtrip with a deadline: a compositor that stops answering cannot hang the app.
bool roundtrip(wl_display *display, Clock::time_point deadline)
{
    // The compositor answers requests in order, so once the sync callback fires, every event
    // caused by earlier requests has been dispatched. Returns false when dispatch fails or the
    // deadline passes first.
    bool done = false;
    wl_callback *callback = wl_display_sync(display);
    wl_callback_add_listener(callback, &syncListener, &done);
    bool ok = true;
    while (!done && ok)
        ok = dispatchOnce(display, deadline);
    wl_callback_destroy(callback);
    return done;
}

// The owner writes the data into a pipe; read until it closes it, within limits.
std::optional<QByteArray> receive(Connection &c, zwlr_data_control_offer_v1 *offer, const QString &type,
                                  Clock::time_point deadline)
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return std::nullopt;
    // The clipboard owner gets the write end; ours is closed after the flush so that read sees end
    // of file once the owner closes its copy.
    zwlr_data_control_offer_v1_receive(offer, type.toUtf8().constData(), fds[1]);
    wl_display_flush(c.display);
    ::close(fds[1]);

    QByteArray data;
    char buffer[64 * 1024];
    bool complete = false;
    while (!complete) {
        pollfd readable{fds[0], POLLIN, 0};
        const int ready = ::poll(&readable, 1, remainingMs(deadline));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            break;
        const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        // A chunk that would push the total past maxBytesPerType (64 MiB) ends the read as
        // incomplete rather than keeping a truncated value.
        if (n < 0 || data.size() + n > maxBytesPerType)
            break;
        if (n == 0)
            complete = true;
        else
            data.append(buffer, qsizetype(n));
    }
    ::close(fds[0]);
    // Timeout, read error and an oversize value all end here with no data.
    if (!complete)
        return std::nullopt;
    return data;
}

bool isImageType(const QString &type)
{
    return type.startsWith(QLatin1String("image/"));
}

} // namespace

// PNG first, then the other image types in the owner's order, then file lists. For example,
// offered {text/plain, image/jpeg, image/png, text/uri-list} gives {image/png, image/jpeg,
// text/uri-list}.
QStringList typesToRead(const QStringList &offered)
{
    QStringList types;
    if (offered.contains(QLatin1String("image/png")))
        types << QStringLiteral("image/png");
    for (const QString &type : offered) {
        if (isImageType(type) && !types.contains(type))
            types << type;
    }
    // A picture file copied in a file manager.
    for (const char *files : {"text/uri-list", "x-special/gnome-copied-files"}) {
        if (offered.contains(QLatin1String(files)))
            types << QString::fromLatin1(files);
    }
    return types;
}

std::optional<Selection> readSelection(std::chrono::milliseconds budget)
{
    // Without a Wayland session there is nothing to ask (and no default socket to guess).
    if (qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        return std::nullopt;
    // One deadline covers connecting, the roundtrips and every pipe read.
    const Clock::time_point deadline = Clock::now() + budget;
    Connection c;
    c.display = wl_display_connect(nullptr);
    if (!c.display)
        return std::nullopt;
    c.registry = wl_display_get_registry(c.display);
    wl_registry_add_listener(c.registry, &registryListener, &c);
    // Without a seat or a data-control manager the clipboard cannot be read without focus.
    if (!roundtrip(c.display, deadline) || !c.seat || !c.manager)
        return std::nullopt;

    c.device = zwlr_data_control_manager_v1_get_data_device(c.manager, c.seat);
    zwlr_data_control_device_v1_add_listener(c.device, &deviceListener, &c);
    // The current selection is announced as soon as the device exists.
    for (int i = 0; i < 2 && !c.selectionKnown; ++i) {
        if (!roundtrip(c.display, deadline))
            return std::nullopt;
    }
    if (!c.selectionKnown)
        return std::nullopt;

    Selection selection;
    selection.contents = std::make_shared<QMimeData>();
    // A null selection means an empty clipboard, which gives a Selection whose contents are empty.
    const Offer *offer = c.selection ? c.find(c.selection) : nullptr;
    if (!offer)
        return selection;
    selection.offered = offer->types;
    // Tries types best first and keeps only the first one that reads complete and non-empty. A
    // failed read with time left moves on to the next type; once the deadline has passed, the
    // whole read gives up.
    for (const QString &type : typesToRead(offer->types)) {
        const std::optional<QByteArray> data = receive(c, offer->object, type, deadline);
        if (!data) {
            if (remainingMs(deadline) == 0)
                return std::nullopt;
            continue;
        }
        if (data->isEmpty())
            continue;
        selection.contents->setData(type, *data);
        break;
    }
    return selection;
}

namespace {

// The token is cut at 256 bytes however long the compositor's string is.
void onTokenDone(void *data, xdg_activation_token_v1 *, const char *token)
{
    *static_cast<QString *>(data) = QString::fromUtf8(token, qsizetype(::strnlen(token, 256)));
}

const xdg_activation_token_v1_listener tokenListener = {onTokenDone};

} // namespace

QString activationToken(std::chrono::milliseconds budget)
{
    if (qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        return {};
    const Clock::time_point deadline = Clock::now() + budget;
    Connection c;
    c.display = wl_display_connect(nullptr);
    if (!c.display)
        return {};
    c.registry = wl_display_get_registry(c.display);
    wl_registry_add_listener(c.registry, &registryListener, &c);
    if (!roundtrip(c.display, deadline) || !c.activation)
        return {};
    QString token;
    xdg_activation_token_v1 *request = xdg_activation_v1_get_activation_token(c.activation);
    xdg_activation_token_v1_add_listener(request, &tokenListener, &token);
    xdg_activation_token_v1_commit(request);
    // Waits until the token arrives, dispatch fails or the deadline passes; the token stays empty
    // in the last two cases.
    while (token.isEmpty() && dispatchOnce(c.display, deadline)) {}
    xdg_activation_token_v1_destroy(request);
    return token;
}

bool dataControlAvailable()
{
    // A function-local static runs the probe once per process, even with several threads. A
    // compositor too slow for the 1 s budget is remembered as offering no data control.
    static const bool offered = [] {
        if (qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
            return false;
        const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(1000);
        Connection c;
        c.display = wl_display_connect(nullptr);
        if (!c.display)
            return false;
        c.registry = wl_display_get_registry(c.display);
        wl_registry_add_listener(c.registry, &registryListener, &c);
        return roundtrip(c.display, deadline) && c.seat && c.manager;
    }();
    return offered;
}

} // namespace WaylandSession
