#include "LiveAppServices.h"

#include "DeleteHistoryConfirmation.h"
#include "Platform/Updater/Updater.h"
#include "ZELK/Core/DictationController.h"
#include "ZELK/Settings/LaunchAtLogin.h"
#include "ZELK/Core/Permissions.h"
#include "ZELK/History/RunLog.h"
#include "ZELK/Settings/Settings.h"
#include "ZELK/ZELKApp/UpdateInstaller.h"
#include "ZELK/Transcription/AppleSpeechEngine.h"
#include "ZELK/Transcription/DefaultEngineFactory.h"
#include "ZELK/Transcription/ModelDownload.h"
#include "ZELK/Transcription/NemotronModels.h"
#include "ZELK/Transcription/SystemEngineIdleUnload.h"
#include "ZELK/UI/Capsule/HUDBinding.h"
#include "ZELK/UI/Capsule/HUDPanel.h"

namespace zelk {

LiveAppServices::LiveAppServices()
    : m_controller(std::make_unique<DictationController>(nullptr, &engineForCurrentSetting))
    , m_updateInstaller(std::make_unique<UpdateInstaller>(*m_controller))
    , m_updater(Updater::make(*m_updateInstaller))
{
    // Before any view offers the engines: a build that cannot run Nemotron never offers it.
    Settings::shared().setNemotronAvailability(NemotronModels::shared()->availability());
}

LiveAppServices::~LiveAppServices() = default;

void LiveAppServices::setActivationPolicy(ActivationPolicy policy)
{
    Dock::shared().setActivationPolicy(policy);
}

void LiveAppServices::applyFirstLaunchDefault()
{
    LaunchAtLogin::shared().applyFirstLaunchDefault();
}

void LiveAppServices::refreshLoginItem()
{
    LaunchAtLogin::shared().refresh();
}

void LiveAppServices::configureUpdater()
{
    m_updater->setSendsSystemProfile(true);
    m_updater->setAutomaticallyDownloadsUpdates(true);
}

void LiveAppServices::recoverDuckedAudio()
{
    m_controller->recoverDuckedAudio();
}

void LiveAppServices::makeHud()
{
    m_hud = std::make_unique<HUDPanel>(Settings::shared());
    bindHUDView(m_hud->view(), *m_controller);
}

void LiveAppServices::presentHud()
{
    if (m_hud)
        m_hud->present();
}

void LiveAppServices::dismissHud()
{
    if (m_hud)
        m_hud->dismiss();
}

bool LiveAppServices::activate()
{
    return m_controller->activate();
}

bool LiveAppServices::hasAccessibility()
{
    return Permissions::hasAccessibility();
}

bool LiveAppServices::promptForAccessibility()
{
    return Permissions::promptForAccessibility();
}

Task<void> LiveAppServices::refreshAppleAvailability()
{
    return Settings::shared().refreshAppleAvailability();
}

void LiveAppServices::prepareSelectedEngine()
{
    Settings& settings = Settings::shared();
    // Whichever engine runs now, the system recogniser knows the dictionary's words by the time
    // it is used.
    if (!m_followsDictionary)
        m_followsDictionary = AppleSpeechEngine::followDictionary();
    if (settings.engine() != SpeechEngineChoice::nemotron) {
        // The system recogniser loads its model now rather than at the first press, and lets it
        // go again when no dictation comes for the unload minutes.
        spawnDetached([minutes = settings.modelUnloadMinutes()]() -> Task<void> {
            co_await AppleSpeechEngine::prepare();
            SystemEngineIdleUnload::shared().restart(minutes);
        });
        return;
    }
    if (settings.nemotronAvailability() != NemotronAvailability::available)
        return; // nothing to download or load; the views say why
    const std::shared_ptr<NemotronModels>& models = NemotronModels::shared();
    if (!models->isDownloaded())
        ModelDownload::shared().startIfNeeded(); // its success warms the model up
    else
        models->warmUp(settings.modelUnloadMinutes());
}

DictationState LiveAppServices::state() const
{
    return m_controller->state();
}

void LiveAppServices::observeState(std::function<void()> onChange)
{
    QObject::connect(m_controller.get(), &DictationController::stateChanged, m_controller.get(), std::move(onChange));
}

TaskHandle<void> LiveAppServices::deactivate()
{
    return m_controller->deactivate();
}

bool LiveAppServices::confirmDeleteAllHistory()
{
    return DeleteHistoryConfirmation::ask(m_dialogParent);
}

void LiveAppServices::clearHistory()
{
    RunLog::clear();
}

} // namespace zelk
