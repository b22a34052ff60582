/*
 * Checks the contrast helpers against fixed numbers and against the theme. ratio() is tested on
 * known pairs and for symmetry. readable() must leave a readable colour alone and shade a poor one
 * only just past 4.5:1. Every text and background pair the theme reports is held to its own
 * minimum under both the light and the dark palette the app builds.
 */
#include "app/shell/DesktopAppearance.h"
#include "app/theme/TavilTheme.h"
#include "app/theme/ThemeContrast.h"

#include <QGuiApplication>

#include <gtest/gtest.h>

#include <iomanip>
#include <iostream>

namespace {

TEST(ThemeContrastTest, RatioFollowsRelativeLuminance)
{
    struct Case {
        QColor a, b;
        double expected;
    };
    // #777777 and #767676 on white sit on either side of 4.5:1, at about 4.48 and 4.54. Black on
    // white gives the 21:1 maximum, and equal colours give the 1:1 minimum.
    for (const Case &c : {Case{Qt::black, Qt::white, 21.0}, Case{Qt::white, Qt::white, 1.0},
                          Case{QColor(0x77, 0x77, 0x77), Qt::white, 4.48},
                          Case{QColor(0x76, 0x76, 0x76), Qt::white, 4.54}, Case{Qt::white, QColor(97, 82, 245), 5.0}}) {
        EXPECT_NEAR(ThemeContrast::ratio(c.a, c.b), c.expected, 0.3)
            << c.a.name().toStdString() << " on " << c.b.name().toStdString();
        // The ratio must not depend on which colour is the text and which is the background.
        EXPECT_DOUBLE_EQ(ThemeContrast::ratio(c.a, c.b), ThemeContrast::ratio(c.b, c.a));
    }
}

TEST(ThemeContrastTest, ReadableKeepsAGoodColourAndShadesAPoorOneJustEnough)
{
    const QColor dark(0x20, 0x20, 0x20);
    // White on #202020 already passes, so it comes back unchanged.
    EXPECT_EQ(ThemeContrast::readable(Qt::white, dark), QColor(Qt::white));
    for (const QColor &background : {QColor(Qt::white), QColor(0xef, 0xef, 0xef), dark, QColor(0x1e, 0x1f, 0x24)}) {
        for (const QColor &tint : {TavilTheme::mint(), TavilTheme::warm(), TavilTheme::accent()}) {
            const QColor shade = ThemeContrast::readable(tint, background);
            const double reached = ThemeContrast::ratio(shade, background);
            EXPECT_GE(reached, 4.5) << tint.name().toStdString() << " on " << background.name().toStdString();
            // Only a tint that failed on its own is held under 4.7, so a needed shade stops just
            // past the threshold.
            if (ThemeContrast::ratio(tint, background) < 4.5) {
                EXPECT_LT(reached, 4.7) << "shaded further than needed";
            }
        }
    }
}

// Every text/background pair the theme draws reaches 4.5:1 (3:1 for large text and disabled
// controls), with the light palette and with the dark one.
TEST(ThemeContrastTest, EveryPairOfTheThemeIsReadableInLightAndDark)
{
    // The palettes as the app applies them.
    const QPalette light = DesktopAppearance::paletteFor(DesktopAppearance::Scheme::Light, QGuiApplication::palette());
    // Both palettes are derived from the current application palette, the same way the app derives
    // them.
    const QPalette dark = DesktopAppearance::paletteFor(DesktopAppearance::Scheme::Dark, QGuiApplication::palette());
    for (const auto &[mode, palette] : {std::pair{"light", light}, std::pair{"dark", dark}}) {
        const auto pairs = TavilTheme::drawnPairs(palette);
        ASSERT_FALSE(pairs.isEmpty());
        for (const auto &pair : pairs) {
            const double ratio = ThemeContrast::ratio(pair.text, pair.background);
            // Each pair is printed with its ratio, so the run lists every pair and its margin even
            // when all of them pass.
            std::cout << std::left << std::setw(6) << mode << std::setw(36) << pair.name.toStdString() << ' '
                      << pair.text.name().toStdString() << " on " << pair.background.name().toStdString() << "  "
                      << std::fixed << std::setprecision(2) << ratio << ":1 (needs " << pair.minimum << ")\n";
            EXPECT_GE(ratio, pair.minimum) << mode << ": " << pair.name.toStdString();
        }
    }
}

} // namespace
