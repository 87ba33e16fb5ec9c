/*
 * Picks the speech engine that the process shares: one installed through setShared() wins,
 * otherwise a Pocketsphinx engine is built on demand.
 */
#include "SpeechFramework.h"

#include "PocketsphinxSpeechFramework.h"

#include <atomic>

namespace zelk {

namespace {

std::atomic<SpeechFramework*> g_installed{nullptr};

} // namespace

SpeechFramework& SpeechFramework::shared()
{
    if (SpeechFramework* installed = g_installed.load(std::memory_order_acquire))
        return *installed;
    // Built on the first call that gets this far, and only once even when threads race here.
    static PocketsphinxSpeechFramework framework(PocketsphinxSpeechFramework::standardModelRoot());
    return framework;
}

Task<void> SpeechFramework::prepare(Locale)
{
    co_return;
}

void SpeechFramework::teach(const Locale&, const QStringList&)
{
}

void SpeechFramework::unloadModels()
{
}

void SpeechFramework::setShared(SpeechFramework* framework)
{
    g_installed.store(framework, std::memory_order_release);
}

} // namespace zelk
