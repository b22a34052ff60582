#pragma once

#include <QColor>
#include <QList>
#include <QPalette>
#include <QString>

// Contrast of text against its background (WCAG 2 relative luminance). The theme's table of the
// pairs it draws lives with the theme (TavilTheme::drawnPairs).
namespace ThemeContrast {

// The ratio of the lighter to the darker colour's relative luminance, 1 to 21. Alpha is ignored:
// composite translucent colours first.
double ratio(const QColor &a, const QColor &b);
// `over` painted with its alpha onto the opaque `under`.
QColor composite(const QColor &over, const QColor &under);
// The shade of `tint` nearest to it (mixed toward black or white, whichever the background
// needs) that reaches `minimum` against the opaque `background`; `tint` itself when it does.
QColor readable(const QColor &tint, const QColor &background, double minimum = 4.5);

constexpr double normalText = 4.5;
constexpr double largeOrDisabled = 3.0; // large text (18 pt, or 14 pt bold) and disabled controls

struct Pair {
    QString name;
    QColor text;
    QColor background;
    double minimum;
};

// The palette with its faint roles (placeholder, disabled text) shaded until they reach
// 4.5:1 and 3:1 against their backgrounds; everything else as given.
QPalette readablePalette(QPalette palette);

} // namespace ThemeContrast
