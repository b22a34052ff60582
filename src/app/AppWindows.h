#pragma once

#include <QObject>
#include <QPalette>
#include <QPointer>
#include <QQuickWindow>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;

// The main windows of one QML engine: "New Window" opens another one with its own
// root view state; a closed window goes away unless it is the last one; the hot key
// raises the window that was active last.
class AppWindows : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    static AppWindows *create(QQmlEngine *engine, QJSEngine *);

    static QUrl mainWindowUrl() { return QUrl(QStringLiteral("qrc:/Lernox/qml/Main.qml")); }

    // Loads one more main window into the engine (a QQmlApplicationEngine).
    Q_INVOKABLE void openWindow();
    // Called by every main window once it is complete.
    Q_INVOKABLE void adopt(QQuickWindow *window);
    // Gives a window's controls the application palette, now and whenever it changes
    // (the controls' style keeps its own palette otherwise, so dark mode would miss them).
    Q_INVOKABLE void followAppearance(QQuickWindow *window);
    static void applyPalette(QQuickWindow *window, const QPalette &palette);

    int windowCount() const { return int(m_windows.size()); }
    QQuickWindow *lastActive() const { return m_lastActive; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    explicit AppWindows(QQmlEngine *engine);
    void forget(QObject *window);

    QQmlEngine *m_engine;
    QList<QPointer<QQuickWindow>> m_windows;
    QPointer<QQuickWindow> m_lastActive;
};
