// The backdrop's glows: tinted where they should be, and dithered so that the faint
// gradient shows no 8-bit bands.
#include "app/BackdropGlows.h"
#include "app/TavilTheme.h"

#include <cmath>
#include <gtest/gtest.h>

namespace {

TEST(BackdropGlows, TintsTheCornersAndLeavesTheMiddle)
{
    const QImage image = BackdropGlows::render(QSize(1200, 800), 1.0, Qt::white);
    ASSERT_EQ(image.size(), QSize(1200, 800));
    const QColor topLeft = image.pixelColor(0, 0);
    const QColor bottomRight = image.pixelColor(1199, 799);
    const QColor middle = image.pixelColor(600, 400);
    EXPECT_GT(topLeft.blue() - topLeft.green(), 20);        // toward the accent
    EXPECT_GT(bottomRight.green() - bottomRight.red(), 10); // toward the mint
    EXPECT_GE(middle.red(), 254);
    EXPECT_EQ(image, BackdropGlows::render(QSize(1200, 800), 1.0, Qt::white)); // deterministic
}

TEST(BackdropGlows, FollowsTheExactGradientWithoutBands)
{
    // Along the top edge only the accent glow reaches. Without dithering every pixel is
    // off by up to half a level and whole stripes share one value; with it, the average
    // of each 16 x 16 block stays on the exact curve.
    const QImage image = BackdropGlows::render(QSize(1200, 800), 1.0, Qt::white);
    const double accentRed = TavilTheme::accent().redF();
    double worst = 0;
    for (int bx = 32; bx + 16 <= 680; bx += 16) {
        double sum = 0, ideal = 0;
        for (int y = 0; y < 16; ++y) {
            for (int x = bx; x < bx + 16; ++x) {
                sum += qRed(image.pixel(x, y));
                const double d = std::hypot(x + 0.5, y + 0.5);
                const double a = d <= 30 ? 0.18 : 0.18 * (1 - (d - 30) / 670);
                ideal += 255 * (1 + (accentRed - 1) * a);
            }
        }
        worst = std::max(worst, std::abs(sum - ideal) / 256);
    }
    EXPECT_LT(worst, 0.15);
}

TEST(BackdropGlows, HighDensityScreensGetTheSameGeometry)
{
    const QImage image = BackdropGlows::render(QSize(800, 600), 2.0, Qt::white);
    EXPECT_EQ(image.devicePixelRatio(), 2.0);
    // 400 x 300 logical: the mint glow sits in the device corner, and radii are logical,
    // so the centre (250 logical pixels from the accent glow) is still tinted.
    EXPECT_LT(image.pixelColor(400, 300).red(), 250);
    EXPECT_GT(image.pixelColor(799, 599).green() - image.pixelColor(799, 599).red(), 10);
}

} // namespace
