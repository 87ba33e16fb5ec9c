#pragma once

#include "Platform/Sound/SystemSound.h"

namespace zelk {

class PulseAudioHardware;

// Plays our own sounds through a short playback stream on the default sink of the shared
// PulseAudio connection. Playing is posted to the audio thread and never waited for.
class PulseSystemSound final : public SystemSound {
public:
    explicit PulseSystemSound(PulseAudioHardware& connection);

    bool play(const QString& name) override;

private:
    PulseAudioHardware& m_connection;
};

} // namespace zelk
