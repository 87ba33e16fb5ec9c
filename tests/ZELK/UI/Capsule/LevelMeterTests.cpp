/*
 * Checks the level meter in two parts: the fixed rules that turn a level into eight bar heights
 * and paint them, and the animation that moves the drawn heights and opacity towards a target. The
 * expected heights are written out as numbers, and painting is checked by measuring the bars in an
 * image. The animation tests replace real time with a driver stepped by hand, so they can look at
 * exact moments on the way.
 */
#include "ManualAnimationDriver.h"
#include "ZELK/UI/Capsule/LevelMeter.h"

#include <QImage>
#include <QPainter>
#include <gtest/gtest.h>

#include <limits>

namespace zelk {
namespace {

using namespace std::chrono_literals;
using Heights = LevelMeter::Heights;

struct HeightCase {
    const char* name;
    float level;
    bool isActive;
    Heights expected;
};

// Heights run from 4 to at most 16: a bar is 4 + 12 * weight * sqrt(level). The first bar at full
// level is 8.08 = 4 + 12 * 0.34, and at a quarter it is 4 + 4.08 * 0.5 = 6.04.
const Heights kSilence{4, 4, 4, 4, 4, 4, 4, 4};
const Heights kFull{8.08, 11.44, 7.36, 13.6, 9.4, 16, 8.56, 11.92};
// sqrt(0.25) = 0.5: every bar halfway between its least and greatest height.
const Heights kQuarter{6.04, 7.72, 5.68, 8.8, 6.7, 10, 6.28, 7.96};

// Finite levels are clamped to the range from 0 to 1, but infinity counts as silence and not as
// full, so it has to be caught before the clamp.
const HeightCase kHeightCases[] = {
    {"silence", 0.0f, true, kSilence},
    {"a quarter", 0.25f, true, kQuarter},
    {"full", 1.0f, true, kFull},
    {"above one drawn as one", 3.5f, true, kFull},
    {"infinity drawn as silence", std::numeric_limits<float>::infinity(), true, kSilence},
    {"NaN drawn as silence", std::numeric_limits<float>::quiet_NaN(), true, kSilence},
    {"negative drawn as zero", -0.4f, true, kSilence},
    {"inactive at silence", 0.0f, false, kSilence},
    {"inactive whatever the level", 0.9f, false, kSilence},
};

TEST(LevelMeterTest, BarHeightsFollowTheSquareRootOfTheClampedLevel)
{
    for (const HeightCase& c : kHeightCases) {
        SCOPED_TRACE(c.name);
        const Heights heights = LevelMeter::heights(c.level, c.isActive);
        for (int i = 0; i < LevelMeter::barCount; ++i) {
            EXPECT_NEAR(heights[i], c.expected[i], 1e-9) << "bar " << i + 1;
            EXPECT_EQ(LevelMeter::height(c.level, c.isActive, i), heights[i]);
        }
    }
}

TEST(LevelMeterTest, OpacityAndSizeStayWithinTheMeter)
{
    EXPECT_EQ(LevelMeter::opacity(true), 1.0);
    EXPECT_EQ(LevelMeter::opacity(false), 0.3);
    EXPECT_EQ(LevelMeter::size(), QSizeF(38, 16));
}

// The painted bars: their extent in a rendering of a full meter.
TEST(LevelMeterTest, PaintedBarsStandOnTheMiddleLineAndFitTheMeter)
{
    QImage image(QSize(60, 40), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        // The braces end the painter before the image's pixels are read.
        QPainter painter(&image);
        LevelMeter::paint(painter, QPointF(10, 12), LevelMeter::heights(1.0f, true), 1.0, Qt::black);
    }
    // Starts with the extremes reversed, so an image without any bar fails the checks.
    int left = 60, right = -1, top = 40, bottom = -1;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            // Counts pixels that are at least half covered, which keeps the soft edges of the
            // rounded bars from widening the extent.
            if (qAlpha(image.pixel(x, y)) > 127) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
        }
    }
    EXPECT_EQ(left, 10);
    // The last bar starts at 10 + 7 * 5 = 45 and is 3 wide, so it ends on pixel 47.
    EXPECT_EQ(right, 10 + 38 - 1);
    // The sixth bar (weight 1) fills the meter's height exactly.
    EXPECT_EQ(top, 12);
    EXPECT_EQ(bottom, 12 + 16 - 1);
    // The third bar (7.36 points) is centred on the middle line, 20.
    const int third = 10 + 2 * 5 + 1;
    // The bar reaches 3.68 to either side of the middle, from 16.32 to 23.68, so rows 15 and 25
    // must be empty.
    EXPECT_EQ(qAlpha(image.pixel(third, 20)), 255);
    EXPECT_EQ(qAlpha(image.pixel(third, 20 - 5)), 0);
    EXPECT_EQ(qAlpha(image.pixel(third, 20 + 5)), 0);
}

// The driver is declared first, so it is in place before the animation is built and is destroyed
// after it.
class LevelMeterAnimationTest : public ::testing::Test {
protected:
    test::ManualAnimationDriver driver;
    LevelMeterAnimation animation;
};

TEST_F(LevelMeterAnimationTest, ALevelIsReachedAfterSixtyMillisecondsWithNoJump)
{
    int changes = 0;
    QObject::connect(&animation, &LevelMeterAnimation::changed, [&] { ++changes; });
    animation.setTarget(1.0f, true);
    EXPECT_EQ(animation.current(), kSilence) << "a new target starts from what is drawn";
    driver.step(30ms);
    // Index 5 is the tallest bar, which travels from 4 to 16; a steady pace would put it at 10
    // here.
    const qreal midway = animation.current()[5];
    EXPECT_GT(midway, 10.0) << "an ease-out covers more than half the way in half the time";
    EXPECT_LT(midway, 16.0);
    driver.step(40ms);
    EXPECT_EQ(animation.current(), LevelMeter::heights(1.0f, true));
    EXPECT_FALSE(animation.isRunning());
    EXPECT_GE(changes, 2);
}

TEST_F(LevelMeterAnimationTest, ANewTargetStartsFromTheHeightsDrawnThen)
{
    animation.setTarget(1.0f, true);
    driver.step(20ms);
    const Heights partWay = animation.current();
    ASSERT_GT(partWay[5], 4.0);
    ASSERT_LT(partWay[5], 16.0);

    animation.setTarget(0.0f, true);
    EXPECT_EQ(animation.current(), partWay) << "re-targeting must not jump";
    // One millisecond is enough to tell: had the old animation gone on, the bar would still be
    // rising.
    driver.step(1ms);
    EXPECT_LT(animation.current()[5], partWay[5]) << "and heads for the new level at once";
    driver.step(100ms);
    EXPECT_EQ(animation.current(), kSilence);
}

TEST_F(LevelMeterAnimationTest, SwitchingTheActiveFlagTakesAQuarterSecond)
{
    // Starts at full height and full opacity without animating, so the flag is all that changes
    // next.
    animation.jumpTo(1.0f, true);
    animation.setTarget(1.0f, false);
    driver.step(100ms);
    EXPECT_TRUE(animation.isRunning()) << "a level's 60 ms would be over by now";
    EXPECT_GT(animation.currentOpacity(), 0.3);
    EXPECT_LT(animation.currentOpacity(), 1.0);
    // 260 ms in total, just past the quarter second.
    driver.step(160ms);
    EXPECT_FALSE(animation.isRunning());
    EXPECT_EQ(animation.current(), kSilence);
    EXPECT_EQ(animation.currentOpacity(), 0.3);
}

} // namespace
} // namespace zelk
