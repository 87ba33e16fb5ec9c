// On the Xvfb fixture's display with openbox as the window manager: the About dialog as a
// window manager frames it, its title bar wide enough for its title in either language.

#include "../UI/UiFixture.h"
#include "QtWait.h"
#include "Screenshots.h"
#include "ZELK/Settings/Settings.h"
#include "ZELK/ZELKApp/AboutPanel.h"

#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>
#include <gtest/gtest.h>
#include <QtGui/qguiapplication_platform.h>

// Xlib's macros clash with Qt's names: it comes last.
#include <X11/Xlib.h>

namespace zelk {
namespace {

using namespace std::chrono_literals;

// Qt's own connection to the X server, which stays Qt's to close; null when Qt does not run on
// X11.
Display* display()
{
    const auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->display() : nullptr;
}

// The CARDINAL values of `property` on `window`, or none.
QList<long> cardinals(Display* x, Window window, const char* property)
{
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    QList<long> values;
    // Reads at most 16 values of whatever type the property has. A property that is not set still
    // returns Success, but with format 0, so the list stays empty.
    if (XGetWindowProperty(x, window, XInternAtom(x, property, False), 0, 16, False, AnyPropertyType, &type, &format,
                           &count, &after, &data)
            == Success
        && data && format == 32) {
        // Xlib hands out format 32 data as an array of long, which takes 8 bytes an item on 64-bit
        // Linux, so it must not be read as 32-bit integers.
        const auto* longs = reinterpret_cast<const long*>(data);
        for (unsigned long i = 0; i < count; ++i)
            values << longs[i];
    }
    // Xlib allocates the data even where the format was not the one wanted, so it is freed outside
    // the branch above.
    if (data)
        XFree(data);
    return values;
}

class AboutPanelWindowManagerTest : public test::UiTest {
protected:
    QProcess windowManager;

    void TearDown() override
    {
        Settings::shared().setLanguage(AppLanguage::en);
        // Runs after a failed ASSERT too, so the window manager may never have started. It gets
        // five seconds to end by itself before it is killed, which frees the display for the next
        // test.
        if (windowManager.state() != QProcess::NotRunning) {
            windowManager.terminate();
            if (!windowManager.waitForFinished(5000))
                windowManager.kill();
        }
        test::UiTest::TearDown();
    }
};

TEST_F(AboutPanelWindowManagerTest, OpenboxFramesItWithItsTitleWhole)
{
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    Display* x = display();
    ASSERT_NE(x, nullptr);
    const QString openbox = QStandardPaths::findExecutable(QStringLiteral("openbox"));
    ASSERT_FALSE(openbox.isEmpty()) << "openbox is not installed (scripts/install-deps)";
    windowManager.setProgram(openbox);
    windowManager.setArguments({QStringLiteral("--sm-disable")});
    windowManager.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    windowManager.start();
    ASSERT_TRUE(windowManager.waitForStarted(10000));
    // A window manager owns the screen's WM_S selection while it runs.
    const Atom selection = XInternAtom(x, "WM_S0", False);
    // A started process has not yet taken over the display. The owner of the selection is 0 until
    // the window manager claims it.
    ASSERT_TRUE(test::spinUntil([&] { return XGetSelectionOwner(x, selection) != 0; }, 20s))
        << "openbox did not take the display (running: " << (windowManager.state() == QProcess::Running) << ")";

    for (const auto& [language, suffix] : {std::pair(AppLanguage::en, "en"), std::pair(AppLanguage::ru, "ru")}) {
        Settings::shared().setLanguage(language);
        const QString title = Settings::shared().strings().menu.aboutApp;
        SCOPED_TRACE(title.toStdString());
        AboutPanel& about = AboutPanel::show();
        // Filled in the order left, right, top, bottom, so extents[2] is the height of the title
        // bar.
        QList<long> extents;
        // A window mapped while the window manager was still starting may be passed over:
        // it is mapped again until it is framed.
        int polls = 0;
        ASSERT_TRUE(test::spinUntil(
            [&] {
                // Sends the buffered requests and waits until the server has handled them, so the
                // property is read after the window's mapping has reached it.
                XSync(x, False);
                extents = cardinals(x, Window(about.winId()), "_NET_FRAME_EXTENTS");
                if (about.isVisible() && extents.size() == 4 && extents[2] > 0)
                    return true;
                if (++polls % 500 == 0) {
                    about.hide();
                    AboutPanel::show();
                }
                return false;
            },
            20s))
            << "the window manager did not frame the dialog";
        // The condition is never true: this only keeps events running for 300 ms, so that the
        // frame can be painted before it is grabbed.
        test::spinUntil([] { return false; }, 300ms);
        EXPECT_EQ(about.size(), about.sizeHint()) << "the window manager kept the dialog's own size";
        EXPECT_GE(about.width(), AboutPanel::titleWidth(title));

        // The geometry leaves the frame out. A 300x200 dialog at (100, 100) with extents 1, 1, 20,
        // 5 gives a frame of 302x225 at (99, 80).
        const QRect frame = about.geometry().adjusted(int(-extents[0]), int(-extents[2]), int(extents[1]),
                                                      int(extents[3]));
        // Window 0 grabs from the whole screen, because the title bar is not part of the dialog's
        // own window.
        const QImage shot = QGuiApplication::primaryScreen()
                                ->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height())
                                .toImage();
        ASSERT_FALSE(shot.isNull());
        EXPECT_TRUE(shot.save(test::screenshotFolder() + QStringLiteral("/about-openbox-") + QLatin1String(suffix)
                              + QStringLiteral(".png")));
        about.close();
        // Lets the dialog disappear before the next language shows it again.
        test::spinUntil([&] { return !about.isVisible(); }, 5s);
    }
}

} // namespace
} // namespace zelk
