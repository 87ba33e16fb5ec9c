#include "X11Connection.h"

#include <X11/Xlib.h>

#include <QHash>

#include <memory>
#include <mutex>

namespace zelk {

struct X11Connection::State {
    std::atomic<int> firstError{0};
    std::atomic<bool> lost{false};
};

namespace {

// Xlib's error handlers are process-wide; connections of others keep the handlers that were
// installed before ours.
std::mutex g_mutex;
// Never destroyed: a connection owned by a thread of its own (the clipboard's) may close while
// the process's static objects are being destroyed at exit.
using Registry = QHash<Display*, std::shared_ptr<X11Connection::State>>;
Registry& registry()
{
    static Registry* const connections = std::make_unique<Registry>().release();
    return *connections;
}
XErrorHandler g_previousErrorHandler = nullptr;
XIOErrorHandler g_previousIOErrorHandler = nullptr;

std::shared_ptr<X11Connection::State> stateOf(Display* display)
{
    std::lock_guard lock(g_mutex);
    return registry().value(display);
}

int onError(Display* display, XErrorEvent* event)
{
    if (auto state = stateOf(display)) {
        int none = 0;
        state->firstError.compare_exchange_strong(none, event->error_code);
        return 0;
    }
    return g_previousErrorHandler ? g_previousErrorHandler(display, event) : 0;
}

int onIOError(Display* display)
{
    if (auto state = stateOf(display)) {
        // Xlib goes on to the connection's exit handler, which returns.
        state->lost = true;
        return 0;
    }
    return g_previousIOErrorHandler ? g_previousIOErrorHandler(display) : 0;
}

void keepRunning(Display*, void*) {}

void installHandlers()
{
    static std::once_flag once;
    std::call_once(once, [] {
        g_previousErrorHandler = XSetErrorHandler(onError);
        g_previousIOErrorHandler = XSetIOErrorHandler(onIOError);
    });
}

} // namespace

X11Connection::X11Connection(const QByteArray& displayName)
    : m_state(std::make_shared<State>())
{
    installHandlers();
    m_display = XOpenDisplay(displayName.isEmpty() ? nullptr : displayName.constData());
    if (!m_display)
        return;
    {
        std::lock_guard lock(g_mutex);
        registry().insert(m_display, m_state);
    }
    XSetIOErrorExitHandler(m_display, keepRunning, nullptr);
}

X11Connection::~X11Connection()
{
    if (!m_display)
        return;
    XCloseDisplay(m_display);
    std::lock_guard lock(g_mutex);
    registry().remove(m_display);
}

bool X11Connection::isLost() const noexcept
{
    return m_state->lost.load();
}

int X11Connection::syncAndTakeError()
{
    if (!m_display || isLost())
        return 0;
    XSync(m_display, False);
    return m_state->firstError.exchange(0);
}

} // namespace zelk
