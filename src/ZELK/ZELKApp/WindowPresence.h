#pragma once

namespace zelk {

// A snapshot of one application window, taken when some window is about to close.
struct WindowPresence {
    // The window's level; kNormalLevel for ordinary windows, higher for floating panels.
    int level = 0;
    // Whether the window is visible on screen.
    bool isOnScreen = false;
    // Whether this is the window that is about to close.
    bool isClosing = false;

    static constexpr int kNormalLevel = 0;
};

} // namespace zelk
