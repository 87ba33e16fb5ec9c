/*
 * Checks the blur and the shadows of Glass by reading alpha values pixel by pixel. The first test
 * blurs a solid square and compares amount, reach and symmetry. The second paints one capsule's
 * shadow twice, blurred at full width and stretched from a narrower reference, and allows the two
 * pictures to differ by a single alpha step.
 */
#include "ZELK/UI/Kit/Glass.h"

#include <QPainter>
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>

namespace zelk {
namespace {

// Used for the reference width and for both shadows alike; with different layers the comparison
// would mean nothing.
const std::array<Glass::ShadowLayer, 2> kLayers{{{0.55, 9, 4}, {0.34, 18, 11}}};

TEST(GlassTest, ABlurSpreadsCoverageEvenlyAndKeepsItsAmount)
{
    // The square covers pixels 40 to 60 of 101, so its centre is exactly pixel (50, 50) and
    // mirrored points can be compared.
    QImage alpha(QSize(101, 101), QImage::Format_Alpha8);
    alpha.fill(0);
    for (int y = 40; y < 61; ++y)
        for (int x = 40; x < 61; ++x)
            alpha.scanLine(y)[x] = 255;
    const auto total = [](const QImage& image) {
        long sum = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                sum += qAlpha(image.pixel(x, y));
        return sum;
    };
    const long before = total(alpha);
    ASSERT_EQ(before, 21L * 21 * 255);
    Glass::blurAlpha(alpha, 6);
    // The blur only moves coverage about; the 1% allows for rounding to whole alpha steps.
    EXPECT_NEAR(double(total(alpha)), double(before), before * 0.01);
    EXPECT_LT(qAlpha(alpha.pixel(50, 50)), 255) << "the middle lost some to its surroundings";
    // The deviation is 6, so the blur reaches about 18 pixels. Row 30 is 10 above the square's top
    // row and gains some; row 5 is 35 above it and stays at 0.
    EXPECT_GT(qAlpha(alpha.pixel(50, 30)), 0) << "and the surroundings gained";
    EXPECT_EQ(qAlpha(alpha.pixel(50, 5)), 0) << "but not beyond three deviations";
    // Symmetric about the square's centre, in both directions.
    for (const auto& [a, b] : {std::pair{QPoint(35, 50), QPoint(65, 50)}, std::pair{QPoint(50, 35), QPoint(50, 65)},
                               std::pair{QPoint(35, 35), QPoint(65, 65)}})
        EXPECT_NEAR(qAlpha(alpha.pixel(a)), qAlpha(alpha.pixel(b)), 1);
}

// A stretched shadow is the same picture as the shadow blurred at the capsule's own width.
TEST(GlassTest, AStretchedShadowMatchesTheOneBlurredAtItsWidth)
{
    for (const qreal ratio : {1.0, 2.0}) {
        // The first width is the reference itself, where nothing needs stretching; the other two
        // widen it.
        for (const qreal width : {Glass::stretchableWidth(46, kLayers), 300.0, 420.0}) {
            SCOPED_TRACE("width " + std::to_string(width) + " at " + std::to_string(ratio) + "x");
            const qreal margin = 64;
            const QRectF shape(margin, margin, width, 46);
            // For width 300 at 2x: 300 + 128 by 46 + 128, doubled to 856 by 348 pixels.
            const QSize canvas = (QSizeF(width + 2 * margin, 46 + 2 * margin) * ratio).toSize();
            const auto blank = [&] {
                QImage image(canvas, QImage::Format_ARGB32_Premultiplied);
                image.setDevicePixelRatio(ratio);
                image.fill(Qt::transparent);
                return image;
            };
            QImage exact = blank();
            {
                QPainter painter(&exact);
                painter.drawImage(QPointF(0, 0), Glass::shadow(shape.size(), 23, margin, kLayers, ratio, true));
            }
            QImage stretched = blank();
            {
                QPainter painter(&stretched);
                const qreal reference = Glass::stretchableWidth(46, kLayers);
                Glass::paintStretchedShadow(painter, Glass::shadow(QSizeF(reference, 46), 23, margin, kLayers, ratio, true),
                                            reference, shape, margin);
            }
            int worst = 0;
            for (int y = 0; y < canvas.height(); ++y)
                for (int x = 0; x < canvas.width(); ++x)
                    worst = std::max(worst, std::abs(qAlpha(exact.pixel(x, y)) - qAlpha(stretched.pixel(x, y))));
            EXPECT_LE(worst, 1);
            // And it is a shadow: dark below the capsule, none inside it.
            EXPECT_GT(qAlpha(exact.pixel((QPointF(shape.center().x(), shape.bottom() + 4) * ratio).toPoint())), 80);
            EXPECT_EQ(qAlpha(exact.pixel((shape.center() * ratio).toPoint())), 0);
        }
    }
}

} // namespace
} // namespace zelk
