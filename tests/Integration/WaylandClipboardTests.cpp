// Our Wayland clipboard on a real compositor (headless KWin), among other programs that hold or
// read it, each a process of its own: wl-paste reading what we serve, owners of the tests' own
// with several types, a reader that never reads, and a compositor without data-control.

#include "Platform/Pasteboard/WaylandPasteboard.h"

#include "LogCapture.h"
#include "QtWait.h"
#include "Runtime/MainActor.h"
#include "Runtime/QtExecutor.h"
#include "Runtime/TaskHandle.h"
#include "TestServices.h"
#include "TextPrinters.h"
#include "WindowProcess.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <wayland-server.h>

#include <atomic>
#include <memory>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace zelk {
namespace {

using namespace std::chrono_literals;

using Formats = std::vector<std::pair<QByteArray, QByteArray>>;

const QByteArray kUsersText = "mine";
const QByteArray kUsersOwnFormat("\x01\x02zelk\x00\xff", 8);

// The clipboard as a Wayland program reads it: the data of `type`, or nothing when the clipboard
// is empty or lacks the type. Waits for the answer on this thread, as a blocked reader would.
QByteArray pasted(const QByteArray& type, const QStringList& more = {})
{
    QProcess paste;
    paste.start(QStringLiteral("wl-paste"), QStringList{QStringLiteral("--no-newline"), QStringLiteral("--type"),
                                                        QString::fromUtf8(type)}
                                                + more);
    if (!paste.waitForFinished(20000)) {
        paste.kill();
        paste.waitForFinished();
        ADD_FAILURE() << "wl-paste did not get " << type.toStdString();
        return {};
    }
    return paste.exitCode() == 0 ? paste.readAllStandardOutput() : QByteArray();
}

// The clipboard's data of `type` as a paste's target reads it: one read, whatever the clipboard
// turns to meanwhile.
QByteArray pastedOnce(const QByteArray& type)
{
    QProcess paste;
    paste.start(QStringLiteral(ZELK_TEST_WAYLAND_CLIPBOARD_AGENT), {QStringLiteral("paste"), QString::fromUtf8(type)});
    if (!paste.waitForFinished(20000) || paste.exitCode() != 0) {
        paste.kill();
        paste.waitForFinished();
        ADD_FAILURE() << "the clipboard agent did not paste " << type.toStdString();
        return {};
    }
    const QByteArray line = paste.readAllStandardOutput().trimmed();
    return line.startsWith("pasted ") ? QByteArray::fromHex(line.mid(7)) : QByteArray();
}

// Whether `got` is `expected`, telling only their sizes when they are large.
testing::AssertionResult same(const QByteArray& got, const QByteArray& expected)
{
    if (got == expected)
        return testing::AssertionSuccess();
    if (expected.size() < 1024)
        return testing::AssertionFailure() << "got \"" << got.toStdString() << "\", not \"" << expected.toStdString() << '"';
    return testing::AssertionFailure() << "got " << got.size() << " bytes, not the " << expected.size() << " expected";
}

// The types the clipboard (or the primary selection) offers, as a program of the tests' own
// sees them; wl-paste waits for ever on an empty clipboard.
QStringList offeredTypes(bool primary = false)
{
    QProcess list;
    list.start(QStringLiteral(ZELK_TEST_WAYLAND_CLIPBOARD_AGENT),
               primary ? QStringList{QStringLiteral("types"), QStringLiteral("--primary")} : QStringList{QStringLiteral("types")});
    if (!list.waitForFinished(20000) || list.exitCode() != 0) {
        ADD_FAILURE() << "the clipboard's types could not be listed";
        return {QStringLiteral("?")};
    }
    QStringList types = QString::fromUtf8(list.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
    types.removeAll(QStringLiteral("end"));
    types.sort();
    return types;
}

// A program of WaylandClipboardAgent.cpp in a process of its own; see that file for its words.
class AgentProcess {
public:
    ~AgentProcess() { test::endWindowProcess(m_process); }

    // Starts it and waits until it says `ready`.
    bool start(const QStringList& arguments, const QByteArray& ready)
    {
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QStringLiteral(ZELK_TEST_WAYLAND_CLIPBOARD_AGENT), arguments);
        return m_process.waitForStarted(30000) && awaitLine(ready);
    }

    // Puts `formats` on the clipboard from this process.
    bool copy(const Formats& formats)
    {
        QStringList arguments{QStringLiteral("copy")};
        for (const auto& [type, data] : formats) {
            arguments << QString::fromUtf8(type);
            if (data.size() < 1024) {
                arguments << QString::fromLatin1(data.toHex());
                continue;
            }
            // Larger than an argument may be.
            QFile file(m_folder.filePath(QString::number(arguments.size())));
            if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size())
                return false;
            arguments << u'@' + file.fileName();
        }
        return start(arguments, "copied");
    }

    bool awaitLine(const QByteArray& line, std::chrono::milliseconds timeout = 30s)
    {
        return test::spinUntil([&] {
            m_buffer += m_process.readAllStandardOutput();
            return m_buffer.split('\n').contains(line);
        }, timeout);
    }

private:
    QTemporaryDir m_folder;
    QProcess m_process;
    QByteArray m_buffer;
};

// A compositor of the test's own that offers a seat and no data-control (as GNOME's does), on a
// thread of its own.
class CompositorWithoutDataControl {
public:
    CompositorWithoutDataControl()
    {
        m_display = wl_display_create();
        wl_global_create(m_display, &wl_seat_interface, 1, nullptr, [](wl_client* client, void*, uint32_t version, uint32_t id) {
            wl_resource_create(client, &wl_seat_interface, int(version), id);
        });
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray path = m_folder.filePath(QStringLiteral("wayland")).toUtf8();
        std::memcpy(address.sun_path, path.constData(), std::size_t(path.size()));
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && ::listen(fd, 4) == 0
            && wl_display_add_socket_fd(m_display, fd) == 0)
            m_path = path;
        else
            ::close(fd);
        m_thread = std::thread([this] {
            wl_event_loop* loop = wl_display_get_event_loop(m_display);
            while (!m_stopping) {
                wl_event_loop_dispatch(loop, 20);
                wl_display_flush_clients(m_display);
            }
        });
    }

    ~CompositorWithoutDataControl()
    {
        m_stopping = true;
        m_thread.join();
        wl_display_destroy(m_display);
    }

    // Its socket's path, or empty when it could not listen.
    QByteArray path() const { return m_path; }

private:
    QTemporaryDir m_folder;
    wl_display* m_display = nullptr;
    QByteArray m_path;
    std::atomic<bool> m_stopping{false};
    std::thread m_thread;
};

class WaylandClipboardTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(test::applyWaylandSession()) << "the tests' KDE session must be running";
        clearClipboard();
        pasteboard = std::make_unique<WaylandPasteboard>();
    }

    // Runs `task` to its end on the main actor; false when it does not end in time.
    template <typename T>
    bool finish(Task<T> task, std::chrono::milliseconds timeout = 30s)
    {
        const TaskHandle<T> handle
            = spawn(MainActor::executor(), [task = std::move(task)]() mutable -> Task<T> { co_return co_await std::move(task); });
        return test::spinUntil([&] { return handle.isFinished(); }, timeout);
    }

    template <typename T>
    TaskHandle<T> begin(Task<T> task)
    {
        return spawn(MainActor::executor(), [task = std::move(task)]() mutable -> Task<T> { co_return co_await std::move(task); });
    }

    // Puts `text` on the clipboard through our pasteboard, as a paste does.
    Pasteboard::Write put(const QString& text)
    {
        const Pasteboard::Write write = pasteboard->putString(text);
        const TaskHandle<bool> written = begin(pasteboard->written(write));
        EXPECT_TRUE(test::spinUntil([&] { return written.isFinished(); }, 30s));
        EXPECT_TRUE(written.isFinished() && written.get());
        return write;
    }

    static void clearClipboard()
    {
        QProcess clear;
        clear.start(QStringLiteral("wl-copy"), {QStringLiteral("--clear")});
        ASSERT_TRUE(clear.waitForFinished(20000));
        ASSERT_TRUE(test::spinUntil([] { return offeredTypes().isEmpty(); }, 20s));
    }

    QtExecutor executor;
    ScopedMainActor mainActor{executor};
    test::LogCapture log;
    std::unique_ptr<WaylandPasteboard> pasteboard;
};

// Whatever the user's clipboard held comes back after the paste, every type of it, byte for
// byte; one that held nothing, or nothing anybody could read, leaves the text.
TEST_F(WaylandClipboardTest, theUsersClipboardComesBackWholeAfterThePaste)
{
    struct Case {
        const char* name;
        Formats users;
        bool comesBack;
    };
    const Case cases[] = {
        {"text and a type of its own",
         {{"text/plain;charset=utf-8", kUsersText}, {"text/plain", kUsersText}, {"application/x-zelk-test", kUsersOwnFormat}},
         true},
        {"a large picture", {{"image/png", QByteArray(3 * 1024 * 1024 + 17, '\x89')}, {"text/uri-list", "file:///a.png"}}, true},
        {"an empty clipboard", {}, false},
        {"an owner that gives nothing", {{"application/x-nothing", {}}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clearClipboard();
        AgentProcess owner;
        if (!c.users.empty()) {
            ASSERT_TRUE(owner.copy(c.users));
        }

        const Pasteboard::Write write = put(QStringLiteral("dictated ✓"));
        for (const QByteArray type : {"text/plain;charset=utf-8", "text/plain", "UTF8_STRING"})
            EXPECT_EQ(pasted(type), QStringLiteral("dictated ✓").toUtf8()) << type.toStdString();
        ASSERT_TRUE(finish(pasteboard->restore(write)));

        if (c.comesBack) {
            for (const auto& [type, data] : c.users)
                EXPECT_TRUE(same(pasted(type), data)) << type.toStdString();
            const QStringList types = offeredTypes();
            QStringList expected;
            for (const auto& [type, data] : c.users)
                expected << QString::fromUtf8(type);
            expected.sort();
            EXPECT_EQ(types, expected);
        } else {
            EXPECT_EQ(pasted("text/plain"), QStringLiteral("dictated ✓").toUtf8());
        }
    }
}

// What another program copies between our write and the restore stays: the user's newer
// clipboard is never replaced by the older one.
TEST_F(WaylandClipboardTest, aCopyMadeByAnotherProgramMeanwhileIsKept)
{
    AgentProcess users;
    ASSERT_TRUE(users.copy({{"text/plain", kUsersText}}));
    const Pasteboard::Write write = put(QStringLiteral("dictated"));
    AgentProcess other;
    ASSERT_TRUE(other.copy({{"text/plain", "copied meanwhile"}}));
    ASSERT_TRUE(finish(pasteboard->restore(write)));
    EXPECT_EQ(pasted("text/plain"), "copied meanwhile");
    EXPECT_EQ(offeredTypes(), QStringList{QStringLiteral("text/plain")});
}

// After the paste key, the restore waits for a reader to get the text: one that read it before
// the key (a clipboard manager reads every new clipboard at once) does not count, and the
// target that reads late still gets the dictation, not the user's clipboard. The wait is long
// here, so that a reader slowed down by a loaded machine still comes within it.
TEST_F(WaylandClipboardTest, theRestoreWaitsForTheReadAfterThePasteKey)
{
    pasteboard = std::make_unique<WaylandPasteboard>(QByteArray(), 60s);
    AgentProcess users;
    ASSERT_TRUE(users.copy({{"text/plain", kUsersText}}));
    const Pasteboard::Write write = put(QStringLiteral("dictated"));
    EXPECT_EQ(pasted("text/plain"), "dictated");
    ASSERT_TRUE(finish(pasteboard->pasteKeyFollows(write, 0)));
    log.clear();

    const TaskHandle<void> restored = begin(pasteboard->restore(write));
    // Calls are handled in order: once a later one is done, the restore waits for the read.
    ASSERT_TRUE(finish(pasteboard->putPrimary(write)));
    EXPECT_FALSE(restored.isFinished());
    // A target that reads once: the restore follows the read at once, and wl-paste would read
    // the clipboard put back as well when it comes before wl-paste is done.
    EXPECT_EQ(pastedOnce("text/plain"), "dictated");
    // The read, not the end of the wait, lets the restore go.
    ASSERT_TRUE(test::spinUntil([&] { return restored.isFinished(); }, 30s));
    EXPECT_EQ(pasted("text/plain"), kUsersText);
    EXPECT_FALSE(log.lines().join(u'\n').contains(QStringLiteral("read nothing from us")))
        << log.lines().join(u'\n').toStdString();
}

// Nobody reads after the paste key: the user's clipboard comes back after a while all the same,
// and the log says why.
TEST_F(WaylandClipboardTest, anUnreadPasteGivesTheClipboardBackAfterTheWait)
{
    AgentProcess users;
    ASSERT_TRUE(users.copy({{"text/plain", kUsersText}}));
    const Pasteboard::Write unread = put(QStringLiteral("never read"));
    ASSERT_TRUE(finish(pasteboard->pasteKeyFollows(unread, 0)));
    ASSERT_TRUE(finish(pasteboard->restore(unread)));
    EXPECT_EQ(pasted("text/plain"), kUsersText);
    EXPECT_TRUE(log.lines().join(u'\n').contains(QStringLiteral("read nothing from us")))
        << log.lines().join(u'\n').toStdString();
}

// A paste that starts while the earlier paste's restore still waits for its read takes that
// restore over: the earlier one puts nothing back, and the user's clipboard (not the earlier
// dictation) comes back after the newer paste.
TEST_F(WaylandClipboardTest, aPasteDuringAPendingRestoreTakesItOver)
{
    const Formats usersClipboard{{"text/plain", kUsersText}, {"application/x-zelk-test", kUsersOwnFormat}};
    AgentProcess users;
    ASSERT_TRUE(users.copy(usersClipboard));
    const Pasteboard::Write first = put(QStringLiteral("first"));
    ASSERT_TRUE(finish(pasteboard->pasteKeyFollows(first, 0)));
    const TaskHandle<void> firstRestore = begin(pasteboard->restore(first));

    const Pasteboard::Write second = put(QStringLiteral("second"));
    EXPECT_EQ(pasted("text/plain"), "second");
    ASSERT_TRUE(finish(pasteboard->restore(second)));
    ASSERT_TRUE(test::spinUntil([&] { return firstRestore.isFinished(); }, 30s));
    for (const auto& [type, data] : usersClipboard)
        EXPECT_EQ(pasted(type), data) << type.toStdString();
}

// An owner of the earlier clipboard that never closes one type's pipe holds up no restore: the
// rest of what it held comes back without that type.
TEST_F(WaylandClipboardTest, anOwnerThatNeverEndsATypeHoldsUpNoRestore)
{
    AgentProcess users;
    ASSERT_TRUE(users.start({QStringLiteral("copy"), QStringLiteral("--endless"), QStringLiteral("application/x-endless"),
                             QStringLiteral("text/plain"), QString::fromLatin1(kUsersText.toHex())},
                            "copied"));
    const Pasteboard::Write write = put(QStringLiteral("dictated"));
    ASSERT_TRUE(finish(pasteboard->restore(write)));
    EXPECT_EQ(pasted("text/plain"), kUsersText);
    EXPECT_EQ(offeredTypes(), QStringList{QStringLiteral("text/plain")});
}

// A reader that asks for a large type and never reads it holds up neither the other readers
// nor our next write.
TEST_F(WaylandClipboardTest, aReaderThatNeverReadsHoldsUpNobody)
{
    const QByteArray large(8 * 1024 * 1024, 'x');
    AgentProcess users;
    ASSERT_TRUE(users.copy({{"text/plain", kUsersText}, {"application/x-large", large}}));
    const Pasteboard::Write write = put(QStringLiteral("dictated"));
    ASSERT_TRUE(finish(pasteboard->restore(write)));

    // Now we serve the user's clipboard, the large type too.
    AgentProcess stalled;
    ASSERT_TRUE(stalled.start({QStringLiteral("stall"), QStringLiteral("application/x-large")}, "stalled"));
    EXPECT_EQ(pasted("text/plain"), kUsersText);
    EXPECT_TRUE(same(pasted("application/x-large"), large));
    const Pasteboard::Write next = put(QStringLiteral("next"));
    EXPECT_EQ(pasted("text/plain"), "next");
    ASSERT_TRUE(finish(pasteboard->restore(next)));
    EXPECT_TRUE(same(pasted("application/x-large"), large));
}

// The primary selection holds the text too where the compositor has one for data-control, and
// is given up at the restore.
TEST_F(WaylandClipboardTest, thePrimarySelectionHoldsTheTextUntilTheRestore)
{
    AgentProcess users;
    ASSERT_TRUE(users.copy({{"text/plain", kUsersText}}));
    const Pasteboard::Write write = put(QStringLiteral("dictated"));
    const TaskHandle<bool> primary = begin(pasteboard->putPrimary(write));
    ASSERT_TRUE(test::spinUntil([&] { return primary.isFinished(); }, 30s));
    ASSERT_TRUE(primary.get());
    EXPECT_EQ(pasted("text/plain", {QStringLiteral("--primary")}), "dictated");
    ASSERT_TRUE(finish(pasteboard->restore(write)));
    EXPECT_TRUE(offeredTypes(true).isEmpty()) << offeredTypes(true).join(u' ').toStdString();
    EXPECT_EQ(pasted("text/plain"), kUsersText);
}

// Without data-control (GNOME) nothing can be put on the clipboard: every write answers false
// at once and the rest does nothing, so the paste is unavailable; the same without any
// compositor.
TEST_F(WaylandClipboardTest, withoutDataControlNoWriteSucceeds)
{
    CompositorWithoutDataControl bare;
    ASSERT_FALSE(bare.path().isEmpty());
    EXPECT_TRUE(WaylandPasteboard::offered());
    EXPECT_FALSE(WaylandPasteboard::offered(bare.path()));

    const QTemporaryDir nowhere;
    for (const QByteArray& display : {bare.path(), nowhere.filePath(QStringLiteral("none")).toUtf8()}) {
        SCOPED_TRACE(display.toStdString());
        WaylandPasteboard unavailable(display);
        const Pasteboard::Write write = unavailable.putString(QStringLiteral("dictated"));
        const TaskHandle<bool> written = begin(unavailable.written(write));
        const TaskHandle<bool> primary = begin(unavailable.putPrimary(write));
        ASSERT_TRUE(test::spinUntil([&] { return written.isFinished() && primary.isFinished(); }, 30s));
        EXPECT_FALSE(written.get());
        EXPECT_FALSE(primary.get());
        ASSERT_TRUE(finish(unavailable.pasteKeyFollows(write, 0)));
        ASSERT_TRUE(finish(unavailable.restore(write)));
    }
}

} // namespace
} // namespace zelk
