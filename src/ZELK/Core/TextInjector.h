#pragma once

#include "Platform/Accessibility/Accessibility.h"
#include "Platform/KeySynthesizer/KeySynthesizer.h"
#include "Platform/Pasteboard/Pasteboard.h"
#include "Runtime/Clock.h"
#include "Runtime/Task.h"

#include <QString>

#include <functional>
#include <optional>

namespace zelk {

// Puts finished text into the focused application: through accessibility when the element's
// selection visibly moves, otherwise by a paste through the clipboard, whose earlier contents
// come back afterwards. Main actor only.
class TextInjector {
public:
    // The result of the accessibility attempt.
    struct AXOutcome {
        bool inserted = false;
        QString reason; // why it was not confirmed, when not inserted
    };

    TextInjector(Accessibility& accessibility, Pasteboard& pasteboard, KeySynthesizer& keys,
                 Clock& clock = Clock::current());

    // The application's injector over the session's layers; made on first use.
    static TextInjector& shared();

    // Called on the main actor when a paste went without its keystroke (another program held
    // the keyboard, the focus moved on, the clipboard could not be taken, the desktop lent no
    // keyboard): the text was not inserted.
    using NotInserted = std::function<void()>;

    // Inserts `text` (nothing at all for an empty text). Returns once accessibility took it,
    // or once the text is handed to the clipboard and the paste has been started: the keystroke
    // follows 40 ms later (once the text is on the clipboard), and the clipboard's earlier
    // contents return 500 ms after that (once all of them have been read). `notInserted` hears
    // of a paste that could not be made.
    void insert(const QString& text, NotInserted notInserted = {});

    // The pastes whose clipboard restore has not finished yet.
    int pastesInFlight() const noexcept { return m_pastesInFlight; }

private:
    AXOutcome insertViaAccessibility(const QString& text);
    std::optional<TextRange> selectedRange(AccessibleElement& element);
    void insertViaPasteboard(const QString& text, NotInserted notInserted);
    Task<void> paste(QString text, Pasteboard::Write write, KeySynthesizer::Target target, NotInserted notInserted);

    Accessibility& m_accessibility;
    Pasteboard& m_pasteboard;
    KeySynthesizer& m_keys;
    Clock& m_clock;
    int m_pastesInFlight = 0;
    // Only the newest paste restores the clipboard.
    Pasteboard::Write m_restoreOwner = 0;
};

} // namespace zelk
