#pragma once

#include <QColor>
#include <QObject>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

// The trouble levels as the screens show them: title, symbol and colour, in order,
// from the one table in core/TroubleLevel.h (trouble in the warm colour, the rest mint).
class TroubleLevels : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    // One map per level: level, title, symbol, color.
    Q_PROPERTY(QVariantList all READ all CONSTANT)
public:
    using QObject::QObject;

    static QVariantList all();
    Q_INVOKABLE static QString title(int level);
    Q_INVOKABLE static QString symbol(int level);
    Q_INVOKABLE static QColor color(int level);
};
