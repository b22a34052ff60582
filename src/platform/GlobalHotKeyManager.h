#pragma once

#include "HotKeyBackend.h"

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QWindow>
#include <functional>
#include <memory>

// Holds the system-wide Ctrl+Shift+U for the life of the process. A press brings the
// main window to the front and emits captureQuestion on the main thread.
class GlobalHotKeyManager : public QObject {
    Q_OBJECT

public:
    // The backend for the running platform: the X11 key grab under xcb, the desktop
    // portal under Wayland; null where neither applies (offscreen, no connection).
    static std::unique_ptr<HotKeyBackend> platformBackend();
    // first, and second once first ends Unavailable.
    static std::unique_ptr<HotKeyBackend> fallingBack(std::unique_ptr<HotKeyBackend> first,
                                                      std::unique_ptr<HotKeyBackend> second);

    explicit GlobalHotKeyManager(std::unique_ptr<HotKeyBackend> backend, QObject *parent = nullptr);
    ~GlobalHotKeyManager() override;

    // Arms the hot key; later calls do nothing. Failure is silent (see state()).
    void start();
    bool isStarted() const { return m_started; }
    HotKeyState state() const;
    // The combination the desktop reports for the capture; empty while unknown.
    QString trigger() const;

    // The same road as a press, for requests from outside the key grab (a second
    // `lernox --capture`, the tray): the window comes forward, then captureQuestion.
    // activationToken is the xdg-activation token a launcher handed over, if any.
    void requestCapture(const QString &activationToken = {});
    // Brings the main window forward without a capture.
    void requestShow(const QString &activationToken = {});

    // The window brought forward on a press; without one, the first top-level window.
    void setMainWindow(QWindow *window) { m_mainWindow = window; }
    QWindow *mainWindow() const { return m_mainWindow; }

    // Whether a capture must wait for the keyboard before reading the clipboard, and how long
    // at most; the platform decides unless a test says otherwise.
    void setClipboardNeedsFocus(std::function<bool()> needsFocus) { m_needsFocus = std::move(needsFocus); }
    void setFocusWaitMs(int ms) { m_focusWaitMs = ms; }
    static bool clipboardNeedsFocus();

signals:
    // The application-wide request for a capture, without payload.
    void captureQuestion();
    void stateChanged(HotKeyState state);
    void triggerChanged(const QString &trigger);

private:
    void bringToFront(const QString &activationToken);
    void activate(const QString &activationToken);

    std::unique_ptr<HotKeyBackend> m_backend;
    QPointer<QWindow> m_mainWindow;
    bool m_started = false;
    std::function<bool()> m_needsFocus;
    int m_focusWaitMs = 1500;
    QPointer<QTimer> m_focusWait;
};
