#include "CaptureSession.h"

#include "PulseAudioHardware.h"
#include "PulseCaptureSession.h"

namespace zelk {

std::unique_ptr<CaptureSession> CaptureSession::make()
{
    return std::make_unique<PulseCaptureSession>(PulseAudioHardware::sharedConnection());
}

} // namespace zelk
