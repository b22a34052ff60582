/*
 * Provides one instance that lives for the whole process, shared by C++ and QML, marked as
 * C++-owned so the QML engine never deletes it.
 */
#include "CaptureRequests.h"

#include <QJSEngine>
#include <QQmlEngine>

CaptureRequests *CaptureRequests::instance()
{
    static CaptureRequests *center = new CaptureRequests; // lives for the process
    return center;
}

CaptureRequests *CaptureRequests::create(QQmlEngine *, QJSEngine *)
{
    auto *c = instance();
    QJSEngine::setObjectOwnership(c, QJSEngine::CppOwnership);
    return c;
}
