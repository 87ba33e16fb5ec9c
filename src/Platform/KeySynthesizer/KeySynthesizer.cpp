/*
 * Gives the whole program one keystroke synthesizer: the one installed with setShared(), or else
 * the session's own, through the portal on Wayland and through XTest otherwise.
 */
#include "KeySynthesizer.h"

#include "PortalKeySynthesizer.h"
#include "XTestKeySynthesizer.h"

#include "Platform/Accessibility/Accessibility.h"
#include "Platform/Session/SessionKind.h"

#include <QDBusConnection>

#include <atomic>
#include <memory>

namespace zelk {

namespace {

std::atomic<KeySynthesizer*> g_installed{nullptr};

std::unique_ptr<KeySynthesizer> sessionSynthesizer()
{
    if (currentSessionKind() == SessionKind::wayland)
        return std::make_unique<PortalKeySynthesizer>(QDBusConnection::sessionBus(), Accessibility::shared());
    return std::make_unique<XTestKeySynthesizer>();
}

} // namespace

KeySynthesizer& KeySynthesizer::shared()
{
    if (KeySynthesizer* installed = g_installed.load(std::memory_order_acquire))
        return *installed;
    // Made at the first call that finds none installed, then kept; setShared(nullptr) leads back
    // to this same object.
    static const std::unique_ptr<KeySynthesizer> synthesizer = sessionSynthesizer();
    return *synthesizer;
}

void KeySynthesizer::setShared(KeySynthesizer* synthesizer)
{
    g_installed.store(synthesizer, std::memory_order_release);
}

} // namespace zelk
