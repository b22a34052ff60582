#pragma once

#include "HotKeyBackend.h"

#include <QObject>
#include <QPointer>
#include <QWindow>
#include <memory>

// Holds the system-wide Ctrl+Shift+U for the life of the process. A press brings the
// main window to the front and emits captureQuestion on the main thread.
class GlobalHotKeyManager : public QObject {
    Q_OBJECT

public:
    // The backend for the running platform: the X11 key grab under xcb, the desktop
    // portal under Wayland; null where neither applies (offscreen, no connection).
    static std::unique_ptr<HotKeyBackend> platformBackend();

    explicit GlobalHotKeyManager(std::unique_ptr<HotKeyBackend> backend, QObject *parent = nullptr);
    ~GlobalHotKeyManager() override;

    // Arms the hot key; later calls do nothing. Failure is silent (see state()).
    void start();
    bool isStarted() const { return m_started; }
    HotKeyState state() const;

    // The window brought forward on a press; without one, the first top-level window.
    void setMainWindow(QWindow *window) { m_mainWindow = window; }
    QWindow *mainWindow() const { return m_mainWindow; }

signals:
    // The application-wide request for a capture, without payload.
    void captureQuestion();
    void stateChanged(HotKeyState state);

private:
    void bringToFront();
    void activate();

    std::unique_ptr<HotKeyBackend> m_backend;
    QPointer<QWindow> m_mainWindow;
    bool m_started = false;
};
