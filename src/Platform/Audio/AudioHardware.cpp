/*
 * Chooses the audio devices callers get: the installed object if there is one, else the PulseAudio
 * connection. The installed pointer is not owned.
 */
#include "AudioHardware.h"

#include "PulseAudioHardware.h"

#include <atomic>

namespace zelk {

namespace {
std::atomic<AudioHardware*> g_installed{nullptr};
}

AudioHardware& AudioHardware::shared()
{
    if (AudioHardware* installed = g_installed.load(std::memory_order_acquire))
        return *installed;
    return PulseAudioHardware::sharedConnection();
}

void AudioHardware::setShared(AudioHardware* hardware)
{
    g_installed.store(hardware, std::memory_order_release);
}

} // namespace zelk
