#pragma once

#include "ThreadedPasteboard.h"

#include <QByteArray>

#include <chrono>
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
// Wayland names no windows and tells no owner who reads: once the paste key is said to follow
// (its window is not used), the first read of the text that gets all of it counts as the
// target's read. The primary selection is data-control's; where the compositor lacks it,
// putPrimary() answers false.
class WaylandPasteboard final : public ThreadedPasteboard {
public:
    // Connects to `displayName` (a socket name or path), or $WAYLAND_DISPLAY when empty;
    // without a compositor that offers data-control every write fails.
    explicit WaylandPasteboard(QByteArray displayName = {}, std::chrono::milliseconds readWait = kReadWait);
    ~WaylandPasteboard() override;

    // Whether the compositor at `displayName` offers data-control; asks it on a short
    // connection, waiting a few seconds at most.
    static bool offered(const QByteArray& displayName = {});

    class Worker;

private:
    void postPut(Write write, const QString& text, Promise<bool> written) override;
    void postPrimary(Write write, Promise<bool> done) override;
    void postKeyFollows(Write write, quint64 window, Promise<void> done) override;
    void postRestore(Write write, Promise<void> done) override;

    std::shared_ptr<Worker> m_worker;
};

} // namespace zelk
