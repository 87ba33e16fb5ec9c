#pragma once

#include "Runtime/Task.h"

#include <QString>

namespace zelk {

// The session's general clipboard as the paste uses it: our text put on it in place of what it
// held, and what it held put back afterwards. Called on the main thread, where nothing waits on
// the clipboard's owner: the owner's data is read, and ours served, elsewhere.
class Pasteboard {
public:
    // One text of ours put on the clipboard; numbered from 1 on, never 0.
    using Write = quint64;

    virtual ~Pasteboard() = default;

    // Puts `text` on the clipboard as plain text in place of what it holds, and returns at
    // once. What it held is kept with the write for restore(): every format of it, read in the
    // background; when it is still (or again, by the same text) our previous write, what that
    // write kept is kept instead.
    virtual Write putString(const QString& text) = 0;
    // Ends once the text of `write` is on the clipboard: true, or false when it could not be put
    // there.
    virtual Task<bool> written(Write write) = 0;
    // Puts the text of `write` on the primary selection too, for an application that pastes
    // from there; restore() gives the selection up again (what it held before is not kept).
    // True once it is there.
    virtual Task<bool> putPrimary(Write write) = 0;
    // Says that the paste key for `write` goes to `window` (an X window id; 0 for the window
    // focused now) next. restore() then waits for that window's program to read the text, which
    // it may do well after the key; a read by any other program (a clipboard manager reads every
    // new clipboard) or from before the key does not count. Ends once noted, so call it before
    // sending the key. Wayland names no windows: there the first whole read after this counts.
    virtual Task<void> pasteKeyFollows(Write write, quint64 window) = 0;
    // Puts back what `write` kept, once all of it has been read and the paste key's window has
    // read the text (or a while has passed), provided the clipboard still holds the text of
    // `write` (whatever somebody else put there since stays) and what was kept is not empty (an
    // empty or unreadable earlier clipboard leaves the text). Ends when done.
    virtual Task<void> restore(Write write) = 0;

    // The session's clipboard, unless a test installed another with setGeneral(): the X11
    // clipboard, or on a Wayland session the Wayland one when the compositor offers
    // data-control, else one that no write reaches. Chosen once, at the first call.
    static Pasteboard& general();
    static void setGeneral(Pasteboard* pasteboard);
};

} // namespace zelk
