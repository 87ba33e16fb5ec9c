#pragma once

#include <atomic>

namespace zelk {

// Whether the push-to-talk key that the key tap takes is held: for as long as the user holds it,
// the key is this process's, though the tap hands the keyboard itself back at once. Set by the
// tap; the key synthesizer waits for it to end, and does not take a keyboard grab met meanwhile
// for another program's.
inline std::atomic<bool>& ownKeyboardGrabActive()
{
    static std::atomic<bool> active{false};
    return active;
}

} // namespace zelk
