#pragma once

#include <QByteArray>

#include <atomic>
#include <memory>

struct _XDisplay;

namespace zelk {

// One Xlib connection of our own (never Qt's), whose protocol errors are recorded instead of
// ending the process, and whose loss (the server gone, the client killed) marks it lost
// instead of exiting. Used from one thread at a time.
class X11Connection {
public:
    // Opens `displayName`, or $DISPLAY when empty; isOpen() tells whether it worked.
    explicit X11Connection(const QByteArray& displayName = {});
    ~X11Connection();
    X11Connection(const X11Connection&) = delete;
    X11Connection& operator=(const X11Connection&) = delete;

    bool isOpen() const noexcept { return m_display != nullptr; }
    // The display, or null when it could not be opened.
    _XDisplay* display() const noexcept { return m_display; }
    // Whether the connection broke; only closing is left then.
    bool isLost() const noexcept;

    // Runs XSync and gives the first protocol error code since the last call (0 for none).
    int syncAndTakeError();

    // What the process-wide error handlers record for one connection.
    struct State;

private:
    _XDisplay* m_display = nullptr;
    std::shared_ptr<State> m_state;
};

} // namespace zelk
