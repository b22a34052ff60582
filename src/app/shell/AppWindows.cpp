/*
 * Keeps the list of main windows and the one that was active last, and points the hot key manager
 * at that window. Windows enter through adopt(), which also hooks palette changes and close events
 * into eventFilter(); they leave through forget(), when destroyed or after a close that leaves
 * another window open. openWindow() loads a new window through the QML engine of an existing one,
 * so at least one adopted window must already exist.
 */
#include "AppWindows.h"

#include "platform/GlobalHotKeyManager.h"

#include <QEvent>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQmlEngine>
#include <QQuickWindow>

AppWindows::AppWindows(GlobalHotKeyManager *hotKey, QObject *parent) : QObject(parent), m_hotKey(hotKey)
{}

void AppWindows::openWindow()
{
    // Prefers the last-active window, else the first adopted one; with no window, or an engine
    // that is not a QQmlApplicationEngine, nothing is loaded.
    QQuickWindow *any = m_lastActive ? m_lastActive.data() : nullptr;
    if (!any && !m_windows.isEmpty())
        any = m_windows.constFirst();
    if (auto *engine = qobject_cast<QQmlApplicationEngine *>(any ? qmlEngine(any) : nullptr))
        engine->load(mainWindowUrl());
}

void AppWindows::setHotKeyWindow(QQuickWindow *window)
{
    if (m_hotKey)
        m_hotKey->setMainWindow(window);
}

void AppWindows::adopt(QQuickWindow *window)
{
    // Null and already adopted windows are ignored, so a repeated adopt() adds no second entry and
    // no second set of connections.
    if (!window || m_windows.contains(window))
        return;
    m_windows.append(window);
    followAppearance(window);
    // Only the first adopted window becomes last-active here; later ones take over when they gain
    // focus.
    if (!m_lastActive)
        m_lastActive = window;
    setHotKeyWindow(m_lastActive);

    connect(window, &QWindow::activeChanged, this, [this, window] {
        // Losing focus changes nothing: the last window that gained it stays the hot key's target.
        if (!window->isActive())
            return;
        m_lastActive = window;
        setHotKeyWindow(window);
    });
    // A deleted window leaves the list, and last-active moves on if it was that window.
    connect(window, &QObject::destroyed, this, [this](QObject *gone) { forget(gone); });
}

void AppWindows::followAppearance(QQuickWindow *window)
{
    if (!window)
        return;
    applyPalette(window, QGuiApplication::palette());
    // Removing before installing leaves a single filter entry when the same window asks again.
    window->removeEventFilter(this);
    window->installEventFilter(this);
}

void AppWindows::applyPalette(QQuickWindow *window, const QPalette &palette)
{
    // The window's "palette" property (a QML palette object) has one property per colour
    // role, for the active group and for the "inactive" and "disabled" groups.
    auto *target = window->property("palette").value<QObject *>();
    if (!target)
        return;
    static const std::pair<const char *, QPalette::ColorRole> roles[] = {
        {"alternateBase", QPalette::AlternateBase},
        {"base", QPalette::Base},
        {"brightText", QPalette::BrightText},
        {"button", QPalette::Button},
        {"buttonText", QPalette::ButtonText},
        {"dark", QPalette::Dark},
        {"highlight", QPalette::Highlight},
        {"highlightedText", QPalette::HighlightedText},
        {"light", QPalette::Light},
        {"link", QPalette::Link},
        {"linkVisited", QPalette::LinkVisited},
        {"mid", QPalette::Mid},
        {"midlight", QPalette::Midlight},
        {"shadow", QPalette::Shadow},
        {"text", QPalette::Text},
        {"toolTipBase", QPalette::ToolTipBase},
        {"toolTipText", QPalette::ToolTipText},
        {"window", QPalette::Window},
        {"windowText", QPalette::WindowText},
        {"placeholderText", QPalette::PlaceholderText},
    };
    const std::pair<const char *, QPalette::ColorGroup> groups[] = {
        {"active", QPalette::Active}, {"inactive", QPalette::Inactive}, {"disabled", QPalette::Disabled}};
    for (const auto &[groupName, group] : groups) {
        // A missing group object is skipped; the other groups still get all 20 roles.
        auto *groupObject = target->property(groupName).value<QObject *>();
        if (!groupObject)
            continue;
        for (const auto &[roleName, role] : roles)
            groupObject->setProperty(roleName, palette.color(group, role));
    }
}

bool AppWindows::eventFilter(QObject *watched, QEvent *event)
{
    // Each watched window reads the new application palette again, for example after the desktop
    // switches to dark.
    if (event->type() == QEvent::ApplicationPaletteChange) {
        if (auto *window = qobject_cast<QQuickWindow *>(watched))
            applyPalette(window, QGuiApplication::palette());
    } else if (event->type() == QEvent::Close && m_windows.contains(qobject_cast<QQuickWindow *>(watched))) {
        // Decide once the window has handled the close (a view may refuse it). The last
        // window stays, hidden, for the tray and the hot key to bring back; any other is
        // deleted with its state, so it no longer answers capture requests.
        QPointer<QQuickWindow> window = qobject_cast<QQuickWindow *>(watched);
        // Queued, so it runs after the close event has gone through the window and its views.
        QMetaObject::invokeMethod(
            this,
            [this, window] {
                // A refused close leaves the window visible; a window already destroyed leaves a
                // null pointer.
                if (!window || window->isVisible())
                    return;
                // With two windows open, closing one deletes it; closing the remaining one only
                // hides it and emits the signal.
                if (m_windows.size() > 1) {
                    forget(window);
                    window->deleteLater();
                } else {
                    emit lastWindowClosed();
                }
            },
            Qt::QueuedConnection);
    }
    return QObject::eventFilter(watched, event);
}

void AppWindows::forget(QObject *window)
{
    // Also drops entries whose windows are already destroyed.
    m_windows.removeIf([window](const QPointer<QQuickWindow> &w) { return !w || w.data() == window; });
    // Falls back to the most recently adopted remaining window, or null when none is left, and
    // points the hot key at it.
    if (m_lastActive.data() == window || !m_lastActive) {
        m_lastActive = m_windows.isEmpty() ? nullptr : m_windows.constLast().data();
        setHotKeyWindow(m_lastActive);
    }
}
