// Our clipboard among other programs that hold or watch it on the Xvfb fixture, each a process
// of its own: a clipboard manager that reads every new clipboard (and may take it back), a
// target that reads the pasted text late, owners that are slow to list their formats or never
// end a transfer, and quitting with a manager there to keep what we served.

#include "ZELK/Core/TextInjector.h"

#include "FakeTextLayers.h"
#include "FocusWindowProcess.h"
#include "LogCapture.h"
#include "Platform/KeySynthesizer/XTestKeySynthesizer.h"
#include "Platform/Pasteboard/X11Pasteboard.h"
#include "QtWait.h"
#include "Runtime/MainActor.h"
#include "Runtime/QtExecutor.h"
#include "Runtime/TaskHandle.h"
#include "TestServices.h"
#include "TextPrinters.h"
#include "WindowProcess.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QProcess>
#include <gtest/gtest.h>

#include <memory>

namespace zelk {
namespace {

using namespace std::chrono_literals;

const QByteArray kUsersText = "mine";
const QByteArray kUsersOwnFormat("\x01\x02zelk", 6);

// A program of ClipboardAgent.cpp in a process of its own; see that file for its words.
class ClipboardAgentProcess {
public:
    ~ClipboardAgentProcess() { test::endWindowProcess(m_process); }

    // Starts it and waits until it says `ready`.
    bool start(const QStringList& arguments, const QByteArray& ready)
    {
        m_process.setProcessEnvironment(test::windowEnvironment());
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QStringLiteral(ZELK_TEST_CLIPBOARD_AGENT), arguments);
        return m_process.waitForStarted(30000) && awaitLine(ready);
    }

    bool awaitLine(const QByteArray& line, std::chrono::milliseconds timeout = 30s)
    {
        return test::spinUntil([&] { return lines().contains(line); }, timeout);
    }

    QList<QByteArray> lines()
    {
        m_buffer += m_process.readAllStandardOutput();
        for (qsizetype end = m_buffer.indexOf('\n'); end >= 0; end = m_buffer.indexOf('\n')) {
            m_lines << m_buffer.left(end);
            m_buffer.remove(0, end + 1);
        }
        return m_lines;
    }

private:
    QProcess m_process;
    QByteArray m_buffer;
    QList<QByteArray> m_lines;
};

class ClipboardManagerTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(qgetenv("QT_QPA_PLATFORM"), "xcb") << "the test's clipboard must be the fixture's"; }

    // Runs `task` to its end on the main actor; false when it does not end in time.
    template <typename T>
    bool finish(Task<T> task, std::chrono::milliseconds timeout = 30s)
    {
        const TaskHandle<T> handle
            = spawn(MainActor::executor(), [task = std::move(task)]() mutable -> Task<T> { co_return co_await std::move(task); });
        return test::spinUntil([&] { return handle.isFinished(); }, timeout);
    }

    // Puts `text` on the clipboard through our pasteboard, as a paste does.
    Pasteboard::Write put(const QString& text)
    {
        const Pasteboard::Write write = pasteboard->putString(text);
        const TaskHandle<bool> written = spawn(MainActor::executor(), [this, write]() -> Task<bool> {
            co_return co_await pasteboard->written(write);
        });
        EXPECT_TRUE(test::spinUntil([&] { return written.isFinished(); }, 30s));
        EXPECT_TRUE(written.isFinished() && written.get());
        return write;
    }

    static QByteArray clipboardData(const QString& format)
    {
        const QMimeData* data = QGuiApplication::clipboard()->mimeData();
        return data ? data->data(format) : QByteArray();
    }

    // Whether the clipboard comes to hold the user's text and, unless `textOnly`, the user's
    // format of their own too. The test's own Qt hears of a new owner a moment after it came.
    bool awaitUsersClipboard(bool textOnly = false)
    {
        return test::spinUntil([&] {
            return clipboardData(QStringLiteral("text/plain")) == kUsersText
                && (textOnly || clipboardData(QStringLiteral("application/x-zelk-test")) == kUsersOwnFormat);
        }, 30s);
    }

    // The user's clipboard, copied in the window's process.
    void copyUsersClipboard(test::FocusWindowProcess& window)
    {
        ASSERT_EQ(window.command("copy text/plain " + kUsersText.toHex() + " application/x-zelk-test "
                                 + kUsersOwnFormat.toHex()),
                  "copied");
        ASSERT_TRUE(awaitUsersClipboard());
    }

    QtExecutor executor;
    ScopedMainActor mainActor{executor};
    test::LogCapture log;
    std::unique_ptr<X11Pasteboard> pasteboard = std::make_unique<X11Pasteboard>(test::serviceAddress(QStringLiteral("xvfb")));
};

// A manager reads each new clipboard at once, long before the target reads the pasted text:
// its read is not the target's, and the user's clipboard comes back only after the target's.
// A manager that takes the clipboard over serves the text to the target itself, where we
// cannot see the read: the restore waits its whole while then.
TEST_F(ClipboardManagerTest, aTargetThatReadsLateGetsTheDictationWithAManagerRunning)
{
    struct Case {
        const char* name;
        bool managerTakesBack;
        int pasteDelayMs;
    };
    const Case cases[] = {
        {"manager reads, target at 600 ms", false, 600},
        {"manager reads, target at 1400 ms", false, 1400},
        {"manager takes back, target at 600 ms", true, 600},
        {"manager takes back, target at 1400 ms", true, 1400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClipboardAgentProcess manager;
        QStringList managerArguments{QStringLiteral("manager")};
        if (c.managerTakesBack)
            managerArguments << QStringLiteral("--take-back");
        ASSERT_TRUE(manager.start(managerArguments, "manager"));
        test::FocusWindowProcess window;
        ASSERT_TRUE(window.start({QStringLiteral("--plain"), QStringLiteral("late reader")}));
        ASSERT_EQ(window.command("pastedelay " + QByteArray::number(c.pasteDelayMs)), "pastedelay");
        copyUsersClipboard(window);
        ASSERT_TRUE(manager.awaitLine("read " + kUsersText.toHex()));

        XTestKeySynthesizer keys{test::serviceAddress(QStringLiteral("xvfb"))};
        test::FakeAccessibility nothingFocused;
        nothingFocused.hasFocusedElement = false;
        TextInjector injector{nothingFocused, *pasteboard, keys, RealClock::shared()};
        log.clear();
        injector.insert(QStringLiteral("dictated"));

        EXPECT_TRUE(window.awaitChange(QStringLiteral("dictated"), 30s)) << window.text().toStdString();
        // The manager did read the dictation, before the target did.
        EXPECT_TRUE(manager.awaitLine("read " + QByteArray("dictated").toHex()));
        EXPECT_TRUE(test::spinUntil([&] { return injector.pastesInFlight() == 0; }, 30s));
        EXPECT_TRUE(awaitUsersClipboard()) << clipboardData(QStringLiteral("text/plain")).toStdString() << ' '
                                           << clipboardData(QStringLiteral("application/x-zelk-test")).toHex().toStdString()
                                           << '\n' << log.lines().join(u'\n').toStdString() << '\n'
                                           << manager.lines().join('\n').toStdString();
        // The target's read was seen as its own when it came from us; served by the manager,
        // it could not be, and the restore waited its whole while.
        EXPECT_EQ(log.lines().join(u'\n').contains(QStringLiteral("the paste's target read nothing from us")),
                  c.managerTakesBack)
            << log.lines().join(u'\n').toStdString();
    }
}

// An owner slow to list its formats (a virtual machine's clipboard agent): the paste waits for
// the list, says so, and the user's clipboard comes back whole.
TEST_F(ClipboardManagerTest, anOwnerSlowToListItsFormatsKeepsTheUsersClipboard)
{
    ClipboardAgentProcess owner;
    ASSERT_TRUE(owner.start({QStringLiteral("owner"), QStringLiteral("--list-after"), QStringLiteral("700"),
                             QStringLiteral("UTF8_STRING"), QString::fromLatin1(kUsersText.toHex()),
                             QStringLiteral("application/x-zelk-test"), QString::fromLatin1(kUsersOwnFormat.toHex())},
                            "owner"));
    ASSERT_TRUE(awaitUsersClipboard());
    log.clear();

    const Pasteboard::Write write = put(QStringLiteral("dictated"));
    EXPECT_TRUE(test::spinUntil([&] { return clipboardData(QStringLiteral("text/plain")) == "dictated"; }, 30s));
    ASSERT_TRUE(finish(pasteboard->restore(write)));
    EXPECT_TRUE(awaitUsersClipboard()) << clipboardData(QStringLiteral("text/plain")).toStdString();
    EXPECT_TRUE(log.lines().join(u'\n').contains(QStringLiteral("the paste waited for it")))
        << log.lines().join(u'\n').toStdString();
}

// An owner whose transfer of one format never ends: what else it held comes back, and a
// second write made while the first still reads restores too (the endless format is dropped,
// its memory with it).
TEST_F(ClipboardManagerTest, aTransferThatNeverEndsHoldsUpNoRestore)
{
    ClipboardAgentProcess owner;
    ASSERT_TRUE(owner.start({QStringLiteral("owner"), QStringLiteral("--endless"), QStringLiteral("application/x-endless"),
                             QStringLiteral("UTF8_STRING"), QString::fromLatin1(kUsersText.toHex())},
                            "owner"));
    ASSERT_TRUE(awaitUsersClipboard(true));

    put(QStringLiteral("first"));
    const Pasteboard::Write second = put(QStringLiteral("second"));
    ASSERT_TRUE(finish(pasteboard->restore(second)));
    EXPECT_TRUE(awaitUsersClipboard(true)) << clipboardData(QStringLiteral("text/plain")).toStdString();
    EXPECT_TRUE(clipboardData(QStringLiteral("application/x-endless")).isEmpty());

    const Pasteboard::Write third = put(QStringLiteral("third"));
    ASSERT_TRUE(finish(pasteboard->restore(third)));
    EXPECT_TRUE(awaitUsersClipboard(true));
}

// Quitting after a paste, with the user's clipboard served by us again: the session's
// clipboard manager keeps it once we are gone.
TEST_F(ClipboardManagerTest, quittingHandsTheRestoredClipboardToTheManager)
{
    ClipboardAgentProcess manager;
    ASSERT_TRUE(manager.start({QStringLiteral("manager")}, "manager"));
    test::FocusWindowProcess window;
    ASSERT_TRUE(window.start({QStringLiteral("--plain"), QStringLiteral("source")}));
    copyUsersClipboard(window);

    const Pasteboard::Write write = put(QStringLiteral("dictated"));
    ASSERT_TRUE(finish(pasteboard->restore(write)));
    ASSERT_TRUE(awaitUsersClipboard()) << clipboardData(QStringLiteral("text/plain")).toStdString() << '\n'
                                       << log.lines().join(u'\n').toStdString();

    pasteboard.reset();
    EXPECT_TRUE(manager.awaitLine("saved " + kUsersText.toHex())) << log.lines().join(u'\n').toStdString();
    EXPECT_TRUE(manager.awaitLine("took"));
    EXPECT_TRUE(awaitUsersClipboard()) << clipboardData(QStringLiteral("text/plain")).toStdString();
}

} // namespace
} // namespace zelk
