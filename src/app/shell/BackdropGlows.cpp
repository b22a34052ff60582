/*
 * Paints the backdrop per device pixel: each pixel starts at the base colour and is blended
 * towards each glow's colour by a strength that falls linearly with distance. render() quantises
 * to 8 bits with per-pixel noise, renderExact() keeps floats, and paint() reuses the rendered
 * image until the size, pixel ratio or base colour changes.
 */
#include "BackdropGlows.h"

#include "TavilTheme.h"

#include <QPainter>
#include <QQuickWindow>

#include <algorithm>
#include <cmath>

namespace {

struct Glow {
    float cx, cy;       // centre, logical pixels
    float inner, outer; // radii of the stops, logical pixels
    float alpha;        // strength at the inner stop
    float r, g, b;
};

// Strength of a glow at a distance: linear from the inner to the outer stop.
float strength(const Glow &glow, float distance)
{
    // Example for inner 30, outer 700, alpha 0.18: at distance 365 the strength is 0.18 × (1 −
    // 335/670) = 0.09.
    if (distance <= glow.inner)
        return glow.alpha;
    if (distance >= glow.outer)
        return 0.f;
    return glow.alpha * (1.f - (distance - glow.inner) / (glow.outer - glow.inner));
}

// A fixed, well-spread noise in [-0.5, 0.5) per pixel (integer hash; no state, no seed).
float noise(uint32_t x, uint32_t y)
{
    uint32_t h = x * 0x8da6b343u ^ y * 0xd8163841u;
    h ^= h >> 15;
    h *= 0x2c1b3c6du;
    h ^= h >> 12;
    // The low 16 bits scaled by 1/65536 give [0, 1); subtracting 0.5 centres the range on zero.
    return float(h & 0xffffu) / 65536.f - 0.5f;
}

} // namespace

BackdropGlows::BackdropGlows(QQuickItem *parent) : QQuickPaintedItem(parent)
{
    // Every pixel is written, so the item declares itself opaque.
    setOpaquePainting(true);
    setAntialiasing(false);
}

void BackdropGlows::setBaseColor(const QColor &color)
{
    if (color == m_base)
        return;
    m_base = color;
    // An emptied cache no longer matches any non-empty size, so the next paint renders again.
    m_cache = {};
    emit baseColorChanged();
    update();
}

namespace {

// The backdrop's colour at every device pixel, in floating point: write(px, py, r, g, b).
template<typename Write>
void paintGlows(const QSize &pixels, qreal devicePixelRatio, const QColor &base, Write write)
{
    // Ratios below 0.5, zero included, are raised to 0.5 so the divisions stay finite.
    const float dpr = float(std::max<qreal>(devicePixelRatio, 0.5));
    const float width = float(pixels.width()) / dpr;
    const float height = float(pixels.height()) / dpr;
    const QColor accent = TavilTheme::accent();
    const QColor mint = TavilTheme::mint();
    // Centres in logical pixels: the accent glow at the top-left corner, the mint glow at the
    // bottom-right corner.
    const Glow glows[] = {
        {0.f, 0.f, 30.f, 700.f, 0.18f, float(accent.redF()), float(accent.greenF()), float(accent.blueF())},
        {width, height, 20.f, 620.f, 0.12f, float(mint.redF()), float(mint.greenF()), float(mint.blueF())},
    };
    const float br = float(base.redF()), bg = float(base.greenF()), bb = float(base.blueF());

    for (int py = 0; py < pixels.height(); ++py) {
        // Coordinates are taken at pixel centres, in logical units.
        const float y = (float(py) + 0.5f) / dpr;
        for (int px = 0; px < pixels.width(); ++px) {
            const float x = (float(px) + 0.5f) / dpr;
            float r = br, g = bg, b = bb;
            // Glows are applied in order, so where they overlap the mint glow blends over the
            // accent result.
            for (const Glow &glow : glows) {
                const float a = strength(glow, std::hypot(x - glow.cx, y - glow.cy));
                r += (glow.r - r) * a;
                g += (glow.g - g) * a;
                b += (glow.b - b) * a;
            }
            write(px, py, r, g, b);
        }
    }
}

} // namespace

QImage BackdropGlows::render(const QSize &pixels, qreal devicePixelRatio, const QColor &base)
{
    QImage image(pixels, QImage::Format_RGB32);
    // An empty size returns at once, with no pixels painted.
    if (pixels.isEmpty())
        return image;
    paintGlows(pixels, devicePixelRatio, base, [&image](int px, int py, float r, float g, float b) {
        const float n = noise(uint32_t(px), uint32_t(py));
        // Example: v = 0.5 gives 127.5; noise −0.3 rounds to 127 and noise 0.2 to 128, so
        // neighbouring pixels alternate instead of forming a band.
        auto channel = [n](float v) { return std::clamp(int(std::lround(v * 255.f + n)), 0, 255); };
        reinterpret_cast<QRgb *>(image.scanLine(py))[px] = qRgb(channel(r), channel(g), channel(b));
    });
    image.setDevicePixelRatio(devicePixelRatio);
    return image;
}

QImage BackdropGlows::renderExact(const QSize &pixels, qreal devicePixelRatio, const QColor &base)
{
    // Floating-point pixels with alpha fixed at 1 keep the unquantised values to compare
    // render()'s output with.
    QImage image(pixels, QImage::Format_RGBX32FPx4);
    if (pixels.isEmpty())
        return image;
    paintGlows(pixels, devicePixelRatio, base, [&image](int px, int py, float r, float g, float b) {
        float *pixel = reinterpret_cast<float *>(image.scanLine(py)) + 4 * px;
        pixel[0] = r;
        pixel[1] = g;
        pixel[2] = b;
        pixel[3] = 1.f;
    });
    image.setDevicePixelRatio(devicePixelRatio);
    return image;
}

void BackdropGlows::paint(QPainter *painter)
{
    const qreal dpr = window() ? window()->effectiveDevicePixelRatio() : 1.0;
    // Rounded up to cover the whole item, e.g. 100.5 logical pixels at ratio 1.25 give 126 device
    // pixels.
    const QSize pixels(int(std::ceil(width() * dpr)), int(std::ceil(height() * dpr)));
    // Re-renders only when the size or pixel ratio differs from the cached image's.
    if (m_cache.size() != pixels || !qFuzzyCompare(m_cache.devicePixelRatio(), dpr))
        m_cache = render(pixels, dpr, m_base);
    painter->drawImage(QPointF(0, 0), m_cache);
}
