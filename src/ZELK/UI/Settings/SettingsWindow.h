#pragma once

#include "Platform/Audio/AudioHardware.h"
#include "Platform/EventTap/EventTap.h"
#include "Platform/GlobalShortcuts/GlobalShortcuts.h"
#include "ZELK/Settings/PushToTalkKey.h"
#include "ZELKStrings/Strings.h"

#include <QList>
#include <QWidget>

#include <functional>

class QLabel;
class QPushButton;
class QScrollArea;

namespace zelk {

class FormSection;
class GlassSegmentedPicker;
class LaunchAtLogin;
class MicrophonePicker;
class Settings;
class ToggleSwitch;
class WarningLabel;

// The settings window: a fixed 560 × 620 window whose grouped form of ten sections scrolls.
// Every control writes its change at once into the preferences or the login item; the window
// keeps no preference of its own and shows what they hold, following each change. A push-to-
// talk key picked here is stored and then the key tap is re-armed through `reloadHotkey`,
// also when the key picked is the one already stored; a key that could not be armed is
// named under the choice, with the reason and a key that works. On a Wayland session whose
// desktop offers global shortcuts the desktop binds the key instead: the window shows that
// binding and asks the desktop to make or change it, and the X11 keys are not offered (the
// stored one is kept); without such shortcuts the X11 keys stay, said to work in X11
// applications only. The login item's status is read again when the window is shown and
// whenever the application becomes active while it is shown.
// A top-level window of its own; shown while another of the application's windows is active
// (it was opened from there), it is placed over that window, and wholly on the screen.
// Escape and Ctrl+W close it, or first a pop-up open in it.
// Main actor.
class SettingsWindow final : public QWidget {
    Q_OBJECT

public:
    // `settings`, `launch` and `hardware` must outlive the window. `reloadHotkey` stops the key
    // tap and arms it for the stored key, true when it is armed; when not, the window asks a
    // new EventTap why, and which other key could be armed. The desktop's shortcuts are
    // GlobalShortcuts::shared() as it stands at construction.
    SettingsWindow(Settings& settings, LaunchAtLogin& launch, std::function<bool()> reloadHotkey,
                   AudioHardware& hardware = AudioHardware::shared(), QWidget* parent = nullptr);
    ~SettingsWindow() override;

    // The form's parts, for those who drive or inspect it.
    struct Parts {
        QScrollArea* scroll = nullptr;
        QWidget* form = nullptr;
        QList<FormSection*> sections; // top to bottom
        ToggleSwitch* launchAtLogin = nullptr;
        WarningLabel* approval = nullptr;
        QPushButton* openLoginItems = nullptr;
        QLabel* launchFailure = nullptr;
        GlassSegmentedPicker* pushToTalk = nullptr; // the X11 keys
        QLabel* keyOnlyInX11Apps = nullptr;
        // The key the desktop binds on a Wayland session, in place of the X11 keys.
        QLabel* desktopKey = nullptr;
        QPushButton* changeDesktopKey = nullptr;
        QPushButton* bindDesktopKey = nullptr;
        QLabel* desktopKeySettings = nullptr;
        WarningLabel* keyWarning = nullptr;
        ToggleSwitch* hudTwoLines = nullptr;
        MicrophonePicker* microphone = nullptr;
        ToggleSwitch* duckOtherAudio = nullptr;
        GlassSegmentedPicker* engine = nullptr;
        QLabel* modelNote = nullptr;
        WarningLabel* engineWarning = nullptr;
        WarningLabel* nemotronWarning = nullptr; // why this build cannot run Nemotron
        ToggleSwitch* cleanup = nullptr;
        ToggleSwitch* saveTranscripts = nullptr;
        GlassSegmentedPicker* memory = nullptr;
        GlassSegmentedPicker* language = nullptr;
    };
    const Parts& parts() const noexcept { return m_parts; }

    // The minutes offered for unloading the model, 0 meaning never.
    static const QList<qint64>& unloadChoices();

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void build(AudioHardware& hardware);
    FormSection* addSection();
    ToggleSwitch* addToggle(FormSection* section, QLabel** label);
    QLabel* addNote(FormSection* section);
    void sync();
    void applyColours();
    // Whether `widget` belongs to this window, pop-ups of its controls included.
    bool holds(const QWidget& widget) const;
    // Finds out why `key` cannot be armed, and which key can.
    void explainUnarmedKey(PushToTalkKey key);

    void syncDesktopKey(const Strings::SettingsPanel& S);

    Settings& m_settings;
    LaunchAtLogin& m_launch;
    GlobalShortcuts& m_shortcuts;
    std::function<bool()> m_reloadHotkey;
    bool m_placed = false;
    // The picked key that could not be armed, why, and the first other key that can be.
    struct UnarmedKey {
        PushToTalkKey key;
        EventTap::Refusal why = EventTap::Refusal::none;
        std::optional<PushToTalkKey> works;
    };
    std::optional<UnarmedKey> m_unarmedKey;
    Parts m_parts;
    // The labels of the toggles and the notes, in the order sync() fills them.
    QList<QLabel*> m_toggleLabels;
    QList<QLabel*> m_notes;
};

} // namespace zelk
