#pragma once

namespace zelk {

// What kind of graphical session ZELK runs in. Read from the environment at each call.
enum class SessionKind { x11, wayland };

// Wayland when the session says so (WAYLAND_DISPLAY set, or XDG_SESSION_TYPE=wayland), else X11.
// The one place where the layers' factories learn which desktop protocols to speak.
SessionKind currentSessionKind();

} // namespace zelk
