/*
 * Loads the preferences into members at construction and passes later assignments through setters
 * that update the member, write the key and then emit the change signal if the value differs.
 * Engine choices take a stricter path: setEngine() accepts only what availableEngines() lists,
 * while setStoredEngine() writes without that test and also serves the automatic switches between
 * engines. The two availabilities live in memory only and decide that list. A language change also
 * renews the shared string table and the shortcut description before observers hear of it.
 */
#include "Settings.h"

#include "Platform/GlobalShortcuts/GlobalShortcuts.h"
#include "Platform/Log/Log.h"
#include "Runtime/MainActor.h"
#include "ZELKStrings/CurrentStrings.h"

namespace zelk {

namespace {

// The preference keys, each named like its text.
namespace Keys {
// These texts name the stored values; once one is changed, a value saved under the earlier text is
// no longer found and the constructor's fallback applies.
const QString pushToTalkKey = QStringLiteral("pushToTalkKey");
const QString cleanupEnabled = QStringLiteral("cleanupEnabled");
const QString soundEnabled = QStringLiteral("soundEnabled");
const QString duckOtherAudio = QStringLiteral("duckOtherAudio");
const QString selectedInputUID = QStringLiteral("selectedInputUID");
const QString selectedInputName = QStringLiteral("selectedInputName");
const QString engine = QStringLiteral("engine");
const QString smartCleanup = QStringLiteral("smartCleanup");
const QString language = QStringLiteral("language");
const QString modelUnloadMinutes = QStringLiteral("modelUnloadMinutes");
const QString hudTwoLines = QStringLiteral("hudTwoLines");
const QString saveTranscripts = QStringLiteral("saveTranscripts");
} // namespace Keys

// The engine's name before it was renamed; it still reads as Nemotron.
const QLatin1String kFormerNemotronName("parakeet");

} // namespace

// Keeps a reference to `defaults`, which must outlive this object. The fallbacks below win over
// the member initialisers in the header, so a new default has to be set here.
Settings::Settings(Defaults& defaults)
    : m_defaults(defaults)
{
    // Missing and unrecognised text end alike: fromRawValue() gives nothing for an empty string or
    // an unknown name, and rightOption is taken.
    m_pushToTalkKey = PushToTalkKey::fromRawValue(m_defaults.string(Keys::pushToTalkKey).value_or(QString()))
                          .value_or(PushToTalkKey::rightOption);

    const QString engineText = m_defaults.string(Keys::engine).value_or(QString());
    const SpeechEngineChoice choice = engineText == kFormerNemotronName
        ? SpeechEngineChoice(SpeechEngineChoice::nemotron)
        : SpeechEngineChoice::fromRawValue(engineText).value_or(SpeechEngineChoice::apple);

    // Only the presence of the framework is asked here; whether it serves the locale needs an
    // awaited answer, which refreshAppleAvailability() brings later.
    m_appleAvailability = AppleEngineAvailability::frameworkAvailable() ? AppleEngineAvailability::supported
                                                                  : AppleEngineAvailability::noFramework;
    // With no stored engine and no framework, choice is apple, switchedAway is true, the member
    // becomes Nemotron and "nemotron" is written at the end. A stored "nemotron" or "parakeet"
    // leaves switchedAway false, and nothing is written.
    const bool switchedAway =
        choice == SpeechEngineChoice::apple && m_appleAvailability != AppleEngineAvailability::supported;
    m_storedEngine = switchedAway ? SpeechEngineChoice(SpeechEngineChoice::nemotron) : choice;

    m_cleanupEnabled = m_defaults.boolean(Keys::cleanupEnabled).value_or(true);
    m_smartCleanup = m_defaults.boolean(Keys::smartCleanup).value_or(false);
    m_soundEnabled = m_defaults.boolean(Keys::soundEnabled).value_or(true);
    m_duckOtherAudio = m_defaults.boolean(Keys::duckOtherAudio).value_or(true);
    m_selectedInputUID = m_defaults.string(Keys::selectedInputUID);
    m_selectedInputName = m_defaults.string(Keys::selectedInputName);
    m_hudTwoLines = m_defaults.boolean(Keys::hudTwoLines).value_or(true);
    m_saveTranscripts = m_defaults.boolean(Keys::saveTranscripts).value_or(true);
    m_modelUnloadMinutes = m_defaults.integer(Keys::modelUnloadMinutes).value_or(15);
    m_language =
        AppLanguage::fromRawValue(m_defaults.string(Keys::language).value_or(QString())).value_or(AppLanguage::system);

    // strings() reads m_language, so this has to follow its assignment.
    CurrentStrings::set(strings());
    GlobalShortcuts::setDescription(strings().menu.pushToTalkShortcut);

    // "parakeet" is left as it is: it reads as Nemotron until the engine is next assigned.
    if (switchedAway)
        m_defaults.set(Keys::engine, SpeechEngineChoice(SpeechEngineChoice::nemotron).rawValue());
}

Settings& Settings::shared()
{
    static Settings instance(Defaults::standard());
    return instance;
}

void Settings::setPushToTalkKey(PushToTalkKey key)
{
    // Compared before the member is overwritten. The signal comes last, so a slot that reads the
    // getter finds the new value.
    const bool changed = key != m_pushToTalkKey;
    m_pushToTalkKey = key;
    m_defaults.set(Keys::pushToTalkKey, key.rawValue());
    if (changed)
        emit pushToTalkKeyChanged();
}

void Settings::setEngine(SpeechEngineChoice engine)
{
    if (availableEngines().contains(engine))
        setStoredEngine(engine);
}

// Does not consult availableEngines(); its callers check beforehand that the engine can serve.
void Settings::setStoredEngine(SpeechEngineChoice engine)
{
    const bool changed = engine != m_storedEngine;
    m_storedEngine = engine;
    m_defaults.set(Keys::engine, engine.rawValue());
    if (changed)
        emit engineChanged();
}

// Empty when neither engine can serve, and then setEngine() accepts nothing.
QList<SpeechEngineChoice> Settings::availableEngines() const
{
    QList<SpeechEngineChoice> engines;
    for (SpeechEngineChoice choice : SpeechEngineChoice::allCases()) {
        const bool available = choice == SpeechEngineChoice::apple
            ? m_appleAvailability == AppleEngineAvailability::supported
            : m_nemotronAvailability == NemotronAvailability::available;
        if (available)
            engines.append(choice);
    }
    return engines;
}

void Settings::setNemotronAvailability(NemotronAvailability availability)
{
    // A repeated value ends here, so it does not try the switch below again.
    if (availability == m_nemotronAvailability)
        return;
    m_nemotronAvailability = availability;
    // Emitted before the switch, so a directly connected slot still reads Nemotron from engine();
    // engineChanged() follows. If the system engine cannot serve either, the choice stays as it
    // is.
    emit nemotronAvailabilityChanged();
    if (availability != NemotronAvailability::available && m_storedEngine == SpeechEngineChoice::nemotron
        && m_appleAvailability == AppleEngineAvailability::supported) {
        Log::app().info("Nemotron cannot run in this build, switching to the system engine");
        setStoredEngine(SpeechEngineChoice::apple);
    }
}

// Records and announces the answer without touching the chosen engine; the switch to Nemotron is
// made in refreshAppleAvailability().
void Settings::setAppleAvailability(const AppleEngineAvailability& availability)
{
    const bool changed = availability != m_appleAvailability;
    m_appleAvailability = availability;
    if (changed)
        emit appleAvailabilityChanged();
}

void Settings::setLanguage(AppLanguage language)
{
    const bool changed = language != m_language;
    m_language = language;
    m_defaults.set(Keys::language, language.rawValue());
    // Code off the main actor reads its texts from the current table; it follows at once, and
    // observers told of the change already find the new table there.
    CurrentStrings::set(strings());
    // The description comes from the same table; without this call it would stay in the former
    // language.
    GlobalShortcuts::setDescription(strings().menu.pushToTalkShortcut);
    if (changed)
        emit languageChanged();
}

Strings Settings::strings() const
{
    return Strings::table(m_language.resolved());
}

void Settings::setModelUnloadMinutes(qint64 minutes)
{
    const bool changed = minutes != m_modelUnloadMinutes;
    m_modelUnloadMinutes = minutes;
    m_defaults.set(Keys::modelUnloadMinutes, minutes);
    if (changed)
        emit modelUnloadMinutesChanged();
}

// `field` refers to the member itself, so member, key and signal must be passed as a matching set.
void Settings::assignBoolean(bool& field, bool value, const QString& key, void (Settings::*changed)())
{
    const bool differs = value != field;
    field = value;
    m_defaults.set(key, value);
    if (differs)
        emit(this->*changed)();
}

void Settings::assignText(std::optional<QString>& field, std::optional<QString> value, const QString& key,
                          void (Settings::*changed)())
{
    // Has to come before the move, after which `value` can no longer be compared. None and an
    // empty string differ: the first removes the key, the second is stored as text.
    const bool differs = value != field;
    field = std::move(value);
    if (field)
        m_defaults.set(key, *field);
    else
        m_defaults.remove(key);
    if (differs)
        emit(this->*changed)();
}

void Settings::setCleanupEnabled(bool enabled)
{
    assignBoolean(m_cleanupEnabled, enabled, Keys::cleanupEnabled, &Settings::cleanupEnabledChanged);
}

void Settings::setSmartCleanup(bool enabled)
{
    assignBoolean(m_smartCleanup, enabled, Keys::smartCleanup, &Settings::smartCleanupChanged);
}

void Settings::setHudTwoLines(bool enabled)
{
    assignBoolean(m_hudTwoLines, enabled, Keys::hudTwoLines, &Settings::hudTwoLinesChanged);
}

void Settings::setSoundEnabled(bool enabled)
{
    assignBoolean(m_soundEnabled, enabled, Keys::soundEnabled, &Settings::soundEnabledChanged);
}

void Settings::setDuckOtherAudio(bool enabled)
{
    assignBoolean(m_duckOtherAudio, enabled, Keys::duckOtherAudio, &Settings::duckOtherAudioChanged);
}

void Settings::setSaveTranscripts(bool enabled)
{
    assignBoolean(m_saveTranscripts, enabled, Keys::saveTranscripts, &Settings::saveTranscriptsChanged);
}

void Settings::setSelectedInputUID(std::optional<QString> uid)
{
    assignText(m_selectedInputUID, std::move(uid), Keys::selectedInputUID, &Settings::selectedInputUIDChanged);
}

void Settings::setSelectedInputName(std::optional<QString> name)
{
    assignText(m_selectedInputName, std::move(name), Keys::selectedInputName, &Settings::selectedInputNameChanged);
}

Task<void> Settings::refreshAppleAvailability()
{
    // The members and their signals belong to the main actor, so the hop comes before they are
    // touched.
    co_await hop(MainActor::executor());
    const AppleEngineAvailability availability = co_await AppleEngineAvailability::forLocale(Locale::current());
    setAppleAvailability(availability);
    if (m_appleAvailability == AppleEngineAvailability::supported)
        co_return;
    // Only a stored choice of the system engine is switched; the user may have picked
    // Nemotron while the question was out.
    if (m_storedEngine == SpeechEngineChoice::apple && m_nemotronAvailability == NemotronAvailability::available) {
        Log::app().info("Apple engine unusable here, switching to Nemotron");
        setStoredEngine(SpeechEngineChoice::nemotron);
    }
}

} // namespace zelk
