#pragma once

#include "AppContext.h"

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

// The one way a screen's controller gets its services from QML. A view may read the
// controller's properties before `app` is set (Qt evaluates a component's bindings in no
// promised order), so every value the services change must be announced after they arrive.
// setApp() does that for every property at once: it calls attach() and then emits each
// property's notify signal once, so a new property cannot be forgotten.
class ScreenController : public QObject {
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(AppContext *app READ app WRITE setApp NOTIFY appChanged REQUIRED)

public:
    AppContext *app() const { return m_app; }
    // The services are set once; later calls and null are ignored.
    void setApp(AppContext *app);

signals:
    void appChanged();

protected:
    explicit ScreenController(QObject *parent = nullptr) : QObject(parent) {}
    // Takes the services from the context. Called once, before the announcement.
    virtual void attach(AppContext &app) = 0;
    // Emits the notify signal of every property of this object's class (each signal once).
    // Every notify signal of a screen controller takes no arguments.
    void announceAll();

private:
    QPointer<AppContext> m_app;
};
