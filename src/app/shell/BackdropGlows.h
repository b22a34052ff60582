#pragma once

#include <QColor>
#include <QImage>
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

// The backdrop's two soft glows (accent from the top-left, mint from the bottom-right)
// over the window colour. Painted per pixel in floating point and dithered: such faint,
// wide gradients show bands when they are quantised to 8 bits without noise.
class BackdropGlows : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QColor baseColor READ baseColor WRITE setBaseColor NOTIFY baseColorChanged)
public:
    explicit BackdropGlows(QQuickItem *parent = nullptr);

    QColor baseColor() const { return m_base; }
    void setBaseColor(const QColor &color);

    void paint(QPainter *painter) override;

    // The backdrop for a device-pixel size; deterministic.
    static QImage render(const QSize &pixels, qreal devicePixelRatio, const QColor &base);
    // The same before quantising (Format_RGBX32FPx4), to check the 8-bit one against.
    static QImage renderExact(const QSize &pixels, qreal devicePixelRatio, const QColor &base);

signals:
    void baseColorChanged();

private:
    QColor m_base = Qt::white;
    QImage m_cache;
};
