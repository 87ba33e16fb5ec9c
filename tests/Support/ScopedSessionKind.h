#pragma once

#include "Platform/Session/SessionKind.h"

#include <QByteArray>
#include <QtGlobal>

#include <optional>
#include <utility>
#include <vector>

namespace zelk::test {

// Makes the environment tell `kind` to currentSessionKind() while it lives, and puts the
// variables it changed back as they were.
class ScopedSessionKind {
public:
    explicit ScopedSessionKind(SessionKind kind)
    {
        for (const char* name : {"WAYLAND_DISPLAY", "XDG_SESSION_TYPE"}) {
            m_saved.emplace_back(name, qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt);
            qunsetenv(name);
        }
        if (kind == SessionKind::wayland)
            qputenv("WAYLAND_DISPLAY", "wayland-test");
    }
    ~ScopedSessionKind()
    {
        for (const auto& [name, value] : m_saved) {
            if (value)
                qputenv(name, *value);
            else
                qunsetenv(name);
        }
    }
    ScopedSessionKind(const ScopedSessionKind&) = delete;
    ScopedSessionKind& operator=(const ScopedSessionKind&) = delete;

private:
    std::vector<std::pair<const char*, std::optional<QByteArray>>> m_saved;
};

} // namespace zelk::test
