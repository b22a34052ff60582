#pragma once

#include <QObject>
#include <QPalette>
#include <QPointer>
#include <QQuickWindow>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

class GlobalHotKeyManager;

// The main windows of the app: "New Window" opens another one with its own root view
// state; a closed window goes away unless it is the last one, which is only hidden (and
// announced, so that the tray can keep Lernox running or end it); the hot key raises the
// window that was active last.
class AppWindows : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("one per AppContext")
public:
    explicit AppWindows(GlobalHotKeyManager *hotKey, QObject *parent = nullptr);

    static QUrl mainWindowUrl() { return QUrl(QStringLiteral("qrc:/Lernox/qml/Main.qml")); }

    // Loads one more main window into the engine of the windows (a QQmlApplicationEngine,
    // whose initial properties hand the new window its `app`).
    Q_INVOKABLE void openWindow();
    // Called by every main window once it is complete.
    Q_INVOKABLE void adopt(QQuickWindow *window);
    // Gives a window's controls the application palette, now and whenever it changes
    // (the controls' style keeps its own palette otherwise, so dark mode would miss them).
    Q_INVOKABLE void followAppearance(QQuickWindow *window);
    static void applyPalette(QQuickWindow *window, const QPalette &palette);

    int windowCount() const { return int(m_windows.size()); }
    QQuickWindow *lastActive() const { return m_lastActive; }

signals:
    // Every main window is closed: the last one is hidden, not gone.
    void lastWindowClosed();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void forget(QObject *window);
    void setHotKeyWindow(QQuickWindow *window);

    GlobalHotKeyManager *m_hotKey;
    QList<QPointer<QQuickWindow>> m_windows;
    QPointer<QQuickWindow> m_lastActive;
};
