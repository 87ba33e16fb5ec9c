/*
 * Reports microphone access and, when asked to obtain it, either requests it or opens the sound
 * settings, depending on the current authorization.
 */
#include "Permissions.h"

#include "Platform/Audio/AudioHardware.h"
#include "Runtime/MainActor.h"

namespace zelk {

bool Permissions::hasMicrophone()
{
    return AudioHardware::shared().microphoneAuthorization() == MicrophoneAuthorization::authorized;
}

void Permissions::openMicrophoneSettings()
{
    AudioHardware::shared().openSoundSettings();
}

Task<void> Permissions::requestOrRevealMicrophone()
{
    co_await hop(MainActor::executor());
    AudioHardware& hardware = AudioHardware::shared();
    // A request is made only while the question is open; in any other state, authorized included,
    // the settings open instead.
    if (hardware.microphoneAuthorization() == MicrophoneAuthorization::notDetermined) {
        try {
            co_await hardware.requestMicrophoneAccess();
        } catch (...) {
            // The answer is read later through hasMicrophone(); nothing to report here.
        }
        co_return;
    }
    openMicrophoneSettings();
}

} // namespace zelk
