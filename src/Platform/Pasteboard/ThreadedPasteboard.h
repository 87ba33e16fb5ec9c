#pragma once

#include "Pasteboard.h"

#include "Runtime/Promise.h"

#include <chrono>
#include <map>

namespace zelk {

// A clipboard served by a worker thread of its own: each call hands its request to the thread,
// which settles the promise the call awaits. A request the thread drops (it stops) ends as a
// failure.
class ThreadedPasteboard : public Pasteboard {
public:
    // How long a restore waits at most for somebody to read the text it would replace: a target
    // busy making the earlier owner's formats for us reads it only when done with them.
    static constexpr std::chrono::milliseconds kReadWait{3000};

    Write putString(const QString& text) final;
    Task<bool> written(Write write) final;
    Task<bool> putPrimary(Write write) final;
    Task<void> pasteKeyFollows(Write write, quint64 window) final;
    Task<void> restore(Write write) final;

protected:
    virtual void postPut(Write write, const QString& text, Promise<bool> written) = 0;
    virtual void postPrimary(Write write, Promise<bool> done) = 0;
    virtual void postKeyFollows(Write write, quint64 window, Promise<void> done) = 0;
    virtual void postRestore(Write write, Promise<void> done) = 0;

private:
    Write m_next = 1;
    std::map<Write, Promise<bool>> m_written;
};

} // namespace zelk
