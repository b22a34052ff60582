#pragma once

#include <QColor>
#include <QtCharts/QValueAxis>
#include <QtQml/qqmlregistration.h>

// A value axis whose title colour QML can set (the title takes a brush, which QML
// cannot write). The screens declare it in place of ValueAxis.
class ChartValueAxis : public QValueAxis {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QColor titleColor READ titleColor WRITE setTitleColor NOTIFY titleColorChanged)
public:
    using QValueAxis::QValueAxis;

    QColor titleColor() const { return titleBrush().color(); }
    void setTitleColor(const QColor &color);

signals:
    void titleColorChanged();
};
