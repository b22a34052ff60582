/*
 * Tracks a QML engine's main windows through guarded pointers and follows the one active last,
 * which the global hot key targets. adopt registers a window. A window leaves the list through
 * forget, either when it is destroyed or through a queued check after a close, which deletes a
 * hidden window while others remain.
 */
#include "AppWindows.h"

#include "platform/GlobalHotKeyManager.h"

#include <QEvent>
#include <QQmlApplicationEngine>
#include <QQuickWindow>

AppWindows *AppWindows::create(QQmlEngine *engine, QJSEngine *)
{
    return new AppWindows(engine);
}

AppWindows::AppWindows(QQmlEngine *engine)
    : QObject(nullptr)
    , m_engine(engine)
{
}

void AppWindows::openWindow()
{
    if (auto *engine = qobject_cast<QQmlApplicationEngine *>(m_engine))
        engine->load(mainWindowUrl());
}

void AppWindows::adopt(QQuickWindow *window)
{
    // Null and already adopted windows are ignored, so adopting twice never connects the signals
    // twice.
    if (!window || m_windows.contains(window))
        return;
    m_windows.append(window);
    if (!m_lastActive)
        m_lastActive = window;
    // The first adopted window stays the hot key's target until another window becomes active.
    GlobalHotKeyManager::shared().setMainWindow(m_lastActive);

    connect(window, &QWindow::activeChanged, this, [this, window] {
        if (!window->isActive())
            return;
        m_lastActive = window;
        GlobalHotKeyManager::shared().setMainWindow(window);
    });
    window->installEventFilter(this);
    connect(window, &QObject::destroyed, this, [this](QObject *gone) { forget(gone); });
}

bool AppWindows::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Close) {
        // Decide once the window has handled the close (a view may refuse it). The last
        // window stays, so that quitting goes the usual way; any other is deleted with
        // its state, so it no longer answers capture requests.
        QPointer<QQuickWindow> window = qobject_cast<QQuickWindow *>(watched);
        // Queued so the check runs after the close has been handled; the guarded pointer turns
        // null if the window is gone by then.
        QMetaObject::invokeMethod(this, [this, window] {
            if (window && !window->isVisible() && m_windows.size() > 1) {
                forget(window);
                window->deleteLater();
            }
        }, Qt::QueuedConnection);
    }
    return QObject::eventFilter(watched, event);
}

void AppWindows::forget(QObject *window)
{
    // Also drops entries whose windows were already destroyed.
    m_windows.removeIf([window](const QPointer<QQuickWindow> &w) { return !w || w.data() == window; });
    if (m_lastActive.data() == window || !m_lastActive) {
        // Falls back to the most recently adopted window that remains, or to null when none
        // remain.
        m_lastActive = m_windows.isEmpty() ? nullptr : m_windows.constLast().data();
        GlobalHotKeyManager::shared().setMainWindow(m_lastActive);
    }
}
