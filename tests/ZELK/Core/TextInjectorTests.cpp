/*
 * Drives TextInjector through its two ways of inserting a text, on fakes and a clock moved by
 * hand. A text is first written through accessibility and counts as inserted once the selection
 * has moved; otherwise it goes on the clipboard, a paste key follows 40 ms later, and the former
 * clipboard returns 500 ms after that. The tests check the log, the clipboard and the count of
 * pastes in flight at the edges of these waits, including overlapping pastes, foreign copies and
 * missing keystrokes.
 */
#include "ZELK/Core/TextInjector.h"

#include "FakeTextLayers.h"
#include "LogCapture.h"
#include "RuntimeFixture.h"
#include "TextPrinters.h"

#include <gtest/gtest.h>

namespace zelk {
namespace {

using namespace std::chrono_literals;
using test::FakeAccessibility;
using test::FakePasteboard;
using test::PasteboardItem;

const QString kText = FakePasteboard::kText;

// The order of the members matters: the key synthesizer is built on the pasteboard, and the
// injector on all the fakes above it, so each must be constructed before its user and destroyed
// after it.
class TextInjectorTest : public test::RuntimeTest {
protected:
    test::LogCapture log;
    FakeAccessibility accessibility;
    FakePasteboard pasteboard;
    test::FakeKeySynthesizer keys{pasteboard};
    TextInjector injector{accessibility, pasteboard, keys, clock};
    // How often the injector said a text was not inserted.
    int notInserted = 0;

    // Inserts and lets the paste task (queued, never run inline) reach its first wait.
    void insert(const QString& text)
    {
        injector.insert(text, [this] { ++notInserted; });
        drain();
    }

    // The paste's two waits, each run to its end (a timer is set only once the task resumes).
    void runPaste()
    {
        advance(40ms);
        advance(500ms);
    }

    // Builds the log line that introduces a fallback; the reason in brackets is what tells the
    // failing checks apart.
    static QString pastingLine(const QString& reason)
    {
        return QStringLiteral("inject info: AX insert not verified (%1) - pasting").arg(reason);
    }
};

TEST_F(TextInjectorTest, anEmptyTextChangesAndLogsNothing)
{
    pasteboard.contents = {PasteboardItem{{kText, "mine"}}};
    // With no focus a text that is not empty would take the clipboard, so an untouched clipboard
    // shows that an empty one stops before both ways.
    accessibility.hasFocusedElement = false;
    insert(QString());
    drain();
    EXPECT_TRUE(accessibility.writes.isEmpty());
    EXPECT_EQ(pasteboard.string(), QStringLiteral("mine"));
    EXPECT_EQ(injector.pastesInFlight(), 0);
    EXPECT_TRUE(log.lines().isEmpty());
}

TEST_F(TextInjectorTest, aMovedSelectionCountsAsInsertedWhateverTheWriteReported)
{
    struct Case {
        const char* name;
        qint32 writeResult;
        QStringList lines;
    };
    // The count in the log is of what a reader sees as characters: the flag alone takes four
    // UTF-16 units, so QString's own length would give more than 4.
    const QString inserted = QStringLiteral("inject info: inserted via AX (4 chars)");
    const Case cases[] = {
        {"success", AccessibilityError::success, {inserted}},
        {"error", AccessibilityError::failure,
         {QStringLiteral("inject info: AX write reported -25200 but the caret moved"), inserted}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The rows share the fixture's fakes, so the log and the recorded writes must be emptied
        // or the second row would also see those of the first.
        log.clear();
        accessibility.writes.clear();
        accessibility.writeResult = c.writeResult;
        pasteboard.contents = {PasteboardItem{{kText, "mine"}}};
        // Four user-perceived characters: a flag of two code points among them.
        insert(QStringLiteral("dé🇫🇷!"));
        drain();
        EXPECT_EQ(accessibility.writes, QStringList{QStringLiteral("dé🇫🇷!")});
        EXPECT_EQ(log.lines(), c.lines);
        EXPECT_EQ(injector.pastesInFlight(), 0);
        EXPECT_EQ(pasteboard.string(), QStringLiteral("mine"));
        // Once the caret has moved no key may be sent, even after a reported error, or the text
        // would appear twice.
        EXPECT_TRUE(keys.pastedTexts.isEmpty());
    }
}

TEST_F(TextInjectorTest, eachUnconfirmedInsertionFallsBackToThePasteWithItsReason)
{
    struct Case {
        const char* name;
        std::function<void(FakeAccessibility&)> setUp;
        QString reason;
        bool written;
    };
    // The first three reasons are found before anything is written, so no write is recorded. The
    // last two are found only by reading the selection after the write, and their reasons
    // therefore carry the write's result code as well.
    const Case cases[] = {
        {"nothing focused", [](FakeAccessibility& a) { a.hasFocusedElement = false; },
         QStringLiteral("no focused element"), false},
        {"not settable", [](FakeAccessibility& a) { a.settable = false; },
         QStringLiteral("selected text not settable"), false},
        {"no range before", [](FakeAccessibility& a) { a.rangeBefore.reset(); },
         QStringLiteral("no readable selection range"), false},
        {"no range after",
         [](FakeAccessibility& a) {
             a.rangeAfter.reset();
             a.writeResult = AccessibilityError::cannotComplete;
         },
         QStringLiteral("selection range unreadable after write (AX -25204)"), true},
        {"unmoved at 12",
         [](FakeAccessibility& a) {
             // The same empty range at 12 before and after means that the write changed nothing,
             // although its result is 0.
             a.rangeBefore = TextRange{12, 0};
             a.rangeAfter = TextRange{12, 0};
         },
         QStringLiteral("selection unmoved at 12 (AX 0)"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row gets its own fakes and injector, so one row's settings cannot reach the next.
        // They still share the fixture's clock, which is why runPaste() also moves the local
        // injector on.
        FakeAccessibility fresh;
        c.setUp(fresh);
        FakePasteboard board;
        test::FakeKeySynthesizer synthesizer(board);
        TextInjector local(fresh, board, synthesizer, clock);
        log.clear();
        local.insert(QStringLiteral("hello"));
        drain();
        // The paste is counted from the moment the text is on the clipboard until the restore, not
        // just until the keystroke.
        EXPECT_EQ(local.pastesInFlight(), 1);
        EXPECT_EQ(fresh.writes.isEmpty(), !c.written);
        EXPECT_EQ(log.lines(), QStringList{pastingLine(c.reason)});
        EXPECT_EQ(board.string(), QStringLiteral("hello"));
        runPaste();
        EXPECT_EQ(local.pastesInFlight(), 0);
    }
}

TEST_F(TextInjectorTest, thePasteKeystrokeFollowsAfter40msAndTheClipboardReturns500msLater)
{
    accessibility.hasFocusedElement = false;
    // The item holds a text and an image, so the final comparison fails if the restore brings back
    // only the text.
    const PasteboardItem mine{{kText, "mine"}, {QStringLiteral("image/png"), QByteArray("\x89PNG", 4)}};
    pasteboard.contents = {mine};
    insert(QStringLiteral("dictated"));
    EXPECT_EQ(injector.pastesInFlight(), 1);
    EXPECT_EQ(pasteboard.string(), QStringLiteral("dictated"));

    // At 39 ms no key may have gone out, and at 40 ms exactly one has. The wait gives the
    // clipboard time to hold the text before the target reads it.
    advance(39ms);
    EXPECT_TRUE(keys.pastedTexts.isEmpty());
    advance(1ms);
    EXPECT_EQ(keys.pastedTexts, (QList<std::optional<QString>>{QStringLiteral("dictated")}));
    EXPECT_EQ(log.lines().last(), QStringLiteral("inject info: pasted (8 chars)"));
    EXPECT_EQ(notInserted, 0);

    // The 500 ms run from the keystroke, so the restore falls 540 ms after the insertion: at 539
    // ms the dictated text still stands, at 540 ms the user's item is back.
    advance(499ms);
    EXPECT_EQ(pasteboard.string(), QStringLiteral("dictated"));
    EXPECT_EQ(injector.pastesInFlight(), 1);
    advance(1ms);
    EXPECT_EQ(pasteboard.contents, QList<PasteboardItem>{mine});
    EXPECT_EQ(injector.pastesInFlight(), 0);
}

TEST_F(TextInjectorTest, twoItemsAreRestoredAsTheyWere)
{
    accessibility.hasFocusedElement = false;
    // Both items carry a text and one further type of their own, so merging the items, changing
    // their order or dropping a type would show.
    const QList<PasteboardItem> mine{
        {{kText, "one"}, {QStringLiteral("text/html"), "<b>one</b>"}},
        {{kText, "two"}, {QStringLiteral("text/uri-list"), "file:///two"}},
    };
    pasteboard.contents = mine;
    insert(QStringLiteral("dictated"));
    runPaste();
    EXPECT_EQ(pasteboard.contents, mine);
}

TEST_F(TextInjectorTest, anEmptyOrUnreadableClipboardKeepsTheDictatedText)
{
    accessibility.hasFocusedElement = false;
    for (bool readable : {true, false}) {
        SCOPED_TRACE(readable);
        // Both rounds leave nothing to bring back: one clipboard is empty, the other cannot be
        // read. The paste then ends without a restore, so the dictated text stays instead of
        // giving way to an empty clipboard.
        pasteboard.contents.clear();
        pasteboard.readable = readable;
        insert(QStringLiteral("dictated"));
        runPaste();
        EXPECT_EQ(pasteboard.string(), QStringLiteral("dictated"));
        EXPECT_EQ(injector.pastesInFlight(), 0);
    }
}

TEST_F(TextInjectorTest, overlappingPastesEndWithTheUsersOriginalRestored500msAfterTheNewest)
{
    accessibility.hasFocusedElement = false;
    pasteboard.contents = {PasteboardItem{{kText, "mine"}}};
    insert(QStringLiteral("first"));
    advance(40ms);
    advance(60ms);
    // Counted from the first insertion, the second starts at 100 ms, while the clipboard holds
    // "first". It must keep "mine" as the original to restore, not the injector's own text. Its
    // key goes out at 140 ms, which puts its restore at 640 ms.
    insert(QStringLiteral("second"));
    EXPECT_EQ(injector.pastesInFlight(), 2);
    advance(40ms);
    EXPECT_EQ(keys.pastedTexts,
              (QList<std::optional<QString>>{QStringLiteral("first"), QStringLiteral("second")}));

    // The first paste's restore time passes without touching the second paste's text.
    advance(400ms);
    // This is 540 ms, when the first paste ends: the count drops to 1, but the clipboard now
    // belongs to the second paste. At 639 ms its text still stands, and at 640 ms "mine" returns.
    EXPECT_EQ(pasteboard.string(), QStringLiteral("second"));
    EXPECT_EQ(injector.pastesInFlight(), 1);
    advance(99ms);
    EXPECT_EQ(pasteboard.string(), QStringLiteral("second"));
    advance(1ms);
    EXPECT_EQ(pasteboard.string(), QStringLiteral("mine"));
    EXPECT_EQ(injector.pastesInFlight(), 0);
}

TEST_F(TextInjectorTest, aCopyMadeBetweenTwoOverlappingPastesIsWhatStays)
{
    accessibility.hasFocusedElement = false;
    pasteboard.contents = {PasteboardItem{{kText, "mine"}}};
    insert(QStringLiteral("first"));
    advance(40ms);
    advance(100ms);
    // The copy comes at 140 ms, before the second insertion. The clipboard no longer holds
    // "first", so the second paste takes this copy as the original and "mine" is given up.
    pasteboard.contents = {PasteboardItem{{kText, "copied between"}}};
    insert(QStringLiteral("second"));
    advance(40ms);
    EXPECT_EQ(keys.pastedTexts,
              (QList<std::optional<QString>>{QStringLiteral("first"), QStringLiteral("second")}));
    // At 580 ms the first paste's end, due at 540 ms, has passed; at 680 ms the second paste
    // restores what it found.
    advance(400ms);
    advance(100ms);
    EXPECT_EQ(pasteboard.string(), QStringLiteral("copied between"));
    EXPECT_EQ(injector.pastesInFlight(), 0);
}

// Without its keystroke the paste inserted nothing: the log and the outcome say so, never
// "pasted", and the clipboard comes back as after any paste. The clipboard hears that a key
// follows only once one can be sent, so that its restore never waits for a read that cannot
// come.
TEST_F(TextInjectorTest, aPasteWithoutItsKeystrokeIsReportedAsNotInserted)
{
    struct Case {
        const char* name;
        bool clipboardWritable;
        bool keysUnavailable;
        bool keystrokeRefused;
        bool keyAnnounced;
    };
    // Only the last row announces a key, since there a keyboard is available and just the
    // keystroke is refused. In the first two rows the attempt ends earlier.
    const Case cases[] = {
        {"the clipboard cannot be taken", false, false, false, false},
        {"the desktop lends no keyboard", true, true, false, false},
        {"another program holds the keyboard", true, false, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        notInserted = 0;
        accessibility.hasFocusedElement = false;
        pasteboard.contents = {PasteboardItem{{kText, "mine"}}};
        pasteboard.writable = c.clipboardWritable;
        pasteboard.keyed.clear();
        keys.unavailable = c.keysUnavailable;
        keys.refuses = c.keystrokeRefused;
        insert(QStringLiteral("dictated"));
        // The failure is not reported from within insert(), even when the clipboard could not be
        // taken; it comes once, when the 40 ms wait is over.
        EXPECT_EQ(notInserted, 0);
        advance(40ms);
        EXPECT_TRUE(keys.pastedTexts.isEmpty());
        EXPECT_EQ(!pasteboard.keyed.isEmpty(), c.keyAnnounced);
        EXPECT_EQ(notInserted, 1);
        EXPECT_EQ(log.lines().last(), QStringLiteral("inject info: not inserted (8 chars): no paste keystroke"));
        const QString lines = log.lines().join(u'\n');
        EXPECT_FALSE(lines.contains(QStringLiteral("pasted ("))) << lines.toStdString();
        advance(500ms);
        // The clipboard that could not be written held "mine" all along; in the other rows the
        // restore brings it back.
        EXPECT_EQ(pasteboard.string(), QStringLiteral("mine"));
        EXPECT_EQ(injector.pastesInFlight(), 0);
    }
}

TEST_F(TextInjectorTest, aFocusThatPastesThePrimarySelectionFindsTheTextThereUntilTheRestore)
{
    accessibility.hasFocusedElement = false;
    keys.pastesPrimary = true;
    pasteboard.contents = {PasteboardItem{{kText, "mine"}}};
    insert(QStringLiteral("dictated"));
    advance(40ms);
    EXPECT_EQ(keys.pastedPrimaries, (QList<std::optional<QString>>{QStringLiteral("dictated")}));
    advance(500ms);
    // The primary selection is emptied at the end, while the clipboard gets its former content
    // back.
    EXPECT_EQ(pasteboard.primary, std::nullopt);
    EXPECT_EQ(pasteboard.string(), QStringLiteral("mine"));
}

TEST_F(TextInjectorTest, whatAnotherProgramCopiedMeanwhileIsKept)
{
    accessibility.hasFocusedElement = false;
    pasteboard.contents = {PasteboardItem{{kText, "mine"}}};
    insert(QStringLiteral("dictated"));
    advance(40ms);
    advance(260ms);
    pasteboard.contents = {PasteboardItem{{kText, "copied elsewhere"}}};
    // The restore falls due here, 540 ms after the insertion (40 + 260 + 240). It finds a text
    // other than the dictated one and leaves it alone.
    advance(240ms);
    EXPECT_EQ(pasteboard.string(), QStringLiteral("copied elsewhere"));
    EXPECT_EQ(injector.pastesInFlight(), 0);

    // A clipboard manager that took our text over holds the same text: the restore goes on.
    insert(QStringLiteral("dictated"));
    advance(40ms);
    advance(260ms);
    // Ownership is judged by the text: the additional type does not make this a foreign copy. The
    // original of this second paste is "copied elsewhere", left from the first half.
    pasteboard.contents = {PasteboardItem{{kText, "dictated"}, {QStringLiteral("x-manager"), "1"}}};
    advance(240ms);
    EXPECT_EQ(pasteboard.string(), QStringLiteral("copied elsewhere"));
}

} // namespace
} // namespace zelk
