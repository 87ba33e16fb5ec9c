#pragma once

#include "Executor.h"

namespace zelk {

// The main actor: where the controller, the preferences, the stores and all user interface
// run. In the application it is the Qt GUI thread's event loop (QtExecutor); tests install a
// ManualExecutor.
class MainActor {
public:
    // The installed executor; aborts with a message when none is installed.
    static Executor& executor();
    static void setExecutor(Executor* executor);
    // Whether the calling code runs on the main actor now.
    static bool isCurrent() noexcept;
};

// Installs `executor` as the main actor for the scope's lifetime (tests, main()).
class ScopedMainActor {
public:
    explicit ScopedMainActor(Executor& executor);
    ~ScopedMainActor();
    ScopedMainActor(const ScopedMainActor&) = delete;
    ScopedMainActor& operator=(const ScopedMainActor&) = delete;

private:
    Executor* m_previous;
};

} // namespace zelk
