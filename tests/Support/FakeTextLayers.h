#pragma once

#include "Platform/Accessibility/Accessibility.h"
#include "Platform/KeySynthesizer/KeySynthesizer.h"
#include "Platform/Pasteboard/Pasteboard.h"

#include <QByteArray>
#include <QHash>
#include <QStringList>

#include <functional>
#include <map>
#include <optional>

namespace zelk::test {

// A focused text field that the test scripts: what it reports, and how a write moves its
// selection.
class FakeAccessibility final : public Accessibility {
public:
    bool hasFocusedElement = true;
    bool settable = true;
    std::optional<TextRange> rangeBefore = TextRange{0, 0};
    // The range read after a write; none makes it unreadable.
    std::optional<TextRange> rangeAfter = TextRange{5, 0};
    qint32 writeResult = AccessibilityError::success;
    bool enabled = true;
    // Without the service, or with a desktop that keeps accessibility off, switching it on
    // changes nothing.
    bool serviceRunning = true;
    bool refusesEnabling = false;
    bool terminalFocused = false;

    QStringList writes;

    std::shared_ptr<AccessibleElement> focusedElement() override
    {
        return hasFocusedElement ? std::make_shared<AccessibleElement>() : nullptr;
    }
    bool isSelectedTextSettable(AccessibleElement&) override { return settable; }
    std::optional<TextRange> selectedTextRange(AccessibleElement&) override
    {
        return writes.isEmpty() ? rangeBefore : rangeAfter;
    }
    qint32 setSelectedText(AccessibleElement&, const QString& text) override
    {
        writes << text;
        return writeResult;
    }
    bool focusIsInTerminal() override { return terminalFocused; }
    bool isEnabled() override { return serviceRunning && enabled; }
    void setEnabled(bool on) override
    {
        if (serviceRunning && !refusesEnabling)
            enabled = on;
    }
    bool hasService() override { return serviceRunning; }
};

// One item on the clipboard: its data by format.
using PasteboardItem = QHash<QString, QByteArray>;

// A clipboard in memory that keeps what each write replaced as the X11 one does; the test can
// also play another program copying.
class FakePasteboard final : public Pasteboard {
public:
    QList<PasteboardItem> contents;
    bool readable = true;
    bool writable = true;
    // The primary selection's text, while one of our writes put it there.
    std::optional<QString> primary;

    Write putString(const QString& text) override
    {
        const Write write = m_next++;
        Kept kept = readable ? Kept(contents) : std::nullopt;
        // Our previous text still there (or there again): what it replaced is kept instead.
        if (const auto last = m_writes.find(write - 1); last != m_writes.end() && string() == last->second.text)
            kept = last->second.kept;
        m_writes[write] = {text, kept};
        if (writable)
            contents = {PasteboardItem{{kText, text.toUtf8()}}};
        return write;
    }
    Task<bool> written(Write) override { co_return writable; }
    Task<bool> putPrimary(Write write) override
    {
        primary = m_writes.at(write).text;
        co_return true;
    }
    // The writes whose paste key was said to follow, in order: a restore of one of them would
    // wait for the key's target to read the text.
    QList<Write> keyed;

    // Nothing here reads the clipboard but the test.
    Task<void> pasteKeyFollows(Write write, quint64) override
    {
        keyed << write;
        co_return;
    }
    Task<void> restore(Write write) override
    {
        const Record& record = m_writes.at(write);
        if (primary == record.text)
            primary.reset();
        if (string() == record.text && record.kept && !record.kept->isEmpty())
            contents = *record.kept;
        co_return;
    }

    std::optional<QString> string() const
    {
        for (const PasteboardItem& item : contents) {
            if (item.contains(kText))
                return QString::fromUtf8(item.value(kText));
        }
        return std::nullopt;
    }

    static inline const QString kText = QStringLiteral("text/plain");

private:
    using Kept = std::optional<QList<PasteboardItem>>;
    struct Record {
        QString text;
        Kept kept;
    };
    Write m_next = 1;
    std::map<Write, Record> m_writes;
};

// Records each paste shortcut with what the clipboard held at that moment.
class FakeKeySynthesizer final : public KeySynthesizer {
public:
    explicit FakeKeySynthesizer(FakePasteboard& pasteboard)
        : m_pasteboard(pasteboard)
    {
    }

    QList<std::optional<QString>> pastedTexts;
    // What the primary selection held at each paste, when the focus pastes from there.
    bool pastesPrimary = false;
    QList<std::optional<QString>> pastedPrimaries;

    Task<bool> focusPastesPrimarySelection() override { co_return pastesPrimary; }

    // No keystroke can be made (another program holds the keyboard).
    bool refuses = false;
    // The desktop lends no keyboard (the user refused it): known before the key is due.
    bool unavailable = false;

    Task<bool> canPaste() override { co_return !unavailable; }

    Task<bool> postPasteShortcut(Target) override
    {
        if (refuses)
            co_return false;
        pastedTexts << m_pasteboard.string();
        if (pastesPrimary)
            pastedPrimaries << m_pasteboard.primary;
        co_return true;
    }

private:
    FakePasteboard& m_pasteboard;
};

} // namespace zelk::test
