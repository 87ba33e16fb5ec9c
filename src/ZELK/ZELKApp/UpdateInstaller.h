#pragma once

#include "Platform/Updater/Updater.h"

#include <QObject>

#include <functional>

namespace zelk {

class DictationController;
class TextInjector;

// The updater's delegate: a downloaded update is installed at once instead of at quit, but
// never while a dictation is active and never while a paste is still restoring the
// clipboard. Main actor.
class UpdateInstaller final : public QObject, public UpdaterDelegate {
    Q_OBJECT

public:
    // Over the one controller; `injector` defaults to TextInjector::shared().
    explicit UpdateInstaller(DictationController& controller, TextInjector* injector = nullptr,
                             QObject* parent = nullptr);

    // Keeps `install` (dropping one kept earlier, unrun) and runs it as soon as the
    // application is free: before returning when it is free already. Always true.
    bool willInstallUpdateOnQuit(Updater& updater, const UpdateItem& item, std::function<void()> install) override;

private:
    void installWhenFree();
    TextInjector& injector() const;

    DictationController& m_controller;
    std::function<void()> m_install;
    TextInjector* m_injector;
};

} // namespace zelk
