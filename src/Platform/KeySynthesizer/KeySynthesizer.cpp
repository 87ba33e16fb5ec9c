#include "KeySynthesizer.h"

#include "XTestKeySynthesizer.h"

#include <atomic>

namespace zelk {

namespace {

std::atomic<KeySynthesizer*> g_installed{nullptr};

} // namespace

KeySynthesizer& KeySynthesizer::shared()
{
    if (KeySynthesizer* installed = g_installed.load(std::memory_order_acquire))
        return *installed;
    static XTestKeySynthesizer synthesizer;
    return synthesizer;
}

void KeySynthesizer::setShared(KeySynthesizer* synthesizer)
{
    g_installed.store(synthesizer, std::memory_order_release);
}

} // namespace zelk
