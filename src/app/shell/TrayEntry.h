#pragma once

#include <QObject>
#include <QString>

// Lernox's entry in the desktop's tray (its menu: Show, Capture, Quit), as the tray
// controller sees it; SystemTrayEntry is the desktop's own.
class TrayEntry : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Whether the desktop shows tray entries now (a StatusNotifierItem host or an X tray).
    virtual bool isAvailable() const = 0;
    virtual bool isVisible() const = 0;
    virtual void setVisible(bool visible) = 0;
    // A passing message from the entry (the desktop's notification).
    virtual void showMessage(const QString &title, const QString &text) = 0;

signals:
    void showRequested();
    void captureRequested();
    void quitRequested();
};
