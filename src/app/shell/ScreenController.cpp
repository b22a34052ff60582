#include "ScreenController.h"

#include <QMetaMethod>
#include <QMetaProperty>
#include <QSet>

void ScreenController::setApp(AppContext *app)
{
    if (m_app || !app)
        return;
    m_app = app;
    attach(*app);
    announceAll();
}

void ScreenController::announceAll()
{
    const QMetaObject *meta = metaObject();
    QSet<int> emitted;
    // From this class's own properties on: QObject's objectName did not change.
    for (int i = staticMetaObject.propertyOffset(); i < meta->propertyCount(); ++i) {
        const QMetaMethod notify = meta->property(i).notifySignal();
        if (!notify.isValid() || emitted.contains(notify.methodIndex()))
            continue;
        emitted.insert(notify.methodIndex());
        // A signal with arguments cannot be emitted here without its values: a fault of the class,
        // which the QML tests see as a warning.
        if (notify.parameterCount() != 0)
            qWarning("%s: notify signal %s takes arguments", meta->className(), notify.methodSignature().constData());
        else
            notify.invoke(this, Qt::DirectConnection);
    }
}
