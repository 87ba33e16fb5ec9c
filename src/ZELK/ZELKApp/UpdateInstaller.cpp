/*
 * Keeps the updater's install callback and runs it once no dictation is active and no paste is in
 * flight. willInstallUpdateOnQuit stores the callback and makes the first check; installWhenFree
 * then either runs it or arranges a later call to itself, on the controller's next state change or
 * after a short sleep. Each re-check tests both conditions afresh, because a dictation may have
 * started while a paste was being waited for.
 */
#include "UpdateInstaller.h"

#include "Platform/Log/Log.h"
#include "Runtime/MainActor.h"
#include "Runtime/Sleep.h"
#include "Runtime/TaskHandle.h"
#include "ZELK/Core/DictationController.h"
#include "ZELK/Core/TextInjector.h"

#include <QPointer>

#include <chrono>

namespace zelk {

namespace {

constexpr Duration kPasteRetry = std::chrono::milliseconds(100);

} // namespace

UpdateInstaller::UpdateInstaller(DictationController& controller, TextInjector* injector, QObject* parent)
    : QObject(parent)
    , m_controller(controller)
    , m_injector(injector)
{
}

TextInjector& UpdateInstaller::injector() const
{
    return m_injector ? *m_injector : TextInjector::shared();
}

bool UpdateInstaller::willInstallUpdateOnQuit(Updater&, const UpdateItem& item, std::function<void()> install)
{
    Log::app().info("update %{public}s downloaded - installing now", item.displayVersionString);
    m_install = std::move(install);
    installWhenFree();
    return true;
}

void UpdateInstaller::installWhenFree()
{
    // A second update that arrives during a wait can leave two re-checks pending; the one that
    // comes after the install stops here.
    if (!m_install)
        return;
    const QPointer<UpdateInstaller> self(this);
    if (m_controller.state().isActive()) {
        // One change, one re-check; the re-check arms the next wait while the state stays active.
        connect(
            &m_controller, &DictationController::stateChanged, this,
            [self] {
                spawn(MainActor::executor(), [self]() -> Task<void> {
                    if (self)
                        self->installWhenFree();
                    co_return;
                });
            },
            Qt::SingleShotConnection);
        return;
    }
    if (injector().pastesInFlight() >= 1) {
        spawn(MainActor::executor(), [self]() -> Task<void> {
            co_await sleepFor(kPasteRetry);
            if (self)
                self->installWhenFree();
        });
        return;
    }
    // Emptied before the call, so that a re-check still pending cannot run the same install twice.
    const std::function<void()> install = std::exchange(m_install, nullptr);
    install();
}

} // namespace zelk
