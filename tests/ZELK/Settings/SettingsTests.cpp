/*
 * Exercises Settings over a defaults domain held in memory: what it reads at construction, what it
 * writes back, which signals it emits and how the two speech engines give way to each other. A
 * typical test presets stored values, constructs a Settings, calls setters or an availability
 * refresh, then compares the getters with the ordered list of writes and the captured log. Presets
 * have to come before the constructor, because that is where the stored values are read. The
 * installed speech framework decides whether the system engine can serve. The current string table
 * is process-wide, so the fixture puts it back to English before a test runs.
 */
#include "FakeSpeechFramework.h"
#include "LogCapture.h"
#include "Platform/Defaults/InMemoryDefaults.h"
#include "RuntimeFixture.h"
#include "ZELK/Settings/Settings.h"
#include "ZELKStrings/CurrentStrings.h"

#include <gtest/gtest.h>

#include <vector>

namespace zelk {
namespace {

using test::FakeSpeechFramework;

// A domain in memory that lists every write ("key" for a set, "-key" for a removal).
class RecordingDefaults final : public Defaults {
public:
    // Reads are not recorded, so an empty list of writes shows that nothing was stored, not that
    // nothing was looked up.
    std::optional<DefaultsValue> object(const QString& key) const override { return m_store.object(key); }
    void set(const QString& key, const DefaultsValue& value) override
    {
        // Recorded even when the value equals the stored one. The tests rely on this to tell a
        // repeated assignment that writes from one that is skipped.
        writes << key;
        m_store.set(key, value);
    }
    void remove(const QString& key) override
    {
        // Recorded whether or not the key is present, so two removals in a row leave two "-key"
        // entries.
        writes << QLatin1Char('-') + key;
        m_store.remove(key);
    }
    // Stores without recording (the test's own set-up).
    void preset(const QString& key, const DefaultsValue& value) { m_store.set(key, value); }

    // Holds keys in call order without their values; tests read the values back from the store,
    // and clear this list between steps.
    QStringList writes;

private:
    InMemoryDefaults m_store;
};

class SettingsTest : public test::RuntimeTest {
protected:
    FakeSpeechFramework framework;
    // Declared after the framework it refers to, so it is destroyed first and the framework
    // outlives its installation.
    test::ScopedSpeechFramework installed{framework};
    RecordingDefaults defaults;
    test::LogCapture log;

    // The table is global and survives the Settings that installed it. Without this reset a test
    // that ended in Russian would hand its table to the next one.
    void SetUp() override { CurrentStrings::set(Strings::english()); }
};

// Pins the value each property takes when its key is missing. Other tests build on these, for
// example on 15 minutes and rightOption being the values already in force.
TEST_F(SettingsTest, EmptyDefaultsGiveTheDefaultsAndWriteNothing)
{
    Settings settings(defaults);
    EXPECT_EQ(settings.pushToTalkKey(), PushToTalkKey::rightOption);
    EXPECT_EQ(settings.engine(), SpeechEngineChoice::apple);
    EXPECT_EQ(settings.appleAvailability(), AppleEngineAvailability::supported);
    EXPECT_EQ(settings.availableEngines(),
              (QList<SpeechEngineChoice>{SpeechEngineChoice::apple, SpeechEngineChoice::nemotron}));
    EXPECT_EQ(settings.language(), AppLanguage::system);
    EXPECT_EQ(settings.modelUnloadMinutes(), 15);
    EXPECT_TRUE(settings.cleanupEnabled());
    EXPECT_FALSE(settings.smartCleanup());
    EXPECT_TRUE(settings.hudTwoLines());
    EXPECT_TRUE(settings.soundEnabled());
    EXPECT_TRUE(settings.duckOtherAudio());
    EXPECT_TRUE(settings.saveTranscripts());
    EXPECT_FALSE(settings.selectedInputUID().has_value());
    EXPECT_FALSE(settings.selectedInputName().has_value());
    // Falling back to a default must not store it: a domain without keys still has none after
    // construction.
    EXPECT_TRUE(defaults.writes.isEmpty());
}

TEST_F(SettingsTest, WithoutTheFrameworkAStoredSystemEngineGivesWayToNemotron)
{
    // Has to precede the constructor, which looks at the framework itself: the engine is already
    // nemotron below without any refresh.
    framework.setAvailable(false);
    defaults.preset(QStringLiteral("engine"), QStringLiteral("apple"));
    Settings settings(defaults);
    EXPECT_EQ(settings.engine(), SpeechEngineChoice::nemotron);
    EXPECT_EQ(settings.appleAvailability(), AppleEngineAvailability::noFramework);
    // The fallback is stored at once, in a single write, so the next Settings over this domain
    // reads nemotron directly.
    EXPECT_EQ(defaults.writes, QStringList{QStringLiteral("engine")});
    EXPECT_EQ(defaults.string(QStringLiteral("engine")), QStringLiteral("nemotron"));
    EXPECT_EQ(settings.availableEngines(), QList<SpeechEngineChoice>{SpeechEngineChoice::nemotron});

    int changes = 0;
    QObject::connect(&settings, &Settings::engineChanged, [&changes] { ++changes; });
    // Drops the constructor's own write, so that whatever appears from here on comes from
    // setEngine().
    defaults.writes.clear();
    // A refused engine differs from an accepted assignment of an unchanged value: the latter still
    // writes its key, while the refusal leaves no write and no signal.
    settings.setEngine(SpeechEngineChoice::apple);
    EXPECT_EQ(settings.engine(), SpeechEngineChoice::nemotron);
    EXPECT_TRUE(defaults.writes.isEmpty());
    EXPECT_EQ(changes, 0);
    // Neither the fallback in the constructor nor the refusal is logged. The switch made by a
    // refresh is, as SettingsRefreshTest shows.
    EXPECT_TRUE(log.lines().isEmpty());
}

// The stored text "parakeet" reads as nemotron with or without the framework, and a text that
// names no engine, such as "whisper", reads as apple. The reading is a mapping only and does not
// normalise what is stored.
TEST_F(SettingsTest, StoredEngineTexts)
{
    struct Row {
        const char* stored;
        bool frameworkPresent;
        SpeechEngineChoice expected;
    };
    const Row rows[] = {
        {"parakeet", true, SpeechEngineChoice::nemotron},  {"parakeet", false, SpeechEngineChoice::nemotron},
        {"nemotron", true, SpeechEngineChoice::nemotron},  {"apple", true, SpeechEngineChoice::apple},
        {"Apple", true, SpeechEngineChoice::apple},        {"whisper", true, SpeechEngineChoice::apple},
        {"", true, SpeechEngineChoice::apple},
    };
    for (const Row& row : rows) {
        // The framework is shared by all rows, so its presence is set again each time: the second
        // row turns it off and the third needs it back.
        framework.setAvailable(row.frameworkPresent);
        // A new domain per row keeps the text and the writes of one row out of the next.
        RecordingDefaults stored;
        stored.preset(QStringLiteral("engine"), QString::fromLatin1(row.stored));
        Settings settings(stored);
        EXPECT_EQ(settings.engine(), row.expected) << row.stored;
        // The text stays as it was: only a system engine given up is rewritten.
        EXPECT_EQ(stored.string(QStringLiteral("engine")), QString::fromLatin1(row.stored)) << row.stored;
        EXPECT_TRUE(stored.writes.isEmpty()) << row.stored;
    }
}

// Stored objects are not converted between kinds. The text "false" does not turn cleanup off, the
// integer 1 does not turn smart cleanup on, and the text "30" does not become 30 minutes. Each
// preset would give a result other than the default if it were converted, so the expected defaults
// prove that it was ignored.
TEST_F(SettingsTest, StoredObjectsOfTheWrongKindOrTextReadAsDefaults)
{
    // Key names are matched with their letter case: "fn" is accepted in StoredValuesAreRead, "Fn"
    // is not.
    defaults.preset(QStringLiteral("pushToTalkKey"), QStringLiteral("Fn"));
    defaults.preset(QStringLiteral("language"), QStringLiteral("fr"));
    defaults.preset(QStringLiteral("cleanupEnabled"), QStringLiteral("false"));
    defaults.preset(QStringLiteral("smartCleanup"), qint64(1));
    defaults.preset(QStringLiteral("modelUnloadMinutes"), QStringLiteral("30"));
    // A number here reads as no selection rather than as a device called "7".
    defaults.preset(QStringLiteral("selectedInputUID"), qint64(7));
    Settings settings(defaults);
    EXPECT_EQ(settings.pushToTalkKey(), PushToTalkKey::rightOption);
    EXPECT_EQ(settings.language(), AppLanguage::system);
    EXPECT_TRUE(settings.cleanupEnabled());
    EXPECT_FALSE(settings.smartCleanup());
    EXPECT_EQ(settings.modelUnloadMinutes(), 15);
    EXPECT_FALSE(settings.selectedInputUID().has_value());
}

TEST_F(SettingsTest, StoredValuesAreRead)
{
    defaults.preset(QStringLiteral("pushToTalkKey"), QStringLiteral("fn"));
    defaults.preset(QStringLiteral("language"), QStringLiteral("ru"));
    // Zero is a value of its own and must not be confused with a missing key, which would give 15.
    defaults.preset(QStringLiteral("modelUnloadMinutes"), qint64(0));
    defaults.preset(QStringLiteral("hudTwoLines"), false);
    defaults.preset(QStringLiteral("saveTranscripts"), false);
    defaults.preset(QStringLiteral("selectedInputUID"), QStringLiteral("alsa_input.usb"));
    defaults.preset(QStringLiteral("selectedInputName"), QStringLiteral("USB Mic"));
    Settings settings(defaults);
    EXPECT_EQ(settings.pushToTalkKey(), PushToTalkKey::fn);
    EXPECT_EQ(settings.language(), AppLanguage::ru);
    // No setLanguage() was called: constructing Settings with a stored language is enough to
    // install the matching table, both globally and behind strings().
    EXPECT_EQ(CurrentStrings::value().language, AppLanguage::Resolved::ru);
    EXPECT_EQ(settings.strings().language, AppLanguage::Resolved::ru);
    EXPECT_EQ(settings.modelUnloadMinutes(), 0);
    EXPECT_FALSE(settings.hudTwoLines());
    EXPECT_FALSE(settings.saveTranscripts());
    EXPECT_EQ(settings.selectedInputUID(), QStringLiteral("alsa_input.usb"));
    EXPECT_EQ(settings.selectedInputName(), QStringLiteral("USB Mic"));
    EXPECT_TRUE(defaults.writes.isEmpty());
}

// Runs the boolean properties through one rule: assigning the current value writes the key but
// emits nothing, and assigning the opposite value writes again and emits once. Member pointers let
// one loop body serve all of them, so a new boolean property needs just another row.
TEST_F(SettingsTest, EveryAssignmentWritesAndOnlyChangesAreAnnounced)
{
    using Getter = bool (Settings::*)() const;
    using Setter = void (Settings::*)(bool);
    using Signal = void (Settings::*)();
    struct Row {
        const char* key;
        Getter get;
        Setter set;
        Signal changed;
    };
    const Row rows[] = {
        {"cleanupEnabled", &Settings::cleanupEnabled, &Settings::setCleanupEnabled, &Settings::cleanupEnabledChanged},
        {"smartCleanup", &Settings::smartCleanup, &Settings::setSmartCleanup, &Settings::smartCleanupChanged},
        {"hudTwoLines", &Settings::hudTwoLines, &Settings::setHudTwoLines, &Settings::hudTwoLinesChanged},
        {"soundEnabled", &Settings::soundEnabled, &Settings::setSoundEnabled, &Settings::soundEnabledChanged},
        {"duckOtherAudio", &Settings::duckOtherAudio, &Settings::setDuckOtherAudio, &Settings::duckOtherAudioChanged},
        {"saveTranscripts", &Settings::saveTranscripts, &Settings::setSaveTranscripts,
         &Settings::saveTranscriptsChanged},
    };
    // Shared by the rows, which do not disturb each other because each one flips a different
    // property and listens to its own signal.
    Settings settings(defaults);
    for (const Row& row : rows) {
        const QString key = QString::fromLatin1(row.key);
        int heard = 0;
        // Bounds the connection to this iteration. It is declared after heard and so destroyed
        // before it, which disconnects the lambda while the counter still exists.
        QObject context;
        QObject::connect(&settings, row.changed, &context, [&heard] { ++heard; });
        // Read rather than assumed, because the defaults differ: smartCleanup starts false, the
        // others start true.
        const bool current = (settings.*row.get)();
        defaults.writes.clear();

        (settings.*row.set)(current);
        EXPECT_EQ(defaults.writes, QStringList{key}) << row.key;
        // The default is now stored explicitly. For smartCleanup the first assignment stores false
        // in silence and the second stores true with one signal.
        EXPECT_EQ(defaults.boolean(key), current) << row.key;
        EXPECT_EQ(heard, 0) << row.key;

        (settings.*row.set)(!current);
        // The list was not cleared in between, so it holds the write of the unchanged value and
        // that of the changed one.
        EXPECT_EQ(defaults.writes, (QStringList{key, key})) << row.key;
        EXPECT_EQ(defaults.boolean(key), !current) << row.key;
        EXPECT_EQ((settings.*row.get)(), !current) << row.key;
        EXPECT_EQ(heard, 1) << row.key;
    }
}

// Repeats the rule of the boolean properties for the enumerated and numeric ones. Each setter gets
// the value already in force and then a different one, which makes six writes but one signal per
// property.
TEST_F(SettingsTest, KeysMinutesAndEngineFollowTheSameRule)
{
    Settings settings(defaults);
    int keyChanges = 0, minuteChanges = 0, engineChanges = 0;
    QObject::connect(&settings, &Settings::pushToTalkKeyChanged, [&] { ++keyChanges; });
    QObject::connect(&settings, &Settings::modelUnloadMinutesChanged, [&] { ++minuteChanges; });
    QObject::connect(&settings, &Settings::engineChanged, [&] { ++engineChanges; });

    // rightOption, 15 and apple are the defaults in force, so the first call of each pair changes
    // nothing and must stay silent.
    settings.setPushToTalkKey(PushToTalkKey::rightOption);
    settings.setPushToTalkKey(PushToTalkKey::rightCommand);
    settings.setModelUnloadMinutes(15);
    settings.setModelUnloadMinutes(60);
    settings.setEngine(SpeechEngineChoice::apple);
    settings.setEngine(SpeechEngineChoice::nemotron);

    // Compared as a whole list, so the order of the writes counts as well as their number.
    EXPECT_EQ(defaults.writes, (QStringList{QStringLiteral("pushToTalkKey"), QStringLiteral("pushToTalkKey"),
                                            QStringLiteral("modelUnloadMinutes"), QStringLiteral("modelUnloadMinutes"),
                                            QStringLiteral("engine"), QStringLiteral("engine")}));
    EXPECT_EQ(defaults.string(QStringLiteral("pushToTalkKey")), QStringLiteral("rightCommand"));
    EXPECT_EQ(defaults.integer(QStringLiteral("modelUnloadMinutes")), 60);
    EXPECT_EQ(defaults.string(QStringLiteral("engine")), QStringLiteral("nemotron"));
    EXPECT_EQ(keyChanges, 1);
    EXPECT_EQ(minuteChanges, 1);
    EXPECT_EQ(engineChanges, 1);
}

TEST_F(SettingsTest, NoneRemovesTheMicrophoneKeys)
{
    {
        // The scope destroys this Settings before the next one is built, so what the second one
        // knows can only have come from the stored keys.
        Settings settings(defaults);
        int changes = 0;
        QObject::connect(&settings, &Settings::selectedInputUIDChanged, [&] { ++changes; });
        settings.setSelectedInputUID(QStringLiteral("mic-1"));
        settings.setSelectedInputName(QStringLiteral("Desk mic"));
        // The same identifier again: written a second time, but not announced, so the count stays
        // at 1.
        settings.setSelectedInputUID(QStringLiteral("mic-1"));
        EXPECT_EQ(changes, 1);
        settings.setSelectedInputUID(std::nullopt);
        // Clearing an empty selection still removes the key, which gives the second
        // "-selectedInputUID", but emits nothing.
        settings.setSelectedInputUID(std::nullopt);
        EXPECT_EQ(changes, 2);
        EXPECT_EQ(defaults.writes,
                  (QStringList{QStringLiteral("selectedInputUID"), QStringLiteral("selectedInputName"),
                               QStringLiteral("selectedInputUID"), QStringLiteral("-selectedInputUID"),
                               QStringLiteral("-selectedInputUID")}));
    }
    Settings next(defaults);
    EXPECT_FALSE(next.selectedInputUID().has_value());
    // The name has its own key and is not cleared together with the identifier. Code that reads it
    // must not take its presence as a sign that a microphone is selected.
    EXPECT_EQ(next.selectedInputName(), QStringLiteral("Desk mic"));
}

// Assigning a language installs its string table even when the language is unchanged, while the
// signal is kept for real changes.
TEST_F(SettingsTest, LanguageInstallsItsTableOnEveryAssignment)
{
    Settings settings(defaults);
    int changes = 0;
    // Records the table in force at the moment of each signal, which exposes the order of
    // installing and announcing.
    std::vector<AppLanguage::Resolved> seenByObservers;
    QObject::connect(&settings, &Settings::languageChanged, [&] {
        ++changes;
        seenByObservers.push_back(CurrentStrings::value().language);
    });
    settings.setLanguage(AppLanguage::ru);
    EXPECT_EQ(CurrentStrings::value().language, AppLanguage::Resolved::ru);
    EXPECT_EQ(settings.strings().language, AppLanguage::Resolved::ru);

    // Replaces the table behind the back of Settings, which still holds ru. The next assignment is
    // therefore no change of language, yet it has to bring the Russian table back.
    CurrentStrings::set(Strings::english());
    settings.setLanguage(AppLanguage::ru);
    EXPECT_EQ(CurrentStrings::value().language, AppLanguage::Resolved::ru);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(defaults.writes, (QStringList{QStringLiteral("language"), QStringLiteral("language")}));

    settings.setLanguage(AppLanguage::en);
    EXPECT_EQ(CurrentStrings::value().language, AppLanguage::Resolved::en);
    EXPECT_EQ(defaults.string(QStringLiteral("language")), QStringLiteral("en"));
    EXPECT_EQ(changes, 2);
    // Observers told of a change already find the new table installed.
    EXPECT_EQ(seenByObservers, (std::vector<AppLanguage::Resolved>{AppLanguage::Resolved::ru, AppLanguage::Resolved::en}));
}

// Nemotron that the build cannot run is never offered; a stored choice of it gives way to the
// system engine where that can serve, and stays where nothing else can.
TEST_F(SettingsTest, AnUnavailableNemotronIsRefusedAndGivesWayToTheSystemEngine)
{
    struct Row {
        const char* name;
        NemotronAvailability availability;
        // Whether the system engine can take over. It decides between switching and staying when
        // Nemotron turns out to be unavailable.
        bool systemEngineServes;
        QList<SpeechEngineChoice> available;
        SpeechEngineChoice engineAfter; // Nemotron stored before
        // Lines expected from this row alone. They are present exactly where a switch happens.
        QStringList log;
    };
    const QString switched = QStringLiteral("app info: Nemotron cannot run in this build, switching to the system engine");
    const Row rows[] = {
        {"available", NemotronAvailability::available, true,
         {SpeechEngineChoice::apple, SpeechEngineChoice::nemotron}, SpeechEngineChoice::nemotron, {}},
        {"no download source", NemotronAvailability::noDownloadSource, true, {SpeechEngineChoice::apple},
         SpeechEngineChoice::apple, {switched}},
        {"stand-in library", NemotronAvailability::libraryCannotRunModel, true, {SpeechEngineChoice::apple},
         SpeechEngineChoice::apple, {switched}},
        {"neither engine", NemotronAvailability::libraryCannotRunModel, false, {}, SpeechEngineChoice::nemotron, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Created anew for each row so that it starts empty; the fixture's capture spans the whole
        // table.
        test::LogCapture rowLog;
        RecordingDefaults stored;
        stored.preset(QStringLiteral("engine"), QStringLiteral("nemotron"));
        Settings settings(stored);
        // Must come before the Nemotron availability. Settings starts with the system engine
        // supported, so in the reverse order the "neither engine" row would already have switched
        // to it.
        settings.setAppleAvailability(row.systemEngineServes ? AppleEngineAvailability::supported
                                                             : AppleEngineAvailability::noFramework);
        int availabilityChanges = 0;
        QObject::connect(&settings, &Settings::nemotronAvailabilityChanged, [&] { ++availabilityChanges; });
        settings.setNemotronAvailability(row.availability);
        // Reporting the same availability twice must be announced once at most.
        settings.setNemotronAvailability(row.availability);

        // Available is the state Settings starts in, so that row hears no change at all.
        EXPECT_EQ(availabilityChanges, row.availability == NemotronAvailability::available ? 0 : 1);
        EXPECT_EQ(settings.availableEngines(), row.available);
        EXPECT_EQ(settings.engine(), row.engineAfter);
        // The switch is stored as well as applied. In the "no download source" row the text goes
        // from "nemotron" to "apple".
        EXPECT_EQ(stored.string(QStringLiteral("engine")), row.engineAfter.rawValue());
        EXPECT_EQ(rowLog.lines(), row.log);
        // Tries to choose Nemotron by hand. After a switch it must be refused, and in the "neither
        // engine" row the engine simply stays what it was.
        settings.setEngine(SpeechEngineChoice::nemotron);
        EXPECT_EQ(settings.engine(), row.engineAfter) << "an unavailable engine was accepted";
    }
}

// Runs its tests with LC_ALL set to Russian, because the refresh asks about the language of the
// environment while the app language is left at system. That is where the "ru" in the expected
// availability comes from. The variable belongs to the whole process and is put back afterwards.
class SettingsRefreshTest : public SettingsTest {
protected:
    void SetUp() override
    {
        // An override replaces the base version, so it has to be called by hand; otherwise the
        // English table would not be installed.
        SettingsTest::SetUp();
        m_savedLcAll = qgetenv("LC_ALL");
        qputenv("LC_ALL", "ru_RU.UTF-8");
    }
    void TearDown() override
    {
        // qgetenv() gives an empty array for an unset variable, so an empty saved value is
        // restored by unsetting.
        if (m_savedLcAll.isEmpty())
            qunsetenv("LC_ALL");
        else
            qputenv("LC_ALL", m_savedLcAll);
    }

private:
    QByteArray m_savedLcAll;
};

// Nothing is stored here: the engine in force is the default, apple. The refresh finds Russian
// missing from the supported locales, records that, switches to Nemotron and stores the switch,
// with one signal for each of the two properties.
TEST_F(SettingsRefreshTest, AnUnsupportedLanguageSwitchesAStoredSystemEngine)
{
    framework.setSupported({Locale(QStringLiteral("en-US"))});
    Settings settings(defaults);
    int availabilityChanges = 0, engineChanges = 0;
    QObject::connect(&settings, &Settings::appleAvailabilityChanged, [&] { ++availabilityChanges; });
    QObject::connect(&settings, &Settings::engineChanged, [&] { ++engineChanges; });

    // Construction checks no language and reports supported, so the unsupported state appears only
    // once this task has run to its end.
    run(settings.refreshAppleAvailability());

    EXPECT_EQ(settings.appleAvailability(), AppleEngineAvailability::unsupportedLanguage(QStringLiteral("ru")));
    EXPECT_EQ(settings.engine(), SpeechEngineChoice::nemotron);
    EXPECT_EQ(defaults.string(QStringLiteral("engine")), QStringLiteral("nemotron"));
    EXPECT_EQ(settings.availableEngines(), QList<SpeechEngineChoice>{SpeechEngineChoice::nemotron});
    EXPECT_EQ(availabilityChanges, 1);
    EXPECT_EQ(engineChanges, 1);
    EXPECT_EQ(log.lines(), QStringList{QStringLiteral("app info: Apple engine unusable here, switching to Nemotron")});
}

TEST_F(SettingsRefreshTest, AnUnsupportedLanguageNeverSwitchesToANemotronThatCannotRun)
{
    framework.setSupported({Locale(QStringLiteral("en-US"))});
    Settings settings(defaults);
    // Has to be known before the refresh, which would otherwise find Nemotron available and switch
    // to it.
    settings.setNemotronAvailability(NemotronAvailability::libraryCannotRunModel);
    run(settings.refreshAppleAvailability());
    EXPECT_EQ(settings.appleAvailability(), AppleEngineAvailability::unsupportedLanguage(QStringLiteral("ru")));
    // With neither engine usable the choice stays put and nothing is offered, so engine() can
    // return an engine that availableEngines() does not list.
    EXPECT_EQ(settings.engine(), SpeechEngineChoice::apple);
    EXPECT_TRUE(settings.availableEngines().isEmpty());
}

TEST_F(SettingsRefreshTest, AnUnsupportedLanguageLeavesNemotronQuietly)
{
    defaults.preset(QStringLiteral("engine"), QStringLiteral("nemotron"));
    Settings settings(defaults);
    run(settings.refreshAppleAvailability());
    EXPECT_EQ(settings.appleAvailability(), AppleEngineAvailability::unsupportedLanguage(QStringLiteral("ru")));
    EXPECT_EQ(settings.engine(), SpeechEngineChoice::nemotron);
    // The availability changes, but there is no system engine to give up, so nothing is stored or
    // logged.
    EXPECT_TRUE(defaults.writes.isEmpty());
    EXPECT_TRUE(log.lines().isEmpty());
}

TEST_F(SettingsRefreshTest, SupportedKeepsAStoredNemotron)
{
    // Both settings are needed: the framework must name an equivalent locale, and that locale must
    // be in its supported list.
    framework.setEquivalent(Locale(QStringLiteral("ru-RU")));
    framework.setSupported({Locale(QStringLiteral("ru-RU"))});
    defaults.preset(QStringLiteral("engine"), QStringLiteral("nemotron"));
    Settings settings(defaults);
    int availabilityChanges = 0;
    QObject::connect(&settings, &Settings::appleAvailabilityChanged, [&] { ++availabilityChanges; });
    run(settings.refreshAppleAvailability());
    EXPECT_EQ(settings.appleAvailability(), AppleEngineAvailability::supported);
    // The answer equals what construction had assumed, so it is not announced.
    EXPECT_EQ(availabilityChanges, 0);
    EXPECT_EQ(settings.availableEngines(),
              (QList<SpeechEngineChoice>{SpeechEngineChoice::apple, SpeechEngineChoice::nemotron}));
    // A usable system engine does not win back a choice of Nemotron.
    EXPECT_EQ(settings.engine(), SpeechEngineChoice::nemotron);
    EXPECT_TRUE(log.lines().isEmpty());
}

TEST_F(SettingsRefreshTest, AChoiceOfNemotronMadeWhileAskingIsNotLogged)
{
    Settings settings(defaults);
    // The task is only queued here, which lets the test step it by hand.
    auto refresh = spawn(executor, settings.refreshAppleAvailability());
    // Let the question leave the main actor, then the user picks Nemotron meanwhile.
    executor.runOne();
    settings.setEngine(SpeechEngineChoice::nemotron);
    drain();
    // A refresh that was still pending would leave the log empty for the wrong reason.
    ASSERT_TRUE(refresh.isFinished());
    EXPECT_EQ(settings.engine(), SpeechEngineChoice::nemotron);
    EXPECT_EQ(settings.appleAvailability().kind(), AppleEngineAvailability::languageUnsupported);
    // The engine is judged when the answer arrives, not when the question is asked. By then it is
    // Nemotron already, so there is no switch to report.
    EXPECT_TRUE(log.lines().isEmpty());
}

} // namespace
} // namespace zelk
