#pragma once

#include "AppServices.h"

#include <QMetaObject>

#include <memory>

class QWidget;

namespace zelk {

class DictationController;
class HUDPanel;
class UpdateInstaller;
class Updater;

// The application's own collaborators behind AppServices: the one dictation controller, the
// updater and its installer (made at once), the capsule (made at launch), the login item,
// the permissions, the history and the dock. Main actor.
class LiveAppServices final : public AppServices {
public:
    LiveAppServices();
    ~LiveAppServices() override;

    DictationController& controller() { return *m_controller; }
    Updater& updater() { return *m_updater; }
    // Where the history confirmation is shown over; none by default.
    void setDialogParent(QWidget* parent) { m_dialogParent = parent; }

    void setActivationPolicy(ActivationPolicy policy) override;
    void applyFirstLaunchDefault() override;
    void refreshLoginItem() override;
    void configureUpdater() override;
    void recoverDuckedAudio() override;
    void makeHud() override;
    void presentHud() override;
    void dismissHud() override;
    bool activate() override;
    bool hasAccessibility() override;
    bool promptForAccessibility() override;
    Task<void> refreshAppleAvailability() override;
    void prepareSelectedEngine() override;
    DictationState state() const override;
    void observeState(std::function<void()> onChange) override;
    TaskHandle<void> deactivate() override;
    bool confirmDeleteAllHistory() override;
    void clearHistory() override;

private:
    std::unique_ptr<DictationController> m_controller;
    std::unique_ptr<UpdateInstaller> m_updateInstaller;
    std::unique_ptr<Updater> m_updater;
    std::unique_ptr<HUDPanel> m_hud;
    QWidget* m_dialogParent = nullptr;
    QMetaObject::Connection m_followsDictionary;
};

} // namespace zelk
