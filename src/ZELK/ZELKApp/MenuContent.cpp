/*
 * Builds the tray menu from the current settings, permissions, download and login-item state, and
 * turns clicks into writes or requests. State flows one way: a handler writes, the owners signal,
 * and a queued sync() throws the items away and reads everything again. Only the model item is
 * changed in place, by updateModelItem(), through a pointer that each rebuild renews. Signals that
 * arrive together share one rebuild through m_syncQueued. The accessibility and update handlers
 * answer with a NoticeWindow when there is something to explain.
 */
#include "MenuContent.h"

#include "NoticeWindow.h"
#include "PushToTalkName.h"
#include "Platform/GlobalShortcuts/GlobalShortcuts.h"
#include "Platform/Updater/Updater.h"
#include "Runtime/MainActor.h"
#include "Runtime/TaskHandle.h"
#include "ZELK/Formatting/FoundationModelFormatter.h"
#include "ZELK/Settings/LaunchAtLogin.h"
#include "ZELK/Core/Permissions.h"
#include "ZELK/Settings/Settings.h"
#include "ZELK/UI/Kit/Look.h"
#include "ZELK/UI/Library/ModelDownloadStatus.h"

#include <QActionGroup>

#include <cmath>

namespace zelk {

MenuContent::MenuContent(Settings& settings, LaunchAtLogin& launch, Updater& updater, ModelDownloadStatus& download,
                         Actions actions, QWidget* parent)
    : QMenu(parent)
    , m_settings(settings)
    , m_launch(launch)
    , m_updater(updater)
    , m_download(download)
    , m_actions(std::move(actions))
{
    const auto resync = [this] { scheduleSync(); };
    // The braced list works only while these signals share one pointer type, so a signal with a
    // different parameter list needs its own connect.
    for (auto signal : {&Settings::pushToTalkKeyChanged, &Settings::engineChanged, &Settings::languageChanged,
                        &Settings::cleanupEnabledChanged, &Settings::smartCleanupChanged,
                        &Settings::soundEnabledChanged, &Settings::duckOtherAudioChanged,
                        &Settings::appleAvailabilityChanged, &Settings::nemotronAvailabilityChanged})
        connect(&m_settings, signal, this, resync);
    connect(&m_launch, &LaunchAtLogin::statusChanged, this, resync);
    GlobalShortcuts& shortcuts = GlobalShortcuts::shared();
    connect(&shortcuts, &GlobalShortcuts::stateChanged, this, resync);
    connect(&shortcuts, &GlobalShortcuts::triggerDescriptionChanged, this, resync);
    // The download reports its progress often: only its item follows, so that an open menu
    // keeps its submenus and the item under the pointer.
    connect(&m_download, &ModelDownloadStatus::changed, this, [this] { updateModelItem(); });
    // Runs sync() directly rather than queued, because a queued rebuild would replace the items
    // after the menu is already on screen. The login item is refreshed first, since sync() reads
    // its state.
    connect(this, &QMenu::aboutToShow, this, [this] {
        m_launch.refresh();
        sync();
    });
    // This already calls addLeadingItems, so that callback gets a menu whose constructor has not
    // returned yet.
    sync();
}

QString MenuContent::modelStatus(const ModelDownloadStatus& download, const Strings& strings)
{
    // Downloading is tested first and wins over an installed model. The percentage is rounded
    // down, so 0.996 reads as 99 and 100 appears only once the fraction reaches 1.
    if (download.isDownloading())
        return strings.menu.downloadingModel(qint64(std::floor(download.fraction() * 100)));
    if (download.isInstalled())
        return strings.menu.modelInstalled;
    return strings.menu.downloadModel;
}

void MenuContent::updateModelItem()
{
    // The pointer is a QPointer and goes null when clear() deletes the action, so a progress
    // signal that finds no item does nothing.
    if (!m_modelItem)
        return;
    m_modelItem->setText(modelStatus(m_download, m_settings.strings()));
    // Enabled only while the text is the offer; progress and installed are plain labels.
    m_modelItem->setEnabled(!m_download.isDownloading() && !m_download.isInstalled());
}

void MenuContent::grantAccessibility()
{
    // Where the desktop lets us, switching accessibility on is the whole grant; its settings
    // page is the way for the user to do it by hand.
    if (Permissions::promptForAccessibility())
        return;
    const std::optional<Permissions::AccessibilityBlock> block = Permissions::accessibilityBlock();
    // The desktop is asking the user for the key (Wayland); its answer arms the key by itself.
    if (block == Permissions::AccessibilityBlock::keyBeingBound)
        return;
    const Strings L = m_settings.strings();
    // The desktop binds its shortcut in its own time (perhaps after asking the user): its
    // accessibility settings would not help with that.
    if (block == Permissions::AccessibilityBlock::keyCannotBeArmed && desktopBindsPushToTalk()) {
        NoticeWindow::open(L.menu.accessibilityShortcutNotBound);
        return;
    }
    Permissions::openAccessibilitySettings();
    if (!block)
        return;
    switch (*block) {
    case Permissions::AccessibilityBlock::keyBeingBound:
        return;
    // Reached only where the settings' key applies, since the desktop-bound case returned above,
    // so the notice can name that key.
    case Permissions::AccessibilityBlock::keyCannotBeArmed:
        NoticeWindow::open(L.menu.accessibilityKeyUnavailable(m_settings.pushToTalkKey().displayName()));
        return;
    case Permissions::AccessibilityBlock::noService:
        NoticeWindow::open(L.menu.accessibilityNoService);
        return;
    case Permissions::AccessibilityBlock::accessibilityOff:
        NoticeWindow::open(L.menu.accessibilityStayedOff);
        return;
    }
}

void MenuContent::checkForUpdates()
{
    // Only an update tool that took over ends it here; otherwise the notice names the package
    // manager, or the system in general when the name is empty.
    const UpdateCheck check = m_updater.checkForUpdates();
    if (check.handedOver)
        return;
    const Strings L = m_settings.strings();
    NoticeWindow::open(check.packageManager.isEmpty() ? L.menu.updatesFromSystem
                                                      : L.menu.updatesFromPackageManager(check.packageManager));
}

void MenuContent::scheduleSync()
{
    // Rebuilding deletes the actions, and a change may arrive inside an action's own handler.
    if (m_syncQueued)
        return;
    m_syncQueued = true;
    // The menu is the context object, so a call still waiting when the menu is destroyed is
    // dropped. Three signals in one handler queue one call: the first sets the flag, the other two
    // return early.
    QMetaObject::invokeMethod(this, [this] { sync(); }, Qt::QueuedConnection);
}

void MenuContent::sync()
{
    // Cleared before anything is read, so a change that arrives during the rebuild queues another
    // one.
    m_syncQueued = false;
    const Strings L = m_settings.strings();
    clear();
    // Every handler syncs again: a refused write emits nothing while Qt has already moved the
    // check mark.
    const auto then = [this](std::function<void()> write) {
        // The returned closure owns its write and holds no reference to sync()'s locals, which are
        // gone by the time of a click.
        return [this, write = std::move(write)] {
            write();
            scheduleSync();
        };
    };

    if (m_actions.addLeadingItems) {
        m_actions.addLeadingItems(*this);
        addSeparator();
    }
    connect(addAction(L.menu.openWindow), &QAction::triggered, this, [this] {
        if (m_actions.openWindow)
            m_actions.openWindow();
    });
    addSeparator();
    // Where the desktop binds the key, the settings' keys do not apply, and until it has bound
    // one there is nothing to hold.
    if (const std::optional<QString> hold = pushToTalkName(m_settings)) {
        addAction(L.menu.holdToDictate(*hold))->setEnabled(false);
        addSeparator();
    }

    if (!desktopBindsPushToTalk()) {
        QMenu* keys = addMenu(L.menu.pushToTalkKey);
        auto* keyGroup = new QActionGroup(keys);
        for (const PushToTalkKey key : PushToTalkKey::allCases()) {
            QAction* action = keys->addAction(key.displayName());
            action->setCheckable(true);
            action->setChecked(key == m_settings.pushToTalkKey());
            keyGroup->addAction(action);
            // Setting the check marks during a rebuild emits toggled but not triggered, so
            // connecting to triggered keeps a rebuild from writing the settings back.
            connect(action, &QAction::triggered, this, then([this, key] {
                        // The key is stored before the hotkey is re-armed, so that the callback
                        // can read the new one.
                        m_settings.setPushToTalkKey(key);
                        if (m_actions.reloadHotkey)
                            m_actions.reloadHotkey();
                    }));
        }
    }

    QMenu* engines = addMenu(L.menu.engine);
    auto* engineGroup = new QActionGroup(engines);
    // Empty when the engine can run here; otherwise the short text becomes the caption and also
    // decides whether the entry is greyed.
    const std::optional<QString> nemotronReason = shortUnavailableReason(m_settings.nemotronAvailability(), L);
    // The whole reason, as the settings window gives it, for whoever rests the pointer there.
    const QString nemotronWhy = unavailableReason(m_settings.nemotronAvailability(), L).value_or(QString());
    engines->setToolTipsVisible(true);
    for (const SpeechEngineChoice engine : SpeechEngineChoice::allCases()) {
        QAction* action = engines->addAction(engine.displayName());
        action->setCheckable(true);
        action->setChecked(engine == m_settings.engine());
        engineGroup->addAction(action);
        connect(action, &QAction::triggered, this, then([this, engine] { m_settings.setEngine(engine); }));
        // An engine this build cannot run is listed, greyed, with the reason under it.
        if (engine == SpeechEngineChoice::nemotron && nemotronReason) {
            action->setEnabled(false);
            action->setToolTip(nemotronWhy);
            QAction* caption = engines->addAction(*nemotronReason);
            caption->setEnabled(false);
            caption->setFont(Look::caption());
            caption->setToolTip(nemotronWhy);
        }
    }

    // Not built with then(), because the write needs the new state. From off, a click flips the
    // mark first and passes true, the setter gets true, and the queued rebuild shows what was
    // really stored.
    const auto addSwitch = [&](const QString& text, bool on, std::function<void(bool)> write) {
        QAction* action = addAction(text);
        action->setCheckable(true);
        action->setChecked(on);
        connect(action, &QAction::triggered, this, [this, write = std::move(write)](bool checked) {
            write(checked);
            scheduleSync();
        });
        return action;
    };

    addSwitch(L.menu.cleanUpText, m_settings.cleanupEnabled(), [this](bool on) { m_settings.setCleanupEnabled(on); });
    // Smart clean-up appears only under clean-up; switching the latter queues the rebuild that
    // adds or removes this block.
    if (m_settings.cleanupEnabled()) {
        QAction* smart = addSwitch(L.menu.smartCleanup, m_settings.smartCleanup(),
                                   [this](bool on) { m_settings.setSmartCleanup(on); });
        // The mark keeps showing the stored choice even when the formatter is unavailable and the
        // item is greyed.
        smart->setEnabled(FoundationModelFormatter::isAvailable());
        if (const std::optional<QString> reason = FoundationModelFormatter::unavailableReason()) {
            QAction* caption = addAction(*reason);
            caption->setEnabled(false);
            caption->setFont(Look::caption());
        }
    }
    addSwitch(L.menu.sound, m_settings.soundEnabled(), [this](bool on) { m_settings.setSoundEnabled(on); });
    addSwitch(L.menu.duckOtherAudio, m_settings.duckOtherAudio(), [this](bool on) { m_settings.setDuckOtherAudio(on); });
    addSwitch(L.menu.launchAtLogin, m_launch.isEnabled(), [this](bool on) { m_launch.setEnabled(on); });
    if (m_launch.needsApproval())
        connect(addAction(L.settings.openLoginItems), &QAction::triggered, this, [this] { m_launch.openSystemSettings(); });
    addSeparator();

    m_modelItem = nullptr;
    if (m_settings.engine() == SpeechEngineChoice::nemotron
        && m_settings.nemotronAvailability() == NemotronAvailability::available) {
        // Created blank because updateModelItem() fills in text and enabled state, the same way as
        // for later progress.
        m_modelItem = addAction(QString());
        connect(m_modelItem, &QAction::triggered, this, then([this] { m_download.start(); }));
        updateModelItem();
    }
    if (!Permissions::hasAccessibility())
        connect(addAction(L.menu.grantAccessibility), &QAction::triggered, this, then([this] { grantAccessibility(); }));
    if (!Permissions::hasMicrophone())
        connect(addAction(L.menu.grantMicrophone), &QAction::triggered, this,
                [] { spawn(MainActor::executor(), [] { return Permissions::requestOrRevealMicrophone(); }); });
    connect(addAction(L.menu.checkForUpdates), &QAction::triggered, this, [this] { checkForUpdates(); });
    QAction* quit = addAction(L.menu.quit);
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    connect(quit, &QAction::triggered, this, [this] {
        if (m_actions.quit)
            m_actions.quit();
    });
}

} // namespace zelk
