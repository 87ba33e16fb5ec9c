#pragma once

#include "Platform/Dock/Dock.h"
#include "Runtime/Task.h"
#include "Runtime/TaskHandle.h"
#include "ZELK/Core/DictationState.h"

#include <functional>

namespace zelk {

// What the application delegate drives at start-up and shutdown: the dictation controller,
// the capsule, the login item, the permissions and the speech engine's preparation. One
// implementation wires the real objects; tests give fakes that record each call. Main actor.
class AppServices {
public:
    virtual ~AppServices() = default;

    virtual void setActivationPolicy(ActivationPolicy policy) = 0;
    // Registers the login item on the very first launch; must run before anything creates
    // the data folder.
    virtual void applyFirstLaunchDefault() = 0;
    // Reads the login item's status again.
    virtual void refreshLoginItem() = 0;
    // Has the updater send the system profile and download updates by itself.
    virtual void configureUpdater() = 0;
    // Gives back an output level that an earlier run left silenced.
    virtual void recoverDuckedAudio() = 0;
    // Makes the capsule, hidden; the calls below do nothing before it.
    virtual void makeHud() = 0;
    virtual void presentHud() = 0;
    virtual void dismissHud() = 0;
    // Arms the push-to-talk key; false when the key tap cannot be made.
    virtual bool activate() = 0;
    virtual bool hasAccessibility() = 0;
    virtual bool promptForAccessibility() = 0;
    // Replaces the system engine's availability for the current locale; never fails.
    virtual Task<void> refreshAppleAvailability() = 0;
    // Loads the selected engine's model in the background, or starts its download.
    virtual void prepareSelectedEngine() = 0;
    virtual DictationState state() const = 0;
    // Calls `onChange` on the main actor after every change of state(), for the whole run.
    virtual void observeState(std::function<void()> onChange) = 0;
    // Stops the key tap and cancels a dictation; ends once silenced output is given back.
    virtual TaskHandle<void> deactivate() = 0;
    // Asks the user to confirm deleting the whole history; true when confirmed.
    virtual bool confirmDeleteAllHistory() = 0;
    virtual void clearHistory() = 0;
};

} // namespace zelk
