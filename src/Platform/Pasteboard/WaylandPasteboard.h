#pragma once

#include "Pasteboard.h"

#include "Runtime/Promise.h"

#include <QByteArray>

#include <map>
#include <memory>

namespace zelk {

// The Wayland clipboard through the data-control protocol, on a connection and a thread of its
// own.
//
// Putting our text on it first asks the clipboard's owner for every type it offers, each into a
// pipe of its own, and only then takes the clipboard: the owner is asked before it learns that
// it lost the clipboard, however long making the data takes, while our text is on the
// clipboard within a round trip. Readers of our text, and of the clipboard put back, get it
// through nonblocking writes, so a reader that never reads holds up nobody. When this object
// goes (the application quits), the compositor empties a clipboard we served.
//
// Wayland names no windows and tells no owner who reads: once the paste key is said to follow,
// the first read of the text that gets all of it counts as the target's read.
class WaylandPasteboard final : public Pasteboard {
public:
    // Connects to `displayName` (a socket name or path), or $WAYLAND_DISPLAY when empty;
    // without a compositor that offers data-control every write fails.
    explicit WaylandPasteboard(QByteArray displayName = {});
    ~WaylandPasteboard() override;

    // Whether the compositor at `displayName` offers data-control; asks it on a short
    // connection, waiting a few seconds at most.
    static bool offered(const QByteArray& displayName = {});

    Write putString(const QString& text) override;
    Task<bool> written(Write write) override;
    // Through data-control's primary selection; false where the compositor lacks it.
    Task<bool> putPrimary(Write write) override;
    // `window` is not used: no window ids exist here.
    Task<void> pasteKeyFollows(Write write, quint64 window) override;
    Task<void> restore(Write write) override;

    class Worker;

private:
    std::shared_ptr<Worker> m_worker;
    Write m_next = 1;
    std::map<Write, Promise<bool>> m_written;
};

} // namespace zelk
