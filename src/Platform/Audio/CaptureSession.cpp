/*
 * Makes capture sessions through the installed factory, or on the shared PulseAudio connection
 * when that factory is empty.
 */
#include "CaptureSession.h"

#include "PulseAudioHardware.h"
#include "PulseCaptureSession.h"

#include <mutex>

namespace zelk {

namespace {

std::mutex g_mutex;
CaptureSession::Factory& installedFactory()
{
    static CaptureSession::Factory factory;
    return factory;
}

} // namespace

std::unique_ptr<CaptureSession> CaptureSession::make()
{
    // The factory is copied under the lock but called outside it, so it may call setFactory().
    Factory factory;
    {
        std::lock_guard lock(g_mutex);
        factory = installedFactory();
    }
    if (factory)
        return factory();
    return std::make_unique<PulseCaptureSession>(PulseAudioHardware::sharedConnection());
}

void CaptureSession::setFactory(Factory factory)
{
    std::lock_guard lock(g_mutex);
    installedFactory() = std::move(factory);
}

} // namespace zelk
