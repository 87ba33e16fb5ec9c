/*
 * Takes a capsule panel through present() and dismiss() and checks its window flags, place,
 * opacity, visibility and mask. The animation moves only when a test steps the driver, so a fade
 * can be stopped part way and inspected. A fake compositor can be switched off and on between
 * calls, which chooses between a translucent window that fades and one cut to the capsule's shape
 * that appears and disappears at once. Several tests step well past the end of an older fade, to
 * show that it no longer hides a panel presented since.
 */
#include "FakeCompositor.h"
#include "LogCapture.h"
#include "ManualAnimationDriver.h"
#include "../UiFixture.h"
#include "ZELK/UI/Kit/DesignSystem.h"
#include "ZELK/UI/Capsule/HUDPanel.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>

namespace zelk {
namespace {

using namespace std::chrono_literals;

class HUDPanelTest : public test::UiTest {
protected:
    test::ManualAnimationDriver driver;
    test::FakeCompositor compositor;
    // Declared after the driver and the compositor, so that both exist before the panel is made
    // and outlive it.
    HUDPanel panel{settings};

    void SetUp() override
    {
        test::UiTest::SetUp();
        panel.view().setState(DictationState::listening);
    }
    void TearDown() override
    {
        panel.hide();
        test::UiTest::TearDown();
    }

    qreal opacity() const { return panel.view().opacity(); }
    // Moves the animation by this much at once; no real time passes.
    void fade(std::chrono::milliseconds by) { driver.step(by); }
};

TEST_F(HUDPanelTest, ItIsAFloatingToolWindowThatNeverTakesFocusNorClicks)
{
    const Qt::WindowFlags flags = panel.windowFlags();
    for (const Qt::WindowType flag : {Qt::Tool, Qt::FramelessWindowHint, Qt::WindowStaysOnTopHint,
                                      Qt::WindowDoesNotAcceptFocus, Qt::WindowTransparentForInput,
                                      Qt::X11BypassWindowManagerHint})
        EXPECT_TRUE(flags.testFlag(flag)) << "missing window flag " << std::hex << flag;
    EXPECT_TRUE(panel.testAttribute(Qt::WA_ShowWithoutActivating));
    EXPECT_TRUE(panel.testAttribute(Qt::WA_TranslucentBackground));
    EXPECT_FALSE(panel.isVisible()) << "made hidden";
    EXPECT_EQ(panel.size(), HUDView::fixedSize());
}

TEST_F(HUDPanelTest, TheCapsuleSits96PointsAboveTheBottomOfTheAvailableArea)
{
    panel.present();
    QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    const QRect available = screen->availableGeometry();
    const QRectF capsule = panel.view().capsuleRect();
    const QPoint bottomCentre = panel.mapToGlobal(QPointF(capsule.center().x(), capsule.bottom())).toPoint();
    // Uses y + height because QRect::bottom() is one less than the true edge: an area from 0 with
    // a height of 1080 puts the capsule's bottom at 984.
    EXPECT_EQ(bottomCentre.y(), available.y() + available.height() - 96);
    // Centres are rounded to whole pixels, so one pixel of difference is allowed.
    EXPECT_NEAR(bottomCentre.x(), available.center().x(), 1);
    // The panel reaches below the capsule by the room for its shadow; the + 1 again makes up for
    // QRect::bottom().
    EXPECT_EQ(panel.geometry().bottom() + 1, bottomCentre.y() + int(DS::HUD::shadowInset));

    // Growing text moves neither the panel nor the capsule's lower edge.
    const QPoint origin = panel.pos();
    panel.view().setTranscript(QStringLiteral("a good deal of text that wraps onto a second line of the capsule "
                                              "and then goes on for a while longer"));
    EXPECT_EQ(panel.pos(), origin);
    EXPECT_EQ(panel.view().capsuleRect().bottom(), capsule.bottom());
}

TEST_F(HUDPanelTest, PresentFadesInAndDismissFadesOutThenHides)
{
    panel.present();
    EXPECT_TRUE(panel.isVisible());
    EXPECT_EQ(opacity(), 0.0);
    EXPECT_NE(QApplication::activeWindow(), &panel);
    // At 80 ms the fade is part way, and at 180 ms in all it must be complete; the fade-out below
    // is checked at the same points.
    fade(80ms);
    EXPECT_GT(opacity(), 0.0);
    EXPECT_LT(opacity(), 1.0);
    fade(100ms);
    EXPECT_EQ(opacity(), 1.0);

    panel.dismiss();
    fade(80ms);
    EXPECT_TRUE(panel.isVisible());
    EXPECT_LT(opacity(), 1.0);
    fade(100ms);
    EXPECT_EQ(opacity(), 0.0);
    // The panel hides only once the fade-out has ended; at 80 ms it was still visible.
    EXPECT_FALSE(panel.isVisible());
}

TEST_F(HUDPanelTest, PresentWithinTheFadeOutCancelsTheHide)
{
    panel.present();
    fade(200ms);
    panel.dismiss();
    fade(60ms);
    ASSERT_TRUE(panel.isVisible());

    panel.present();
    EXPECT_EQ(opacity(), 0.0) << "it fades in anew from nothing";
    // Together with the next step this passes the moment when the interrupted fade-out would have
    // ended and hidden the panel.
    fade(100ms);
    fade(100ms);
    EXPECT_TRUE(panel.isVisible()) << "the earlier dismiss must not hide it";
    EXPECT_EQ(opacity(), 1.0);
    fade(500ms);
    EXPECT_TRUE(panel.isVisible());
}

TEST_F(HUDPanelTest, PresentOnAShownPanelNeitherMovesNorFadesIt)
{
    panel.present();
    fade(200ms);
    const QPoint elsewhere = panel.pos() + QPoint(-50, -40);
    // Moved away by hand, so that a second placing by present() would show as a jump back.
    panel.move(elsewhere);
    panel.present();
    EXPECT_EQ(panel.pos(), elsewhere);
    EXPECT_EQ(opacity(), 1.0);

    // Nor does it restart a fade-in that is under way.
    panel.dismiss();
    // Long enough for the fade-out to end and the panel to hide, so the next present() starts a
    // new fade-in.
    fade(200ms);
    panel.present();
    fade(80ms);
    const qreal partWay = opacity();
    panel.present();
    EXPECT_EQ(opacity(), partWay);
}

TEST_F(HUDPanelTest, DismissOnAPanelNeverShownChangesNothing)
{
    // A dismiss on a hidden panel must leave no pending hide behind that could strike the
    // present() below.
    panel.dismiss();
    fade(200ms);
    EXPECT_FALSE(panel.isVisible());
    panel.present();
    fade(200ms);
    EXPECT_TRUE(panel.isVisible());
    EXPECT_EQ(opacity(), 1.0);
}

TEST_F(HUDPanelTest, WithoutACompositorTheWindowIsCutToTheCapsule)
{
    compositor.active = false;
    panel.present();
    EXPECT_FALSE(panel.view().isTranslucent());
    const QRect capsule = panel.view().capsuleRect().toAlignedRect();
    // The capsule's rectangle may have fractions, while a mask is made of whole pixels: it is
    // widened to the enclosing pixel rectangle.
    EXPECT_EQ(panel.mask().boundingRect(), capsule);
    EXPECT_FALSE(panel.mask().contains(capsule.topLeft())) << "the corners are round";
    EXPECT_TRUE(panel.mask().contains(capsule.center()));

    // The shape follows the capsule as it grows.
    panel.view().setTranscript(QStringLiteral("longer words than before, many of them"));
    EXPECT_EQ(panel.mask().boundingRect(), panel.view().capsuleRect().toAlignedRect());

    panel.dismiss();
    fade(200ms);
    compositor.active = true;
    // The compositor is looked at anew on this present(), so the same panel goes back to
    // translucency and the mask is removed; an empty region means an uncut window.
    panel.present();
    EXPECT_TRUE(panel.view().isTranslucent());
    EXPECT_TRUE(panel.mask().isEmpty());
}

// Without a compositor a part-way opacity would be drawn over black: the capsule is whole in
// every frame it is on screen, from the first to the last.
TEST_F(HUDPanelTest, WithoutACompositorItAppearsAndDisappearsWholeWithoutAFade)
{
    compositor.active = false;
    panel.present();
    EXPECT_TRUE(panel.isVisible());
    EXPECT_EQ(opacity(), 1.0);
    EXPECT_FALSE(panel.mask().isEmpty());
    fade(80ms);
    EXPECT_EQ(opacity(), 1.0);

    panel.dismiss();
    // Hidden without a single step of the driver: no fade-out runs here.
    EXPECT_FALSE(panel.isVisible());
    fade(200ms);
    EXPECT_FALSE(panel.isVisible());

    // A fade-out begun while a compositor ran ends at once when it has gone meanwhile, and a
    // panel shown again does not hide at the old fade's end.
    compositor.active = true;
    panel.present();
    fade(200ms);
    panel.dismiss();
    fade(60ms);
    // The compositor goes 60 ms into the fade-out, with the panel still visible and partly
    // transparent, so present() itself has to bring it back to full opacity.
    compositor.active = false;
    panel.present();
    EXPECT_EQ(opacity(), 1.0);
    fade(500ms);
    EXPECT_TRUE(panel.isVisible());
    EXPECT_EQ(opacity(), 1.0);
    EXPECT_FALSE(panel.mask().isEmpty());
}

} // namespace
} // namespace zelk
