#pragma once

#include "ThreadedPasteboard.h"

#include <QByteArray>

#include <memory>

namespace zelk {

// The X11 CLIPBOARD selection, on a connection and a thread of its own.
//
// Putting our text on it first asks the clipboard's owner for the list of its formats and then
// for every format at once, and only then takes the selection: the owner answers those requests
// before it learns that it lost the selection, however long making the data takes (a large image
// held by a Qt application takes seconds), while our text is on the clipboard within a round
// trip. Restoring makes this thread the owner of the copied formats, served to whoever asks
// (large ones in increments), until another program takes the clipboard. When this object goes
// (the application quits), what it serves is handed to the session's clipboard manager, if one
// runs; without one, it is gone with us.
class X11Pasteboard final : public ThreadedPasteboard {
public:
    // Opens `displayName`, or $DISPLAY when empty; without a display every write fails.
    explicit X11Pasteboard(QByteArray displayName = {});
    ~X11Pasteboard() override;

    class Worker;

private:
    void postPut(Write write, const QString& text, Promise<bool> written) override;
    void postPrimary(Write write, Promise<bool> done) override;
    void postKeyFollows(Write write, quint64 window, Promise<void> done) override;
    void postRestore(Write write, Promise<void> done) override;

    std::shared_ptr<Worker> m_worker;
};

} // namespace zelk
