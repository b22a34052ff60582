// The backdrop's glows: tinted where they should be, and dithered so that the faint
// gradient shows no 8-bit bands.
#include "app/shell/BackdropGlows.h"
#include "app/theme/TavilTheme.h"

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
    // Rounding alone leaves every pixel off by up to half a level, in stripes that share one
    // value; with the noise, the average of each 16 x 16 block stays on the exact colours.
    for (const QColor &base : {QColor(Qt::white), QColor(30, 30, 34)}) {
        const QImage image = BackdropGlows::render(QSize(1200, 800), 1.0, base);
        const QImage exact = BackdropGlows::renderExact(QSize(1200, 800), 1.0, base);
        ASSERT_EQ(exact.size(), image.size());
        double worst = 0;
        for (int by = 0; by + 16 <= image.height(); by += 16) {
            for (int bx = 0; bx + 16 <= image.width(); bx += 16) {
                double drawn[3] = {}, ideal[3] = {};
                for (int y = by; y < by + 16; ++y) {
                    const auto *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
                    const auto *floats = reinterpret_cast<const float *>(exact.constScanLine(y));
                    for (int x = bx; x < bx + 16; ++x) {
                        drawn[0] += qRed(line[x]);
                        drawn[1] += qGreen(line[x]);
                        drawn[2] += qBlue(line[x]);
                        for (int c = 0; c < 3; ++c)
                            ideal[c] += 255.0 * floats[4 * x + c];
                    }
                }
                for (int c = 0; c < 3; ++c)
                    worst = std::max(worst, std::abs(drawn[c] - ideal[c]) / 256);
            }
        }
        EXPECT_LT(worst, 0.15) << base.name().toStdString();
    }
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
