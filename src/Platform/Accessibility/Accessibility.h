#pragma once

#include <QString>

#include <memory>
#include <optional>

namespace zelk {

// A selection in an element's text: where it starts and how long it is, in the element's own
// text units; a caret is a selection of length 0.
struct TextRange {
    qint64 location = 0;
    qint64 length = 0;
    friend bool operator==(const TextRange&, const TextRange&) = default;
};

// The error values of accessibility requests (0 is success).
namespace AccessibilityError {
inline constexpr qint32 success = 0;
inline constexpr qint32 failure = -25200;
inline constexpr qint32 cannotComplete = -25204; // the application did not answer in time
inline constexpr qint32 attributeUnsupported = -25205;
} // namespace AccessibilityError

// An element of another application, as the accessibility layer found it.
class AccessibleElement {
public:
    virtual ~AccessibleElement() = default;
};

// The desktop's accessibility interface: the focused element of the session and its text
// selection, and whether the desktop has accessibility switched on. Main thread only. Every
// request to another application is bounded by a short timeout, so a hung application delays
// the caller briefly and then counts as not answering.
class Accessibility {
public:
    virtual ~Accessibility() = default;

    // The element that has the keyboard focus, when it is an element with editable text of
    // another process; none otherwise (also when the focus is in this process, which cannot
    // answer requests it makes to itself).
    virtual std::shared_ptr<AccessibleElement> focusedElement() = 0;
    // Whether the element's selected text can be replaced.
    virtual bool isSelectedTextSettable(AccessibleElement& element) = 0;
    // The element's selection (the first one), else its caret; none when it cannot be read.
    virtual std::optional<TextRange> selectedTextRange(AccessibleElement& element) = 0;
    // Replaces the selection with `text` (the caret's place when nothing is selected); an
    // AccessibilityError value. The selection is the one selectedTextRange() read last on this
    // element, when it was read since the last write.
    virtual qint32 setSelectedText(AccessibleElement& element, const QString& text) = 0;

    // Whether the keyboard focus is in a terminal emulator: the focused element, or one of the
    // elements that hold it within its application, is a terminal. False when it cannot be told.
    virtual bool focusIsInTerminal() = 0;

    // Whether the desktop has accessibility switched on.
    virtual bool isEnabled() = 0;
    // Asks the desktop to switch accessibility on or off; the outcome shows in isEnabled().
    virtual void setEnabled(bool enabled) = 0;
    // Whether the session has the desktop's accessibility service at all (started on demand
    // where the bus can start it); without it accessibility cannot be switched on.
    virtual bool hasService() = 0;

    // The desktop's accessibility, unless a test installed another with setShared().
    static Accessibility& shared();
    static void setShared(Accessibility* accessibility);
};

} // namespace zelk
