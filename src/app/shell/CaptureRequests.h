#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

// The application-wide "captureQuestion" notification: posted by the menu
// command and the global hot key, observed by every signed-in main window.
class CaptureRequests : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("one per AppContext")
public:
    using QObject::QObject;

    Q_INVOKABLE void post() { emit captureQuestion(); }

signals:
    void captureQuestion();
};
