#pragma once

#include <QObject>
#include <QString>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

// The keys of an Action's shortcut as the desktop writes them in menus ("Ctrl+Shift+U");
// Qt Quick Controls' menu items do not show them themselves.
class ShortcutText : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    using QObject::QObject;

    // A shortcut as an Action holds it: a key sequence text or a StandardKey value; empty for none.
    Q_INVOKABLE static QString of(const QVariant &shortcut);
};
