#pragma once

#include "Platform/Defaults/Defaults.h"
#include "Runtime/Task.h"
#include "ZELK/Settings/AppleEngineAvailability.h"
#include "ZELK/Settings/NemotronAvailability.h"
#include "ZELK/Settings/PushToTalkKey.h"
#include "ZELK/Settings/SpeechEngineChoice.h"
#include "ZELKStrings/AppLanguage.h"
#include "ZELKStrings/Strings.h"

#include <QList>
#include <QObject>
#include <QString>

#include <optional>

namespace zelk {

// Every user preference, read from the defaults once when made and written back on every
// assignment. Main actor. Each property has its own change signal, emitted only when an
// assignment really changes the value; an assignment of the current value still writes its
// key. Also holds whether the system speech engine can serve here (not stored), refuses an
// engine choice that cannot run, and gives the string table of the interface language.
class Settings final : public QObject {
    Q_OBJECT

public:
    // Reads every preference from `defaults` and installs the interface language's table as
    // the process-wide current one. Writes nothing, except "engine" when a stored choice of
    // the system engine had to give way to Nemotron.
    explicit Settings(Defaults& defaults);

    // The one instance of the application, over the standard defaults; made on first use.
    static Settings& shared();

    PushToTalkKey pushToTalkKey() const noexcept { return m_pushToTalkKey; }
    // Does not re-arm the key tap; the caller reloads the hotkey afterwards.
    void setPushToTalkKey(PushToTalkKey key);

    SpeechEngineChoice engine() const noexcept { return m_storedEngine; }
    // Ignored without a trace unless availableEngines() holds `engine`.
    void setEngine(SpeechEngineChoice engine);
    // apple only while appleAvailability() is supported; nemotron only while
    // nemotronAvailability() is available. Follows both availabilities' change signals.
    QList<SpeechEngineChoice> availableEngines() const;

    const AppleEngineAvailability& appleAvailability() const noexcept { return m_appleAvailability; }
    void setAppleAvailability(const AppleEngineAvailability& availability);

    // Available until told otherwise (the shell tells what the build allows at launch).
    NemotronAvailability nemotronAvailability() const noexcept { return m_nemotronAvailability; }
    // When Nemotron becomes unavailable while it is chosen and the system engine can serve,
    // switches to the system engine (logged).
    void setNemotronAvailability(NemotronAvailability availability);

    AppLanguage language() const noexcept { return m_language; }
    // Also installs the language's table as the current one, changed or not.
    void setLanguage(AppLanguage language);
    // The table of the interface language for the system's current preferred languages;
    // made anew on every read. Follows languageChanged().
    Strings strings() const;

    qint64 modelUnloadMinutes() const noexcept { return m_modelUnloadMinutes; }
    void setModelUnloadMinutes(qint64 minutes);
    bool cleanupEnabled() const noexcept { return m_cleanupEnabled; }
    void setCleanupEnabled(bool enabled);
    bool smartCleanup() const noexcept { return m_smartCleanup; }
    void setSmartCleanup(bool enabled);
    bool hudTwoLines() const noexcept { return m_hudTwoLines; }
    void setHudTwoLines(bool enabled);
    bool soundEnabled() const noexcept { return m_soundEnabled; }
    void setSoundEnabled(bool enabled);
    bool duckOtherAudio() const noexcept { return m_duckOtherAudio; }
    void setDuckOtherAudio(bool enabled);
    bool saveTranscripts() const noexcept { return m_saveTranscripts; }
    void setSaveTranscripts(bool enabled);
    // The chosen microphone; none is the system's default input. None removes the key.
    const std::optional<QString>& selectedInputUID() const noexcept { return m_selectedInputUID; }
    void setSelectedInputUID(std::optional<QString> uid);
    const std::optional<QString>& selectedInputName() const noexcept { return m_selectedInputName; }
    void setSelectedInputName(std::optional<QString> name);

    // Asks whether the system engine can serve the current locale and stores the answer; when
    // it cannot, the system engine is chosen and Nemotron is available, switches to Nemotron
    // (logged). Resumes on the main actor; never throws.
    Task<void> refreshAppleAvailability();

signals:
    void pushToTalkKeyChanged();
    void engineChanged();
    void appleAvailabilityChanged();
    void nemotronAvailabilityChanged();
    void languageChanged();
    void modelUnloadMinutesChanged();
    void cleanupEnabledChanged();
    void smartCleanupChanged();
    void hudTwoLinesChanged();
    void soundEnabledChanged();
    void duckOtherAudioChanged();
    void saveTranscriptsChanged();
    void selectedInputUIDChanged();
    void selectedInputNameChanged();

private:
    void setStoredEngine(SpeechEngineChoice engine);
    void assignBoolean(bool& field, bool value, const QString& key, void (Settings::*changed)());
    void assignText(std::optional<QString>& field, std::optional<QString> value, const QString& key,
                    void (Settings::*changed)());

    PushToTalkKey m_pushToTalkKey = PushToTalkKey::rightOption;
    SpeechEngineChoice m_storedEngine = SpeechEngineChoice::apple;
    AppleEngineAvailability m_appleAvailability = AppleEngineAvailability::noFramework;
    NemotronAvailability m_nemotronAvailability = NemotronAvailability::available;
    AppLanguage m_language = AppLanguage::system;
    qint64 m_modelUnloadMinutes = 15;
    bool m_cleanupEnabled = true;
    bool m_smartCleanup = false;
    bool m_hudTwoLines = true;
    bool m_soundEnabled = true;
    bool m_duckOtherAudio = true;
    bool m_saveTranscripts = true;
    std::optional<QString> m_selectedInputUID;
    std::optional<QString> m_selectedInputName;
    Defaults& m_defaults;
};

} // namespace zelk
