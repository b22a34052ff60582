/*
 * Measures WCAG contrast from relative luminance and shades colours until they reach a minimum.
 * ratio and composite are the building blocks; readable binary-searches the mix toward black or
 * white and judges each candidate after rounding to 8 bits; readablePalette applies readable to a
 * palette's placeholder and disabled text roles.
 */
#include "ThemeContrast.h"

#include <algorithm>
#include <cmath>

namespace ThemeContrast {
namespace {

double channel(float c)
{
    // Undoes the sRGB transfer curve for one channel in 0 to 1: linear below 0.04045, a 2.4 power
    // above.
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

double luminance(const QColor &c)
{
    const QColor rgb = c.toRgb();
    return 0.2126 * channel(rgb.redF()) + 0.7152 * channel(rgb.greenF()) + 0.0722 * channel(rgb.blueF());
}

QColor mix(const QColor &a, const QColor &b, double t)
{
    const QColor x = a.toRgb(), y = b.toRgb();
    return QColor::fromRgbF(float(x.redF() + (y.redF() - x.redF()) * t),
                            float(x.greenF() + (y.greenF() - x.greenF()) * t),
                            float(x.blueF() + (y.blueF() - x.blueF()) * t));
}

QColor withAlpha(QColor c, double alpha)
{
    c.setAlphaF(float(alpha));
    return c;
}

} // namespace

double ratio(const QColor &a, const QColor &b)
{
    const double la = luminance(a), lb = luminance(b);
    // Example: white against black gives (1 + 0.05) / (0 + 0.05) = 21; equal colours give 1.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor composite(const QColor &over, const QColor &under)
{
    // The alpha of `over` is the mix fraction: 0 leaves `under`, 1 gives `over`, and black at 0.5
    // over white gives mid grey.
    return mix(under, over, over.toRgb().alphaF());
}

QColor readable(const QColor &tint, const QColor &background, double minimum)
{
    // Judged as drawn: in 8 bits a channel, where a shade found in floating point can round
    // to just under the minimum.
    const auto drawn = [](const QColor &c) { return QColor(c.rgb()); };
    const QColor opaque = withAlpha(tint.toRgb(), 1.0);
    if (ratio(drawn(opaque), background) >= minimum)
        return drawn(opaque);
    // Toward black on light backgrounds, toward white on dark ones; the least mixing that reaches it.
    const QColor target = luminance(background) > 0.18 ? QColor(Qt::black) : QColor(Qt::white);
    double lo = 0, hi = 1;
    for (int i = 0; i < 24; ++i) {
        const double mid = (lo + hi) / 2;
        (ratio(drawn(mix(opaque, target, mid)), background) >= minimum ? hi : lo) = mid;
    }
    // Rounding to 8 bits can drop the found shade just below the minimum, so hi steps up one 8-bit
    // level at a time until the drawn colour passes or hi reaches the target itself.
    while (hi < 1 && ratio(drawn(mix(opaque, target, hi)), background) < minimum)
        hi = std::min(1.0, hi + 1.0 / 255);
    return drawn(mix(opaque, target, hi));
}

QPalette readablePalette(QPalette palette)
{
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        // On the field, and on the window too: some fields are drawn translucent over it.
        const QColor base = palette.color(group, QPalette::Base);
        const QColor window = palette.color(group, QPalette::Window);
        // The placeholder is first made readable on the field, then that result is checked again
        // against the window, so it may be shaded twice.
        const QColor placeholder = composite(palette.color(group, QPalette::PlaceholderText), base);
        palette.setColor(group, QPalette::PlaceholderText,
                         readable(readable(placeholder, base, normalText), window, normalText));
    }
    const auto fix = [&palette](QPalette::ColorRole text, const QColor &background) {
        const QColor shown = composite(palette.color(QPalette::Disabled, text), background);
        // The disabled colour is composited onto its background first, then shaded to 3:1 against
        // it.
        palette.setColor(QPalette::Disabled, text, readable(shown, background, largeOrDisabled));
    };
    const QColor window = palette.color(QPalette::Active, QPalette::Window);
    fix(QPalette::WindowText, window);
    fix(QPalette::Text, palette.color(QPalette::Disabled, QPalette::Base));
    fix(QPalette::ButtonText, composite(withAlpha(palette.color(QPalette::Active, QPalette::Button), 0.7), window));
    return palette;
}

} // namespace ThemeContrast
