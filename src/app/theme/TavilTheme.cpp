/*
 * Lists every text and background pair the theme draws for one palette, each with the contrast
 * minimum it must reach, by rebuilding the colours the theme's helpers compute. Text is composited
 * onto its background before it is stored, so ThemeContrast::ratio, which ignores alpha, measures
 * each pair as it appears.
 */
#include "TavilTheme.h"

using namespace ThemeContrast;

namespace {

// Returns a copy of the colour with only its alpha replaced.
QColor withAlpha(QColor c, double alpha)
{
    c.setAlphaF(float(alpha));
    return c;
}

} // namespace

QList<ThemeContrast::Pair> TavilTheme::drawnPairs(const QPalette &palette)
{
    const QColor window = palette.color(QPalette::Active, QPalette::Window);
    const QColor base = palette.color(QPalette::Active, QPalette::Base);
    const QColor text = palette.color(QPalette::Active, QPalette::Text);
    // The button face as drawn: the button colour at 70% opacity over the window, the same face
    // readablePalette shades disabled button text against.
    const QColor buttonFace = composite(withAlpha(palette.color(QPalette::Active, QPalette::Button), 0.7), window);
    const QColor accent = TavilTheme::accent(), mint = TavilTheme::mint(), warm = TavilTheme::warm();
    QList<ThemeContrast::Pair> list;
    const auto add = [&list](const QString &name, const QColor &fg, const QColor &bg, double minimum) {
        list.append({name, composite(fg, bg), bg, minimum}); // a translucent text shows blended
    };

    // Seven fixed pairs, then three per tint and two per tint in the loops below: 7 + 9 + 6 = 22
    // pairs in all.
    add(QStringLiteral("text on window"), palette.color(QPalette::Active, QPalette::WindowText), window, normalText);
    add(QStringLiteral("text on field"), text, base, normalText);
    add(QStringLiteral("placeholder on field"), palette.color(QPalette::Active, QPalette::PlaceholderText), base,
        normalText);
    add(QStringLiteral("button label"), palette.color(QPalette::Active, QPalette::ButtonText), buttonFace, normalText);
    add(QStringLiteral("disabled button label"), palette.color(QPalette::Disabled, QPalette::ButtonText), buttonFace,
        largeOrDisabled);
    add(QStringLiteral("disabled text on window"), palette.color(QPalette::Disabled, QPalette::WindowText), window,
        largeOrDisabled);
    add(QStringLiteral("secondary text on window"), secondaryText(palette), window, normalText);

    // Brand colours as text: messages, the session line, tinted buttons.
    for (const auto &[name, tint] : {std::pair{QStringLiteral("warm"), warm}, std::pair{QStringLiteral("mint"), mint},
                                     std::pair{QStringLiteral("accent"), accent}}) {
        add(name + QStringLiteral(" text on window"), textOn(tint, window), window, normalText);
        add(name + QStringLiteral(" text on field"), textOn(tint, base), base, normalText);
        // The tinted face is the tint at 20% over the window, and the label is shaded to read on
        // that blend rather than on the bare window.
        const QColor tintedFace = composite(withAlpha(tint, 0.2), window);
        add(name + QStringLiteral(" label on its tinted face"), textOn(tint, tintedFace), tintedFace, normalText);
    }

    // The prominent button: white on the accent fill; disabled, the fill fades and the label follows.
    // Filled buttons, in every tint a screen fills one with ("Check answer" is mint).
    for (const auto &[name, tint] :
         {std::pair{QStringLiteral("accent"), accent}, std::pair{QStringLiteral("mint"), mint},
          std::pair{QStringLiteral("warm"), warm}}) {
        add(name + QStringLiteral(" prominent button label"), prominentLabel(tint, true), tint, normalText);
        // When disabled, the fill is fadedFill's washed tint and the label is plain white, held to
        // the 3:1 disabled minimum.
        const QColor disabledFill = fadedFill(tint, window);
        add(name + QStringLiteral(" disabled prominent button label"), prominentLabel(tint, false), disabledFill,
            largeOrDisabled);
    }
    return list;
}
