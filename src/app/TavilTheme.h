#pragma once

#include <QColor>
#include <QObject>
#include <QtQml/qqmlregistration.h>

// The three brand colours (sRGB, full opacity), for C++ and, as a singleton, for QML.
class TavilTheme : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QColor accent READ accent CONSTANT)
    Q_PROPERTY(QColor mint READ mint CONSTANT)
    Q_PROPERTY(QColor warm READ warm CONSTANT)
public:
    using QObject::QObject;
    static QColor accent() { return QColor::fromRgbF(0.38f, 0.32f, 0.96f); }
    static QColor mint() { return QColor::fromRgbF(0.16f, 0.78f, 0.68f); }
    static QColor warm() { return QColor::fromRgbF(1.0f, 0.55f, 0.32f); }
};
