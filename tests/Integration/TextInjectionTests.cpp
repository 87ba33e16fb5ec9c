// Text insertion into a window of another process on the Xvfb fixture, with the AT-SPI
// fixture's accessibility on: through AT-SPI into a line edit, and by a paste into a window
// without editable text, with the user's clipboard (held by the window's process) restored.

#include "ZELK/Core/TextInjector.h"

#include "FocusWindowProcess.h"
#include "LogCapture.h"
#include "Platform/Accessibility/AtspiAccessibility.h"
#include "Platform/KeySynthesizer/XTestKeySynthesizer.h"
#include "Platform/Pasteboard/QtPasteboard.h"
#include "QtWait.h"
#include "Runtime/MainActor.h"
#include "Runtime/QtExecutor.h"
#include "TestServices.h"
#include "TextPrinters.h"

#include <QDBusConnection>
#include <QElapsedTimer>
#include <gtest/gtest.h>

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

    bool awaitPastesDone()
    {
        return test::spinUntil([&] { return injector.pastesInFlight() == 0; }, 10s);
    }

    QtExecutor executor;
    ScopedMainActor mainActor{executor};
    test::LogCapture log;
    AtspiAccessibility accessibility{QDBusConnection::sessionBus()};
    QtPasteboard pasteboard;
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
        ASSERT_TRUE(window.start({QStringLiteral("injection target"), QStringLiteral("Hello world!")}))
            << window.errors().toStdString();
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

class PasteTest : public TextInjectionTest {
protected:
    void SetUp() override
    {
        TextInjectionTest::SetUp();
        ASSERT_TRUE(window.start({QStringLiteral("--plain"), QStringLiteral("paste target")}))
            << window.errors().toStdString();
        // The user's clipboard, held by the other process: text and a format of its own.
        ASSERT_EQ(window.command("copy text/plain " + QByteArray("mine").toHex() + " application/x-zelk-test "
                                 + QByteArray("\x01\x02zelk", 6).toHex()),
                  "copied");
        ASSERT_TRUE(test::spinUntil([&] { return pasteboard.string() == QStringLiteral("mine"); }, 10s));
    }

    void expectUsersClipboard()
    {
        const QHash<QString, QByteArray> formats = windowClipboard(window);
        EXPECT_EQ(formats.value(QStringLiteral("text/plain")), "mine");
        EXPECT_EQ(formats.value(QStringLiteral("application/x-zelk-test")), QByteArray("\x01\x02zelk", 6));
    }

    test::FocusWindowProcess window;
};

TEST_F(PasteTest, aWindowWithoutEditableTextGetsAPasteAndTheClipboardComesBack)
{
    injector.insert(QStringLiteral("dictated"));
    EXPECT_EQ(injector.pastesInFlight(), 1);
    EXPECT_TRUE(test::spinUntil([&] { return window.text() == QStringLiteral("dictated"); }, 10s))
        << window.text().toStdString();
    ASSERT_TRUE(awaitPastesDone());
    expectUsersClipboard();
    EXPECT_TRUE(log.lines().first().contains(QStringLiteral("- pasting")));
}

TEST_F(PasteTest, twoPastesAMomentApartLeaveTheUsersClipboard)
{
    injector.insert(QStringLiteral("first "));
    QElapsedTimer since;
    since.start();
    test::spinUntil([&] { return since.elapsed() >= 100; }, 1s);
    injector.insert(QStringLiteral("second"));
    EXPECT_EQ(injector.pastesInFlight(), 2);
    EXPECT_TRUE(test::spinUntil([&] { return window.text() == QStringLiteral("first second"); }, 10s))
        << window.text().toStdString();
    ASSERT_TRUE(awaitPastesDone());
    expectUsersClipboard();
}

TEST_F(PasteTest, aCopyMadeByAnotherProgramMeanwhileIsKept)
{
    injector.insert(QStringLiteral("dictated"));
    ASSERT_TRUE(test::spinUntil([&] { return window.text() == QStringLiteral("dictated"); }, 10s));
    ASSERT_EQ(injector.pastesInFlight(), 1) << "the restore came before the copy could";
    ASSERT_EQ(window.command("copy text/plain " + QByteArray("newer").toHex()), "copied");
    ASSERT_TRUE(awaitPastesDone());
    EXPECT_EQ(windowClipboard(window).value(QStringLiteral("text/plain")), "newer");
}

} // namespace
} // namespace zelk
