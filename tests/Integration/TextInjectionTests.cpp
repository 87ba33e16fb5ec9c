// Text insertion into a window of another process on the Xvfb fixture, with the AT-SPI
// fixture's accessibility on: through AT-SPI into a line edit, and by a paste into a window
// without editable text, with the user's clipboard (held by the window's process) restored.

#include "ZELK/Core/TextInjector.h"

#include "DictationWorld.h"
#include "FakeTextLayers.h"
#include "FocusWindowProcess.h"
#include "KeyboardGrabber.h"
#include "LogCapture.h"
#include "Platform/Accessibility/AtspiAccessibility.h"
#include "Platform/KeySynthesizer/XTestKeySynthesizer.h"
#include "Platform/Pasteboard/X11Pasteboard.h"
#include "QtWait.h"
#include "Runtime/MainActor.h"
#include "Runtime/QtExecutor.h"
#include "TestServices.h"
#include "TextPrinters.h"

#include <QClipboard>
#include <QDBusConnection>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTimer>
#include <QGuiApplication>
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <memory>

namespace zelk {
namespace {

using namespace std::chrono_literals;

class TextInjectionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(qgetenv("QT_QPA_PLATFORM"), "xcb") << "the test's clipboard must be the fixture's";
        ASSERT_FALSE(test::serviceAddress(QStringLiteral("atspi")).isEmpty());
    }

    // Waits until AT-SPI shows an element with the focus (the window's registration with the
    // accessibility registry takes a moment after it shows).
    bool awaitFocusedElement()
    {
        return test::spinUntil([&] { return accessibility.focusedElement() != nullptr; }, 30s);
    }

    // The window's clipboard as it reads it: format → data.
    QHash<QString, QByteArray> windowClipboard(test::FocusWindowProcess& window)
    {
        const QList<QByteArray> words = window.command("clipboard").split(' ');
        QHash<QString, QByteArray> formats;
        for (qsizetype i = 1; i + 1 < words.size(); i += 2)
            formats.insert(QString::fromUtf8(words[i]), QByteArray::fromHex(words[i + 1]));
        return formats;
    }

    QtExecutor executor;
    ScopedMainActor mainActor{executor};
    test::LogCapture log;
    AtspiAccessibility accessibility{QDBusConnection::sessionBus()};
    X11Pasteboard pasteboard{test::serviceAddress(QStringLiteral("xvfb"))};
    XTestKeySynthesizer keys{test::serviceAddress(QStringLiteral("xvfb"))};
    TextInjector injector{accessibility, pasteboard, keys, RealClock::shared()};
};

TEST_F(TextInjectionTest, aSelectionInALineEditIsReplacedThroughAccessibility)
{
    struct Case {
        const char* name;
        QString inserted;
    };
    const Case cases[] = {
        {"Latin", QStringLiteral("there")},
        {"Russian", QStringLiteral("Привет, мир")},
        {"emoji", QStringLiteral("👋🏽 family: 👨‍👩‍👧 ok")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::FocusWindowProcess window;
        ASSERT_TRUE(window.start({QStringLiteral("injection target"), QStringLiteral("Hello world!")}));
        ASSERT_EQ(window.command("select 6 5"), "selected");
        ASSERT_TRUE(awaitFocusedElement());
        log.clear();

        injector.insert(c.inserted);
        EXPECT_EQ(window.text(), QStringLiteral("Hello ") + c.inserted + QStringLiteral("!"));
        EXPECT_EQ(injector.pastesInFlight(), 0);
        ASSERT_FALSE(log.lines().isEmpty());
        EXPECT_TRUE(log.lines().first().startsWith(QStringLiteral("inject info: inserted via AX")))
            << log.lines().join(u'\n').toStdString();
    }
}

// A large image held by the target's process: its formats take that process a while to make,
// and come over while this thread goes on (a timer of its own keeps its pace) and the paste
// arrives; the image comes back afterwards.
TEST_F(TextInjectionTest, aLargeImageOnTheClipboardNeverHoldsUpTheMainThreadAndComesBack)
{
    test::FocusWindowProcess window;
    ASSERT_TRUE(window.start({QStringLiteral("--plain"), QStringLiteral("image target")}));
    const QByteArray copied = window.command("image 1920 1080");
    ASSERT_TRUE(copied.startsWith("image "));
    test::FakeAccessibility nothingFocused;
    nothingFocused.hasFocusedElement = false;
    TextInjector injecting{nothingFocused, pasteboard, keys, RealClock::shared()};

    QElapsedTimer sinceTick;
    qint64 longestGap = 0;
    QTimer ticker;
    ticker.setInterval(5);
    QObject::connect(&ticker, &QTimer::timeout, [&] { longestGap = std::max(longestGap, sinceTick.restart()); });
    sinceTick.start();
    ticker.start();
    injecting.insert(QStringLiteral("dictated"));
    EXPECT_TRUE(window.awaitChange(QStringLiteral("dictated"), 30s));
    EXPECT_TRUE(test::spinUntil([&] { return injecting.pastesInFlight() == 0; }, 30s));
    ticker.stop();
    // Reading the image's formats takes about 2 s here, so a read on this thread stops the
    // ticker for that long; a busy machine's scheduler alone has made gaps of 100 ms.
    EXPECT_LT(longestGap, 500);
    // The window hears of the clipboard's new owner a moment later.
    QByteArray image;
    test::spinUntil([&] { return (image = window.command("clipboardimage")) != "clipboardimage none"; }, 10s);
    EXPECT_EQ(image.toStdString(), ("clipboardimage 1920 1080 " + copied.mid(6)).toStdString());
}

// The xterm window of a process, once it shows: a window of class XTerm among the root's.
Window xtermWindow(Display* x)
{
    Window rootReturn = None;
    Window parent = None;
    Window* children = nullptr;
    unsigned int count = 0;
    Window found = None;
    if (!XQueryTree(x, DefaultRootWindow(x), &rootReturn, &parent, &children, &count))
        return None;
    for (unsigned int i = 0; i < count && found == None; ++i) {
        XClassHint hint{};
        XWindowAttributes attributes{};
        if (XGetClassHint(x, children[i], &hint)) {
            if (qstrcmp(hint.res_class, "XTerm") == 0 && XGetWindowAttributes(x, children[i], &attributes)
                && attributes.map_state == IsViewable)
                found = children[i];
            XFree(hint.res_name);
            XFree(hint.res_class);
        }
    }
    if (children)
        XFree(children);
    return found;
}

// A stock xterm pastes by its own key, from the primary selection; a command in it writes what
// it reads to a file.
TEST_F(TextInjectionTest, aTerminalGetsTheTextByItsOwnPasteKey)
{
    QTemporaryDir folder;
    const QString typed = folder.filePath(QStringLiteral("typed"));
    QProcess xterm;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), QString::fromUtf8(test::serviceAddress(QStringLiteral("xvfb"))));
    xterm.setProcessEnvironment(environment);
    xterm.start(QStringLiteral("xterm"), {QStringLiteral("-e"), QStringLiteral("sh"), QStringLiteral("-c"),
                                          QStringLiteral("stty -icanon -echo; head -c 8 > '%1'; sleep 30").arg(typed)});
    ASSERT_TRUE(xterm.waitForStarted(10000));
    std::unique_ptr<Display, int (*)(Display*)> x(XOpenDisplay(test::serviceAddress(QStringLiteral("xvfb")).constData()),
                                                  XCloseDisplay);
    ASSERT_TRUE(x);
    Window window = None;
    ASSERT_TRUE(test::spinUntil([&] { return (window = xtermWindow(x.get())) != None; }, 30s));
    XSetInputFocus(x.get(), window, RevertToPointerRoot, CurrentTime);
    XSync(x.get(), False);

    test::FakeAccessibility nothingFocused;
    nothingFocused.hasFocusedElement = false;
    TextInjector injecting{nothingFocused, pasteboard, keys, RealClock::shared()};
    injecting.insert(QStringLiteral("dictated"));
    const auto typedText = [&] {
        QFile file(typed);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    EXPECT_TRUE(test::spinUntil([&] { return typedText() == "dictated"; }, 15s)) << typedText().toStdString();
    EXPECT_TRUE(test::spinUntil([&] { return injecting.pastesInFlight() == 0; }, 15s));
    XSetInputFocus(x.get(), PointerRoot, RevertToPointerRoot, CurrentTime);
    XSync(x.get(), False);
    xterm.kill();
    xterm.waitForFinished(10000);
}

// The paste's waits run on a clock of the test's, so that the pastes overlap exactly as each
// case says, however slow the machine is.
class PasteTest : public TextInjectionTest {
protected:
    void SetUp() override
    {
        TextInjectionTest::SetUp();
        ASSERT_TRUE(window.start({QStringLiteral("--plain"), QStringLiteral("paste target")}));
        // The user's clipboard, held by the other process: text and a format of its own.
        ASSERT_EQ(window.command("copy text/plain " + QByteArray("mine").toHex() + " application/x-zelk-test "
                                 + QByteArray("\x01\x02zelk", 6).toHex()),
                  "copied");
        ASSERT_TRUE(test::spinUntil([&] { return QGuiApplication::clipboard()->text() == QStringLiteral("mine"); }, 10s));
    }

    // Inserts, and waits until the paste task waits on the clock.
    void insert(const QString& text)
    {
        const std::size_t timers = clock.pendingTimers();
        pasting.insert(text, [this] { ++notInserted; });
        ASSERT_TRUE(test::spinUntil([&] { return clock.pendingTimers() > timers; }, 10s));
    }

    // Moves the clock on; when a keystroke is due, waits until its task waits again.
    void advance(Duration by, bool keystrokeDue = false)
    {
        const std::size_t timers = clock.pendingTimers();
        clock.advance(by);
        if (keystrokeDue) {
            ASSERT_TRUE(test::spinUntil([&] { return clock.pendingTimers() >= timers; }, 10s));
        }
    }

    bool awaitPastesDone()
    {
        // A bound, not a measure: the restore reads the window's clipboard, slow on a loaded machine.
        return test::spinUntil([&] { return pasting.pastesInFlight() == 0; }, 60s);
    }

    // The window's clipboard once its text is `text`, or as it stands after a while: the
    // window's toolkit hears of the clipboard's new owner a moment after the restore took it,
    // and reads it afresh only then.
    QHash<QString, QByteArray> awaitWindowClipboardText(const QByteArray& text)
    {
        QHash<QString, QByteArray> formats;
        test::spinUntil([&] {
            formats = windowClipboard(window);
            return formats.value(QStringLiteral("text/plain")) == text;
        }, 10s);
        return formats;
    }

    void expectUsersClipboard()
    {
        const QHash<QString, QByteArray> formats = awaitWindowClipboardText("mine");
        EXPECT_EQ(formats.value(QStringLiteral("text/plain")), "mine");
        EXPECT_EQ(formats.value(QStringLiteral("application/x-zelk-test")), QByteArray("\x01\x02zelk", 6));
    }

    ManualClock clock;
    TextInjector pasting{accessibility, pasteboard, keys, clock};
    test::FocusWindowProcess window;
    // How often the injector said a text was not inserted.
    int notInserted = 0;
};

TEST_F(PasteTest, aWindowWithoutEditableTextGetsAPasteAndTheClipboardComesBack)
{
    insert(QStringLiteral("dictated"));
    EXPECT_EQ(pasting.pastesInFlight(), 1);
    advance(40ms, true);
    EXPECT_TRUE(window.awaitChange(QStringLiteral("dictated")));
    advance(500ms);
    ASSERT_TRUE(awaitPastesDone());
    expectUsersClipboard();
    EXPECT_TRUE(log.lines().first().contains(QStringLiteral("- pasting")));
    EXPECT_EQ(notInserted, 0);
}

// Another program holds the keyboard (a screen locker, a virtual machine): the keys would go to
// it, so none is sent, and the paste says that the text was not inserted, never "pasted".
TEST_F(PasteTest, aKeyboardHeldByAnotherProgramGetsNoKeystrokeAndTheTextIsNotInserted)
{
    test::KeyboardGrabber grabber(test::serviceAddress(QStringLiteral("xvfb")));
    ASSERT_TRUE(grabber.grabbed());
    insert(QStringLiteral("dictated"));
    advance(40ms, true);
    EXPECT_TRUE(test::spinUntil([&] { return notInserted > 0; }, 10s));
    const QString lines = log.lines().join(u'\n');
    EXPECT_TRUE(lines.contains(QStringLiteral("no paste keystroke: another program holds the keyboard")))
        << lines.toStdString();
    EXPECT_TRUE(lines.contains(QStringLiteral("not inserted (8 chars): no paste keystroke"))) << lines.toStdString();
    EXPECT_FALSE(lines.contains(QStringLiteral("pasted ("))) << lines.toStdString();
    advance(500ms);
    ASSERT_TRUE(awaitPastesDone());
    grabber.release();
    expectUsersClipboard();
    EXPECT_EQ(notInserted, 1);
    EXPECT_EQ(window.text(), QString());
}

TEST_F(PasteTest, twoPastesAMomentApartLeaveTheUsersClipboard)
{
    insert(QStringLiteral("first "));
    advance(40ms, true);
    ASSERT_TRUE(window.awaitChange(QStringLiteral("first ")));
    advance(60ms);
    insert(QStringLiteral("second"));
    EXPECT_EQ(pasting.pastesInFlight(), 2);
    advance(40ms, true);
    ASSERT_TRUE(window.awaitChange(QStringLiteral("first second")));
    // The first paste's restore time: the second paste's text stays.
    advance(400ms);
    ASSERT_TRUE(test::spinUntil([&] { return pasting.pastesInFlight() == 1; }, 10s));
    EXPECT_EQ(windowClipboard(window).value(QStringLiteral("text/plain")), "second");
    advance(100ms);
    ASSERT_TRUE(awaitPastesDone());
    expectUsersClipboard();
}

// A layout without Latin letters: no key gives "v", and the paste still arrives.
TEST_F(PasteTest, aLayoutWithoutLatinLettersStillPastes)
{
    const QString display = QString::fromUtf8(test::serviceAddress(QStringLiteral("xvfb")));
    const auto layout = [&](const QString& name) {
        return QProcess::execute(QStringLiteral("setxkbmap"), {QStringLiteral("-display"), display, name}) == 0;
    };
    ASSERT_TRUE(layout(QStringLiteral("ru")));
    insert(QStringLiteral("dictated"));
    advance(40ms, true);
    EXPECT_TRUE(window.awaitChange(QStringLiteral("dictated")));
    advance(500ms);
    EXPECT_TRUE(awaitPastesDone());
    EXPECT_TRUE(layout(QStringLiteral("us")));
}

TEST_F(PasteTest, aCopyMadeBetweenTwoOverlappingPastesIsWhatStays)
{
    insert(QStringLiteral("first "));
    advance(40ms, true);
    ASSERT_TRUE(window.awaitChange(QStringLiteral("first ")));
    ASSERT_EQ(window.command("copy text/plain " + QByteArray("between").toHex()), "copied");
    advance(60ms);
    insert(QStringLiteral("second"));
    advance(40ms, true);
    ASSERT_TRUE(window.awaitChange(QStringLiteral("first second")));
    advance(400ms);
    ASSERT_TRUE(test::spinUntil([&] { return pasting.pastesInFlight() == 1; }, 10s));
    advance(100ms);
    ASSERT_TRUE(awaitPastesDone());
    EXPECT_EQ(awaitWindowClipboardText("between").value(QStringLiteral("text/plain")), "between");
}

// A whole dictation, its microphone and engine faked, whose paste meets another program's
// keyboard grab: the capsule shows the dictation's failure and the history keeps the text.
TEST_F(PasteTest, aDictationWhosePasteFindsTheKeyboardHeldShowsTheFailureAndKeepsTheText)
{
    test::KeyboardGrabber grabber(test::serviceAddress(QStringLiteral("xvfb")));
    ASSERT_TRUE(grabber.grabbed());
    test::DictationWorld world{clock};
    world.script.finalText = QStringLiteral("lost words");
    world.make(true, {}, &pasting);
    DictationController& controller = *world.controller;
    controller.startButtonRecording();
    // The bounds are generous: the whole dictation shares a loaded machine with the window, the
    // accessibility bus and the X server.
    ASSERT_TRUE(test::spinUntil([&] { return controller.state().value() == DictationState::listening; }, 60s));
    const std::size_t timers = clock.pendingTimers();
    controller.stopButtonRecording();
    ASSERT_TRUE(test::spinUntil([&] { return clock.pendingTimers() > timers; }, 60s)) << "no paste began";
    EXPECT_EQ(controller.state().value(), DictationState::idle);
    advance(40ms);
    EXPECT_TRUE(test::spinUntil([&] { return controller.state().value() == DictationState::error; }, 60s));
    EXPECT_EQ(controller.state().message(), Settings::shared().strings().errors.dictationFailed);
    const QList<DictationRun> runs = RunLog::load();
    ASSERT_EQ(runs.size(), 1);
    EXPECT_EQ(runs[0].text, QStringLiteral("lost words [clean]"));
    // The restore's wait, set up right after the failure was told.
    ASSERT_TRUE(test::spinUntil([&] { return clock.pendingTimers() > timers; }, 60s));
    advance(500ms);
    ASSERT_TRUE(test::spinUntil([&] { return pasting.pastesInFlight() == 0; }, 60s));
    grabber.release();
    EXPECT_EQ(window.text(), QString());
    expectUsersClipboard();
}

// The focus moves on to another window before the keystroke is due: the keys would reach that
// window, so none is sent, and neither window gets the text.
TEST_F(PasteTest, aFocusThatMovedToAnotherWindowGetsNoKeystroke)
{
    insert(QStringLiteral("dictated"));
    test::FocusWindowProcess other;
    ASSERT_TRUE(other.start({QStringLiteral("--plain"), QStringLiteral("other window")}));
    advance(40ms, true);
    advance(500ms);
    ASSERT_TRUE(awaitPastesDone());
    EXPECT_TRUE(log.lines().join(u'\n').contains(QStringLiteral("the keyboard focus left the target window")))
        << log.lines().join(u'\n').toStdString();
    EXPECT_EQ(notInserted, 1);
    EXPECT_EQ(other.text(), QString());
    EXPECT_EQ(window.text(), QString());
}

TEST_F(PasteTest, aCopyMadeByAnotherProgramMeanwhileIsKept)
{
    insert(QStringLiteral("dictated"));
    advance(40ms, true);
    ASSERT_TRUE(window.awaitChange(QStringLiteral("dictated")));
    ASSERT_EQ(window.command("copy text/plain " + QByteArray("newer").toHex()), "copied");
    ASSERT_TRUE(test::spinUntil([&] { return QGuiApplication::clipboard()->text() == QStringLiteral("newer"); }, 10s));
    advance(500ms);
    ASSERT_TRUE(awaitPastesDone());
    EXPECT_EQ(windowClipboard(window).value(QStringLiteral("text/plain")), "newer");
}

} // namespace
} // namespace zelk
