#pragma once

#include "ZELK/Core/AudioInputs.h"

#include <QList>
#include <QString>
#include <QWidget>

#include <optional>

class QComboBox;
class QLabel;

namespace zelk {

class Settings;

// Chooses the microphone for dictation: a pop-up menu with the system default input, one entry
// per input present and, while the chosen input is absent, a divider and that input as not
// connected, under the name stored beside its UID. Only the user's pick writes the choice
// (Settings::selectedInputUID, then selectedInputName); a refresh never does. While shown, it
// follows inputs coming and going and changes of the default input. The wheel changes the
// choice only while the menu has the keyboard focus; otherwise it scrolls what holds the
// picker. Main actor.
class MicrophonePicker final : public QWidget {
    Q_OBJECT

public:
    // `settings` and `hardware` must outlive the picker.
    explicit MicrophonePicker(Settings& settings, AudioHardware& hardware = AudioHardware::shared(),
                              QWidget* parent = nullptr);
    ~MicrophonePicker() override;

    // The pop-up menu. Each entry's data is its choice: a null QVariant for the system default,
    // the device UID otherwise; the divider is an entry of its own.
    QComboBox* menu() const noexcept { return m_menu; }
    // What assistive technology calls the menu (its label, never shown; on screen the form's
    // section names it).
    void setAccessibleLabel(const QString& label);

    // The inputs and the default input as of the last refresh.
    const QList<AudioInput>& inputs() const noexcept { return m_inputs; }
    const std::optional<QString>& systemDefaultUID() const noexcept { return m_systemDefaultUID; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    struct Entry {
        QString title;
        std::optional<QString> tag; // none: the system default
        bool divider = false;

        friend bool operator==(const Entry&, const Entry&) = default;
    };

    void refresh();
    void sync();
    QList<Entry> entries() const;
    std::optional<QString> missing() const;
    void pick(int index);

    Settings& m_settings;
    AudioHardware& m_hardware;
    QComboBox* m_menu;
    QLabel* m_label;
    QList<Entry> m_shown;
    QList<AudioInput> m_inputs;
    std::optional<QString> m_systemDefaultUID;
    AudioDeviceWatcher m_watcher;
};

} // namespace zelk
