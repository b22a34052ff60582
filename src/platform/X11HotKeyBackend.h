#pragma once

#include "HotKeyBackend.h"

#include <QAbstractNativeEventFilter>
#include <QList>
#include <cstdint>
#include <memory>

struct xcb_connection_t;

// Ctrl+Shift+U as a passive key grab on every root window, through Qt's own xcb connection.
class X11HotKeyBackend : public HotKeyBackend, public QAbstractNativeEventFilter {
    Q_OBJECT

public:
    // Null unless the application runs on xcb with a live connection (the offscreen
    // platform exposes the X11 interface with a null connection).
    static std::unique_ptr<X11HotKeyBackend> create();

    void arm() override;
    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *result) override;

private:
    explicit X11HotKeyBackend(xcb_connection_t *connection);

    xcb_connection_t *m_connection;
    QList<uint32_t> m_roots;
    QList<uint8_t> m_keycodes;
};
