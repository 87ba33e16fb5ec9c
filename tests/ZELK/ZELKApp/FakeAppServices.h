/*
 * Stands in for everything the application's delegate asks of the system, by writing down each
 * request and returning an answer from a public field. Tests set the answers first, run the
 * delegate and then compare the recorded names, whose order is part of what they check. State
 * changes and the end of the shutdown are set off by the test itself.
 */
#pragma once

#include "Runtime/MainActor.h"
#include "Runtime/Promise.h"
#include "ZELK/History/RunLog.h"
#include "ZELK/ZELKApp/AppServices.h"

#include <QStringList>

namespace zelk::test {

// Records each call by name, in order; the answers are set by the test.
class FakeAppServices final : public AppServices {
public:
    QStringList calls;
    // Whether the data folder existed when the first launch's login item step ran.
    std::optional<bool> dataFolderAtLoginItemStep;
    // By default the launch arms the key at once, while a deletion is refused until a test agrees
    // to it.
    bool activates = true;
    bool accessibility = true;
    bool confirms = false;
    DictationState currentState;
    std::function<void()> stateObserver;
    // The shutdown's task: ends when the test settles it (the output level is back).
    Promise<void> outputGivenBack;

    void setActivationPolicy(ActivationPolicy policy) override
    {
        calls << (policy == ActivationPolicy::accessory ? QStringLiteral("accessory") : QStringLiteral("regular"));
    }
    void applyFirstLaunchDefault() override
    {
        // Looked up during the call, since the folder may be made later in the launch.
        dataFolderAtLoginItemStep = RunLog::directoryExists();
        calls << QStringLiteral("applyFirstLaunchDefault");
    }
    void refreshLoginItem() override { calls << QStringLiteral("refreshLoginItem"); }
    void configureUpdater() override { calls << QStringLiteral("configureUpdater"); }
    void recoverDuckedAudio() override { calls << QStringLiteral("recoverDuckedAudio"); }
    void makeHud() override { calls << QStringLiteral("makeHud"); }
    void presentHud() override { calls << QStringLiteral("present"); }
    void dismissHud() override { calls << QStringLiteral("dismiss"); }
    bool activate() override
    {
        calls << QStringLiteral("activate");
        return activates;
    }
    bool hasAccessibility() override
    {
        calls << QStringLiteral("hasAccessibility");
        return accessibility;
    }
    bool promptForAccessibility() override
    {
        calls << QStringLiteral("promptForAccessibility");
        return accessibility;
    }
    Task<void> refreshAppleAvailability() override
    {
        calls << QStringLiteral("refreshAppleAvailability");
        co_return;
    }
    void prepareSelectedEngine() override { calls << QStringLiteral("prepareSelectedEngine"); }
    // Not recorded, so the expected lists do not depend on how often the state is read.
    DictationState state() const override { return currentState; }
    void observeState(std::function<void()> onChange) override
    {
        calls << QStringLiteral("observeState");
        // One observer is held: a later call replaces the earlier one.
        stateObserver = std::move(onChange);
    }
    TaskHandle<void> deactivate() override
    {
        calls << QStringLiteral("deactivate");
        // The request is recorded before the task starts. The task uses this object, so the fake
        // has to live until the task has ended.
        return spawn(MainActor::executor(), [this]() -> Task<void> { co_await outputGivenBack.value(); });
    }
    bool confirmDeleteAllHistory() override
    {
        calls << QStringLiteral("confirm");
        return confirms;
    }
    void clearHistory() override { calls << QStringLiteral("clearHistory"); }

    // Changes the state as the controller does: the value, then the notification.
    void changeState(const DictationState& state)
    {
        // The value is set first because an observer may read state() while it is being notified.
        // Before observeState was called there is no observer, and only the value changes.
        currentState = state;
        if (stateObserver)
            stateObserver();
    }
};

} // namespace zelk::test
