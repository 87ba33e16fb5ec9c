/*
 * Gives callers one process-wide player: the installed one, or else a PulseAudio player built on
 * the first call that needs it.
 */
#include "SystemSound.h"

#include "Platform/Audio/PulseAudioHardware.h"
#include "PulseSystemSound.h"

#include <atomic>

namespace zelk {

namespace {
std::atomic<SystemSound*> g_installed{nullptr};
}

SystemSound& SystemSound::shared()
{
    if (SystemSound* installed = g_installed.load(std::memory_order_acquire))
        return *installed;
    static PulseSystemSound sound(PulseAudioHardware::sharedConnection());
    return sound;
}

void SystemSound::setShared(SystemSound* sound)
{
    // The pointer is not owned, so `sound` must outlive its use; null brings the default back.
    // Release pairs with the acquire in shared(), so another thread sees a fully built object.
    g_installed.store(sound, std::memory_order_release);
}

} // namespace zelk
