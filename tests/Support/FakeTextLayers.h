#pragma once

#include "Platform/Accessibility/Accessibility.h"
#include "Platform/KeySynthesizer/KeySynthesizer.h"
#include "Platform/Pasteboard/Pasteboard.h"

#include <QStringList>

#include <functional>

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
    bool isEnabled() override { return enabled; }
    void setEnabled(bool on) override { enabled = on; }
};

// A clipboard in memory; the test can also play another program copying.
class FakePasteboard final : public Pasteboard {
public:
    QList<PasteboardItem> contents;
    bool readable = true;

    std::optional<QList<PasteboardItem>> items() override
    {
        if (!readable)
            return std::nullopt;
        return contents;
    }
    void clearContents() override { contents.clear(); }
    void setString(const QString& text) override { contents = {PasteboardItem{{kText, text.toUtf8()}}}; }
    void writeObjects(const QList<PasteboardItem>& items) override { contents += items; }
    std::optional<QString> string() override
    {
        for (const PasteboardItem& item : contents) {
            if (item.contains(kText))
                return QString::fromUtf8(item.value(kText));
        }
        return std::nullopt;
    }

    static inline const QString kText = QStringLiteral("text/plain");
};

// Records each paste shortcut with what the clipboard held at that moment.
class FakeKeySynthesizer final : public KeySynthesizer {
public:
    explicit FakeKeySynthesizer(Pasteboard& pasteboard)
        : m_pasteboard(pasteboard)
    {
    }

    QList<std::optional<QString>> pastedTexts;

    Task<void> postPasteShortcut() override
    {
        pastedTexts << m_pasteboard.string();
        co_return;
    }

private:
    Pasteboard& m_pasteboard;
};

} // namespace zelk::test
