#pragma once

namespace zelk {

// Whether windows on this display can be see-through: a compositing manager blends a
// translucent window with what lies behind it. Without one, a window shows only the shape it
// is cut to. Main thread.
class Compositor {
public:
    virtual ~Compositor() = default;

    // Asked anew on each call: a compositor may start or stop while the application runs.
    virtual bool isActive() const = 0;

    // This display's compositor, unless a test installed another with setShared().
    static Compositor& shared();
    static void setShared(Compositor* compositor);
};

} // namespace zelk
