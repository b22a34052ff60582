#include "X11HotKeyBackend.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QList>

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

namespace {

constexpr xcb_keysym_t keysymU = 0x0075;       // XK_u
constexpr xcb_keysym_t keysymNumLock = 0xff7f; // XK_Num_Lock
constexpr uint16_t hotKeyModifiers = XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT;
constexpr uint8_t badAccess = 10;

// The modifier bit Num Lock is mapped to (Mod2 on nearly every keymap).
uint16_t numLockMask(xcb_connection_t *connection, xcb_key_symbols_t *symbols)
{
    uint16_t mask = 0;
    xcb_keycode_t *numLockCodes = xcb_key_symbols_get_keycode(symbols, keysymNumLock);
    auto *reply = xcb_get_modifier_mapping_reply(connection, xcb_get_modifier_mapping(connection), nullptr);
    if (reply && numLockCodes) {
        const xcb_keycode_t *map = xcb_get_modifier_mapping_keycodes(reply);
        const int perModifier = reply->keycodes_per_modifier;
        for (int modifier = 0; modifier < 8 && !mask; ++modifier) {
            for (int i = 0; i < perModifier && !mask; ++i) {
                const xcb_keycode_t code = map[modifier * perModifier + i];
                for (const xcb_keycode_t *n = numLockCodes; code && *n != XCB_NO_SYMBOL; ++n) {
                    if (*n == code) {
                        mask = uint16_t(1u << modifier);
                        break;
                    }
                }
            }
        }
    }
    free(reply);
    free(numLockCodes);
    return mask ? mask : uint16_t(XCB_MOD_MASK_2);
}

} // namespace

std::unique_ptr<X11HotKeyBackend> X11HotKeyBackend::create()
{
    auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance());
    if (!app || QGuiApplication::platformName() != QLatin1String("xcb"))
        return nullptr;
    auto *x11 = app->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !x11->connection())
        return nullptr;
    return std::unique_ptr<X11HotKeyBackend>(new X11HotKeyBackend(x11->connection()));
}

X11HotKeyBackend::X11HotKeyBackend(xcb_connection_t *connection) : m_connection(connection)
{}

void X11HotKeyBackend::arm()
{
    if (state() != HotKeyState::Unarmed)
        return;

    xcb_key_symbols_t *symbols = xcb_key_symbols_alloc(m_connection);
    if (!symbols) {
        setState(HotKeyState::Unavailable);
        return;
    }
    if (xcb_keycode_t *codes = xcb_key_symbols_get_keycode(symbols, keysymU)) {
        for (const xcb_keycode_t *code = codes; *code != XCB_NO_SYMBOL; ++code)
            m_keycodes.append(*code);
        free(codes);
    }
    const uint16_t numLock = numLockMask(m_connection, symbols);
    xcb_key_symbols_free(symbols);
    if (m_keycodes.isEmpty()) {
        setState(HotKeyState::Unavailable);
        return;
    }

    for (auto it = xcb_setup_roots_iterator(xcb_get_setup(m_connection)); it.rem; xcb_screen_next(&it))
        m_roots.append(it.data->root);

    // A grab matches the modifier state exactly, so Caps Lock and Num Lock need their own grabs.
    const uint16_t lockVariants[] = {0, XCB_MOD_MASK_LOCK, numLock, uint16_t(XCB_MOD_MASK_LOCK | numLock)};
    QList<xcb_void_cookie_t> cookies;
    for (uint32_t root : std::as_const(m_roots)) {
        for (uint8_t keycode : std::as_const(m_keycodes)) {
            for (uint16_t lock : lockVariants) {
                cookies.append(xcb_grab_key_checked(m_connection, 1, root, hotKeyModifiers | lock, keycode,
                                                    XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
            }
        }
    }
    bool taken = false;
    bool failed = false;
    for (const xcb_void_cookie_t &cookie : std::as_const(cookies)) {
        if (xcb_generic_error_t *error = xcb_request_check(m_connection, cookie)) {
            (error->error_code == badAccess ? taken : failed) = true;
            free(error);
        }
    }
    if (taken || failed) {
        // Half a grab would steal some lock-state variants from the program that holds the rest.
        for (uint32_t root : std::as_const(m_roots)) {
            for (uint8_t keycode : std::as_const(m_keycodes)) {
                for (uint16_t lock : lockVariants)
                    xcb_ungrab_key(m_connection, keycode, root, hotKeyModifiers | lock);
            }
        }
        xcb_flush(m_connection);
        setState(taken ? HotKeyState::Taken : HotKeyState::Unavailable);
        return;
    }

    QCoreApplication::instance()->installNativeEventFilter(this);
    setTrigger(QStringLiteral("Ctrl+Shift+U"));
    setState(HotKeyState::Armed);
}

bool X11HotKeyBackend::nativeEventFilter(const QByteArray &eventType, void *message, qintptr *)
{
    if (eventType != "xcb_generic_event_t")
        return false;
    auto *event = static_cast<xcb_generic_event_t *>(message);
    if ((event->response_type & 0x7f) != XCB_KEY_PRESS)
        return false;
    auto *press = reinterpret_cast<xcb_key_press_event_t *>(event);
    // Only the grab's own events: they are reported to the root window itself.
    if (!m_roots.contains(press->event) || !m_keycodes.contains(press->detail))
        return false;
    constexpr uint16_t relevant = XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_1 | XCB_MOD_MASK_4;
    if ((press->state & relevant) != hotKeyModifiers)
        return false;
    emit activated(QString());
    // Not consumed, so Qt records the press's time as the user's last action: the window
    // activation that follows carries it, and window managers ignore stale activations.
    // No Qt window receives a root-window event, so nothing else sees the press.
    return false;
}
