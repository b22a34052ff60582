#pragma once

#include "ThemeContrast.h"

#include <QColor>
#include <QList>
#include <QPalette>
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

    // What lies behind a text that sits on `background` somewhere in a screen: the background
    // itself, the backdrop's two glows over it at their strongest, and a translucent card over it
    // (a step toward the text's side). A text shade is chosen to read on all of them.
    static QList<QColor> surfacesOver(const QColor &background)
    {
        const QColor opaque = ThemeContrast::composite(background, Qt::white);
        QColor accentGlow = accent(), mintGlow = mint();
        accentGlow.setAlphaF(0.18f);
        mintGlow.setAlphaF(0.12f);
        const bool light = ThemeContrast::ratio(opaque, Qt::black) > ThemeContrast::ratio(opaque, Qt::white);
        QColor card = light ? QColor(Qt::black) : QColor(Qt::white);
        card.setAlphaF(0.05f);
        return {opaque, ThemeContrast::composite(accentGlow, opaque), ThemeContrast::composite(mintGlow, opaque),
                ThemeContrast::composite(card, opaque)};
    }
    // `colour` shaded (toward black on light surfaces, white on dark ones) until it reaches
    // `minimum` on every surface around `background`.
    static QColor readableAround(QColor colour, const QColor &background, double minimum = ThemeContrast::normalText)
    {
        const QList<QColor> surfaces = surfacesOver(background);
        for (int pass = 0; pass < 2; ++pass)
            for (const QColor &surface : surfaces)
                colour = ThemeContrast::readable(colour, surface, minimum);
        return colour;
    }

    // The brand colours are fills first; as text they take the nearest shade that reads on
    // the background it sits on (4.5:1), in light and in dark.
    static QColor textOn(const QColor &tint, const QColor &background) { return readableAround(tint, background); }
    // Secondary text: the text colour faded, but never below 4.5:1.
    static QColor secondaryOn(const QColor &text, const QColor &background)
    {
        QColor faded = text;
        faded.setAlphaF(0.65f);
        return readableAround(ThemeContrast::composite(faded, ThemeContrast::composite(background, Qt::white)),
                              background);
    }
    // Tertiary text (hints, footers): fainter still, but never below 4.5:1 either.
    static QColor tertiaryOn(const QColor &text, const QColor &background)
    {
        QColor faded = text;
        faded.setAlphaF(0.5f);
        return readableAround(ThemeContrast::composite(faded, ThemeContrast::composite(background, Qt::white)),
                              background);
    }
    // Every text/background pair the theme draws with this palette (the light or the dark one),
    // so that a new colour cannot slip below its minimum.
    static QList<ThemeContrast::Pair> drawnPairs(const QPalette &palette);

    static QColor secondaryText(const QPalette &palette)
    {
        return secondaryOn(palette.color(QPalette::Active, QPalette::WindowText),
                           palette.color(QPalette::Active, QPalette::Window));
    }
    // A disabled prominent button: the tint washed toward the window, dark enough that its
    // white label still reaches 3:1.
    static QColor fadedFill(const QColor &tint, const QColor &window)
    {
        QColor washed = tint;
        washed.setAlphaF(0.5f);
        return ThemeContrast::readable(ThemeContrast::composite(washed, window), Qt::white,
                                       ThemeContrast::largeOrDisabled);
    }
    static QColor prominentFill(const QPalette &palette, bool enabled)
    {
        return enabled ? accent() : fadedFill(accent(), palette.color(QPalette::Active, QPalette::Window));
    }
    // A label on a filled button: white where it reads at 4.5:1 (the accent), otherwise the
    // tint's own dark shade that does (mint, warm). A disabled fill is washed for white.
    static QColor labelOnFill(const QColor &fill)
    {
        const QColor opaque = ThemeContrast::composite(fill, Qt::white);
        if (ThemeContrast::ratio(Qt::white, opaque) >= ThemeContrast::normalText)
            return Qt::white;
        return ThemeContrast::readable(opaque, opaque, ThemeContrast::normalText);
    }
    static QColor prominentLabel(const QColor &tint, bool enabled)
    {
        return enabled ? labelOnFill(tint) : QColor(Qt::white);
    }

    Q_INVOKABLE QColor text(const QColor &tint, const QColor &background) const { return textOn(tint, background); }
    Q_INVOKABLE QColor secondary(const QColor &text, const QColor &background) const
    {
        return secondaryOn(text, background);
    }
    Q_INVOKABLE QColor tertiary(const QColor &text, const QColor &background) const
    {
        return tertiaryOn(text, background);
    }
    Q_INVOKABLE QColor faded(const QColor &tint, const QColor &window) const { return fadedFill(tint, window); }
    Q_INVOKABLE QColor onFill(const QColor &tint, bool enabled) const { return prominentLabel(tint, enabled); }
};
