// On the Xvfb fixture's display, with no window manager: the capsule shown over a focused
// window leaves that window the keyboard focus, and a click on the capsule reaches the window.

#include "FakeDictationController.h"
#include "QtWait.h"
#include "UiFixture.h"
#include "ZELK/UI/HUDBinding.h"
#include "ZELK/UI/HUDPanel.h"

#include <QApplication>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMouseEvent>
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

} // namespace
} // namespace zelk
