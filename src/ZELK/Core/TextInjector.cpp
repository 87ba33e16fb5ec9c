#include "TextInjector.h"

#include "Platform/Log/Log.h"
#include "Runtime/MainActor.h"
#include "Runtime/Sleep.h"
#include "Runtime/TaskHandle.h"

#include <QTextBoundaryFinder>

#include <chrono>

namespace zelk {

namespace {

using namespace std::chrono_literals;

constexpr Duration kKeystrokeDelay = 40ms;
constexpr Duration kRestoreDelay = 500ms;

qint64 characterCount(const QString& text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qint64 count = 0;
    while (finder.toNextBoundary() > 0)
        ++count;
    return count;
}

// Keeps the count raised for exactly as long as the paste task lives.
class InFlight {
public:
    explicit InFlight(int& count)
        : m_count(count)
    {
    }
    ~InFlight() { --m_count; }
    InFlight(const InFlight&) = delete;
    InFlight& operator=(const InFlight&) = delete;

private:
    int& m_count;
};

} // namespace

TextInjector::TextInjector(Accessibility& accessibility, Pasteboard& pasteboard, KeySynthesizer& keys, Clock& clock)
    : m_accessibility(accessibility)
    , m_pasteboard(pasteboard)
    , m_keys(keys)
    , m_clock(clock)
{
}

TextInjector& TextInjector::shared()
{
    static TextInjector injector(Accessibility::shared(), Pasteboard::general(), KeySynthesizer::shared());
    return injector;
}

void TextInjector::insert(const QString& text, NotInserted notInserted)
{
    if (text.isEmpty())
        return;
    const AXOutcome outcome = insertViaAccessibility(text);
    if (outcome.inserted) {
        Log::inject().info("inserted via AX (%ld chars)", characterCount(text));
        return;
    }
    Log::inject().info("AX insert not verified (%{public}s) - pasting", outcome.reason);
    insertViaPasteboard(text, std::move(notInserted));
}

TextInjector::AXOutcome TextInjector::insertViaAccessibility(const QString& text)
{
    const std::shared_ptr<AccessibleElement> element = m_accessibility.focusedElement();
    if (!element)
        return {false, QStringLiteral("no focused element")};
    if (!m_accessibility.isSelectedTextSettable(*element))
        return {false, QStringLiteral("selected text not settable")};
    const std::optional<TextRange> before = selectedRange(*element);
    if (!before)
        return {false, QStringLiteral("no readable selection range")};
    const qint32 error = m_accessibility.setSelectedText(*element, text);
    const std::optional<TextRange> after = selectedRange(*element);
    if (!after)
        return {false, QStringLiteral("selection range unreadable after write (AX %1)").arg(error)};
    if (*after == *before)
        return {false, QStringLiteral("selection unmoved at %1 (AX %2)").arg(before->location).arg(error)};
    if (error != AccessibilityError::success)
        Log::inject().info("AX write reported %{public}d but the caret moved", error);
    return {true, {}};
}

std::optional<TextRange> TextInjector::selectedRange(AccessibleElement& element)
{
    return m_accessibility.selectedTextRange(element);
}

void TextInjector::insertViaPasteboard(const QString& text, NotInserted notInserted)
{
    // What the clipboard held is kept by the clipboard with this write; a paste while an
    // earlier one still waits to restore takes that restore over, and the clipboard carries
    // the earlier paste's kept contents on as long as it still holds the earlier text.
    const Pasteboard::Write write = m_pasteboard.putString(text);
    ++m_pastesInFlight;
    m_restoreOwner = write;
    // The keys go to the window focused now, or nowhere.
    spawn(MainActor::executor(), paste(text, write, m_keys.focusedTarget(), std::move(notInserted)));
}

Task<void> TextInjector::paste(QString text, Pasteboard::Write write, KeySynthesizer::Target target,
                                NotInserted notInserted)
{
    InFlight inFlight(m_pastesInFlight);
    co_await sleepFor(kKeystrokeDelay, m_clock);
    bool pasted = false;
    // Taking the clipboard over takes a round trip to its owner, done meanwhile off this thread.
    if (!co_await m_pasteboard.written(write)) {
        Log::inject().info("no paste keystroke: the clipboard could not be taken");
    } else if (co_await m_keys.canPaste()) {
        // A terminal whose paste key reads the primary selection finds the text there too.
        if (co_await m_keys.focusPastesPrimarySelection())
            co_await m_pasteboard.putPrimary(write);
        // The restore waits for the target's own read, which may come well after the key: only
        // once the key can go, lest the restore wait for a read that never comes.
        co_await m_pasteboard.pasteKeyFollows(write, target);
        pasted = co_await m_keys.postPasteShortcut(target);
    }
    if (pasted) {
        Log::inject().info("pasted (%ld chars)", characterCount(text));
    } else {
        // What the clipboard held goes back all the same, as after any paste.
        Log::inject().info("not inserted (%ld chars): no paste keystroke", characterCount(text));
        if (notInserted)
            notInserted();
    }
    co_await sleepFor(kRestoreDelay, m_clock);
    if (m_restoreOwner != write)
        co_return;
    co_await m_pasteboard.restore(write);
    if (m_restoreOwner == write)
        m_restoreOwner = 0;
}

} // namespace zelk
