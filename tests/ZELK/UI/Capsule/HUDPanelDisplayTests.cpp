// On the Xvfb fixture's display, with no window manager: the capsule shown over a focused
// window leaves that window the keyboard focus, and a click on the capsule reaches the window.

#include "FakeDictationController.h"
#include "QtWait.h"
#include "Screenshots.h"
#include "../UiFixture.h"
#include "ZELK/UI/Capsule/HUDBinding.h"
#include "ZELK/UI/Capsule/HUDPanel.h"

#include <QApplication>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMouseEvent>
#include <QScreen>
#include <QVBoxLayout>
#include <QtGui/qguiapplication_platform.h>

// Xlib's macros clash with Qt's names: it comes last.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace zelk {
namespace {

using namespace std::chrono_literals;

// A window covering the screen with a line edit that holds the focus; counts the clicks on it.
class FocusedWindow final : public QWidget {
public:
    FocusedWindow()
        : edit(new QLineEdit(this))
    {
        auto* layout = new QVBoxLayout(this);
        layout->addWidget(edit);
        layout->addStretch();
    }

    QLineEdit* edit;
    QList<QPoint> clicks; // global positions

protected:
    void mousePressEvent(QMouseEvent* event) override
    {
        clicks << event->globalPosition().toPoint();
        event->accept();
    }
};

class HUDPanelDisplayTest : public test::UiTest {
protected:
    Display* display() const
    {
        const auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
        return x11 ? x11->display() : nullptr;
    }
};

TEST_F(HUDPanelDisplayTest, TheCapsuleLeavesTheFocusAndTheClicksToTheWindowBelow)
{
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    Display* x = display();
    ASSERT_NE(x, nullptr);

    FocusedWindow window;
    window.setGeometry(QGuiApplication::primaryScreen()->geometry());
    window.show();
    // With no window manager nobody gives the window the focus: ask until it holds.
    ASSERT_TRUE(test::spinUntil(
        [&] {
            if (window.isActiveWindow() && QApplication::focusWidget() == window.edit)
                return true;
            window.activateWindow();
            window.edit->setFocus(Qt::OtherFocusReason);
            return false;
        },
        20s));

    test::FakeDictationController controller;
    controller.setState(DictationState::listening);
    controller.setTranscript(QStringLiteral("over the focused window"));
    HUDPanel panel(settings);
    bindHUDView(panel.view(), controller);
    panel.present();
    ASSERT_TRUE(test::spinUntil([&] { return panel.isVisible() && panel.view().opacity() >= 1; }, 10s));
    XSync(x, False);

    XWindowAttributes attributes{};
    ASSERT_NE(XGetWindowAttributes(x, Window(panel.winId()), &attributes), 0);
    EXPECT_EQ(attributes.map_state, IsViewable);
    EXPECT_TRUE(attributes.override_redirect) << "the window manager is bypassed";

    // Give the server and Qt time to act on anything the panel might have asked for.
    test::spinUntil([] { return false; }, 300ms);
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(x, &focus, &revert);
    EXPECT_EQ(focus, Window(window.winId())) << "the X server moved the keyboard focus";
    EXPECT_EQ(QApplication::activeWindow(), &window);
    EXPECT_EQ(QApplication::focusWidget(), window.edit);

    const QPoint target = panel.mapToGlobal(panel.view().capsuleRect().center()).toPoint();
    XTestFakeMotionEvent(x, DefaultScreen(x), target.x(), target.y(), CurrentTime);
    XTestFakeButtonEvent(x, 1, True, CurrentTime);
    XTestFakeButtonEvent(x, 1, False, CurrentTime);
    XFlush(x);
    ASSERT_TRUE(test::spinUntil([&] { return !window.clicks.isEmpty(); }, 10s))
        << "the click on the capsule did not reach the window below";
    EXPECT_EQ(window.clicks.first(), target);
    EXPECT_EQ(QApplication::focusWidget(), window.edit);
}

// Xvfb runs no compositor: the capsule is drawn whole from its first frame to its last, over
// the window below, and never darkened towards black on its way in or out.
TEST_F(HUDPanelDisplayTest, WithoutACompositorTheCapsuleNeverFlashesDark)
{
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    Display* x = display();
    ASSERT_NE(x, nullptr);
    QScreen* screen = QGuiApplication::primaryScreen();

    const QColor backdropColor(58, 123, 213);
    QWidget backdrop;
    QPalette colors = backdrop.palette();
    colors.setColor(QPalette::Window, backdropColor);
    backdrop.setPalette(colors);
    backdrop.setAutoFillBackground(true);
    backdrop.setGeometry(screen->geometry());
    backdrop.show();
    ASSERT_TRUE(test::spinUntil([&] { return backdrop.isVisible(); }, 10s));
    test::spinUntil([] { return false; }, 200ms);

    for (const auto& [language, suffix] : {std::pair(AppLanguage::en, "en"), std::pair(AppLanguage::ru, "ru")}) {
        settings.setLanguage(language);
        settings.setHudTwoLines(false);
        test::FakeDictationController controller;
        controller.setState(DictationState::listening);
        controller.setUsingFallbackMicrophone(true);
        HUDPanel panel(settings);
        bindHUDView(panel.view(), controller);

        // A point of the glass between the capsule's left end and its dot.
        const auto glassPoint = [&] {
            const QRectF capsule = panel.view().capsuleRect();
            return panel.mapToGlobal(QPointF(capsule.left() + capsule.height() / 2 + 2, capsule.top() + 4)).toPoint();
        };
        const auto sample = [&](QPoint at) {
            XSync(x, False);
            return screen->grabWindow(0, at.x(), at.y(), 1, 1).toImage().pixelColor(0, 0);
        };
        // Every sample over a while is the backdrop or the glass, nothing darker than both.
        const auto watch = [&](const char* phase, QColor glass) {
            const int floor = std::min(backdropColor.lightness(), glass.isValid() ? glass.lightness() : 255) - 12;
            int samples = 0;
            test::spinUntil(
                [&] {
                    const QColor seen = sample(glassPoint());
                    ++samples;
                    EXPECT_GE(seen.lightness(), floor) << phase << ": " << seen.name().toStdString();
                    return false;
                },
                300ms);
            EXPECT_GT(samples, 3) << phase;
        };

        panel.present();
        EXPECT_FALSE(panel.view().isTranslucent());
        EXPECT_EQ(panel.view().opacity(), 1.0);
        watch("showing", QColor());
        const QColor glass = sample(glassPoint());
        EXPECT_NE(glass, backdropColor) << "the capsule is on screen";
        EXPECT_GT(glass.lightness(), 128) << "light glass";
        // Outside the capsule's shape the backdrop shows.
        const QRectF capsule = panel.view().capsuleRect();
        EXPECT_EQ(sample(panel.mapToGlobal(capsule.topLeft() + QPointF(1, 1)).toPoint()), backdropColor);
        EXPECT_EQ(sample(panel.mapToGlobal(capsule.topLeft() - QPointF(20, 20)).toPoint()), backdropColor);

        const QRect area = QRect(panel.mapToGlobal(capsule.topLeft().toPoint()), capsule.size().toSize())
                               .adjusted(-24, -24, 24, 24);
        screen->grabWindow(0, area.x(), area.y(), area.width(), area.height())
            .save(test::screenshotFolder() + QStringLiteral("/capsule-no-compositor-") + QLatin1String(suffix)
                  + QStringLiteral(".png"));

        const QPoint spot = glassPoint();
        panel.dismiss();
        EXPECT_FALSE(panel.isVisible());
        int samples = 0;
        test::spinUntil(
            [&] {
                const QColor seen = sample(spot);
                ++samples;
                EXPECT_TRUE(seen == backdropColor || seen.lightness() >= glass.lightness() - 12)
                    << "hiding: " << seen.name().toStdString();
                return false;
            },
            300ms);
        EXPECT_GT(samples, 3);
        EXPECT_EQ(sample(spot), backdropColor) << "gone";
    }
}

} // namespace
} // namespace zelk
