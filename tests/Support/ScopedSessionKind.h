#pragma once

#include "Platform/Session/SessionKind.h"
#include "ScopedEnvironment.h"

#include <QByteArray>

namespace zelk::test {

// Makes the environment tell `kind` to currentSessionKind() while it lives, and puts the
// variables it changed back as they were.
class ScopedSessionKind {
public:
    explicit ScopedSessionKind(SessionKind kind)
        : m_display("WAYLAND_DISPLAY", kind == SessionKind::wayland ? QByteArray("wayland-test") : QByteArray())
        , m_type("XDG_SESSION_TYPE", QByteArray())
    {
    }

private:
    ScopedEnvironment m_display;
    ScopedEnvironment m_type;
};

} // namespace zelk::test
