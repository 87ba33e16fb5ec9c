#pragma once

#include <atomic>

namespace zelk {

// Whether a keyboard grab of this process is active: the key tap's, for as long as the user
// holds the push-to-talk key. Set by the tap; the key synthesizer waits for it to end instead of
// taking it for another program's grab.
inline std::atomic<bool>& ownKeyboardGrabActive()
{
    static std::atomic<bool> active{false};
    return active;
}

} // namespace zelk
