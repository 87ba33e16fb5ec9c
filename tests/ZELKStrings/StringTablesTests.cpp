/*
 * Checks the English and Russian string tables field by field: against a JSON file of expected
 * texts, against the table looked up by language, and for words that name another system. These
 * tests walk one hand-written list, fields(), whose entries can read a field from whichever table
 * they are given and tell its address. The first test guards that list by counting at compile time
 * how many fields each group type has, so a field added to a group but not listed fails there
 * instead of going unchecked in the others. Fields that are functions are called with sample
 * arguments to get a text to check.
 */
#include "OtherSystemWords.h"
#include "ZELKStrings/Strings.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <set>
#include <variant>
#include <vector>

namespace {

using zelk::AppLanguage;
using zelk::Strings;
using Resolved = zelk::AppLanguage::Resolved;

// The number of fields of an aggregate: the most initialisers it accepts.
struct AnyField {
    // Stands in for a field of whatever type is asked for. It needs no body because it is named
    // only inside a requires expression, which tests whether the code would compile and never runs
    // it.
    template <class T>
    operator T() const;
};

// Starts with no initialisers and adds one per recursion until the aggregate refuses another. A
// type with two fields accepts one and two but not three, so the answer is 2. A nested group
// counts as one field, because AnyField converts to the whole group and its members are not
// reached.
template <class T, class... Fields>
constexpr std::size_t fieldCount()
{
    if constexpr (requires { T{Fields{}..., AnyField{}}; })
        return fieldCount<T, Fields..., AnyField>();
    else
        return sizeof...(Fields);
}

using FieldValue = std::variant<QString, Strings::IntText, Strings::StringText>;

// One field of a table, named "group.field", and where it sits in a table.
struct Field {
    // Also the key under which the expected texts list this field, so the spelling has to match
    // the JSON file.
    QString key;
    // Gives a copy of the field, wrapped so that plain texts and both kinds of text function can
    // share one list.
    std::function<FieldValue(const Strings&)> read;
    // Identifies the field by place, not by content, as two fields may hold the same text. The
    // pointer is good only as long as the table passed in.
    std::function<const void*(const Strings&)> address;
};

// Takes two pointers to members, one from the table to the group and one from the group to the
// field, so one entry works on both language tables.
template <class Group, class Member>
Field field(const char* key, Group Strings::*group, Member Group::*member)
{
    // The pointers are captured by value, since the lambdas outlive this call. The spelled-out
    // return type of the first one turns the member into the variant.
    return {QString::fromLatin1(key),
            [group, member](const Strings& s) -> FieldValue { return s.*group.*member; },
            [group, member](const Strings& s) -> const void* { return &(s.*group.*member); }};
}

// Builds the key and the member pointers from the same two names, so they cannot drift apart.
// decltype finds the type of the group, which may be named differently: the group `settings` has
// the type SettingsPanel. The entry "dictionary.delete" is written out by hand because `delete` is
// a keyword and the member is called delete_, while the key has no underscore.
#define ZELK_FIELD(group, name) field(#group "." #name, &Strings::group, &decltype(Strings::group)::name)

// Every field of every group. The tests below check that each group's list is complete.
const std::vector<Field>& fields()
{
    // Built once, on the first call; the reference handed out stays valid after that. Tests find
    // the fields of a group by the prefix of the key, so the grouping below is for readers.
    static const std::vector<Field> all{
        ZELK_FIELD(transport, record),
        ZELK_FIELD(transport, stop),

        ZELK_FIELD(tabs, transcriptions),
        ZELK_FIELD(tabs, dictionary),

        ZELK_FIELD(transcriptions, searchPlaceholder),
        ZELK_FIELD(transcriptions, emptyTitle),
        ZELK_FIELD(transcriptions, emptyDetail),
        ZELK_FIELD(transcriptions, noMatchesTitle),
        ZELK_FIELD(transcriptions, noMatchesDetail),
        ZELK_FIELD(transcriptions, recordingCount),
        ZELK_FIELD(transcriptions, deleteAll),
        ZELK_FIELD(transcriptions, deleteAllConfirm),
        ZELK_FIELD(transcriptions, deleteAllButton),
        ZELK_FIELD(transcriptions, cancel),
        ZELK_FIELD(transcriptions, cannotBeUndone),
        ZELK_FIELD(transcriptions, copy),
        ZELK_FIELD(transcriptions, copied),
        ZELK_FIELD(transcriptions, deleteThis),
        ZELK_FIELD(transcriptions, corrected),
        ZELK_FIELD(transcriptions, savingOffTitle),
        ZELK_FIELD(transcriptions, savingOffDetail),
        ZELK_FIELD(transcriptions, savingOffFooter),

        ZELK_FIELD(dictionary, searchPlaceholder),
        ZELK_FIELD(dictionary, emptyTitle),
        ZELK_FIELD(dictionary, emptyDetail),
        ZELK_FIELD(dictionary, noMatchesTitle),
        ZELK_FIELD(dictionary, noMatchesDetail),
        ZELK_FIELD(dictionary, add),
        ZELK_FIELD(dictionary, entryCount),
        ZELK_FIELD(dictionary, revealFile),
        ZELK_FIELD(dictionary, kindFix),
        ZELK_FIELD(dictionary, kindTerm),
        ZELK_FIELD(dictionary, kindCorrection),
        ZELK_FIELD(dictionary, edit),
        ZELK_FIELD(dictionary, turnOff),
        ZELK_FIELD(dictionary, turnOn),
        field("dictionary.delete", &Strings::dictionary, &Strings::Dictionary::delete_),
        ZELK_FIELD(dictionary, newEntry),
        ZELK_FIELD(dictionary, editEntry),
        ZELK_FIELD(dictionary, whenYouHear),
        ZELK_FIELD(dictionary, write),
        ZELK_FIELD(dictionary, wordOrPhrase),
        ZELK_FIELD(dictionary, cancel),
        ZELK_FIELD(dictionary, save),

        ZELK_FIELD(settings, pushToTalk),
        ZELK_FIELD(settings, pushToTalkNote),
        ZELK_FIELD(settings, model),
        ZELK_FIELD(settings, appleNote),
        ZELK_FIELD(settings, nemotronNote),
        ZELK_FIELD(settings, cleanup),
        ZELK_FIELD(settings, cleanupToggle),
        ZELK_FIELD(settings, cleanupNote),
        ZELK_FIELD(settings, language),
        ZELK_FIELD(settings, languageNote),
        ZELK_FIELD(settings, appleUnavailable),
        ZELK_FIELD(settings, appleLanguageUnsupported),
        ZELK_FIELD(settings, memory),
        ZELK_FIELD(settings, memoryNote),
        ZELK_FIELD(settings, unloadNever),
        ZELK_FIELD(settings, unloadMinutes),
        ZELK_FIELD(settings, hud),
        ZELK_FIELD(settings, hudTwoLines),
        ZELK_FIELD(settings, hudNote),
        ZELK_FIELD(settings, audio),
        ZELK_FIELD(settings, duckOtherAudio),
        ZELK_FIELD(settings, duckOtherAudioNote),
        ZELK_FIELD(settings, privacy),
        ZELK_FIELD(settings, saveTranscripts),
        ZELK_FIELD(settings, saveTranscriptsNote),
        ZELK_FIELD(settings, microphone),
        ZELK_FIELD(settings, microphoneNote),
        ZELK_FIELD(settings, microphoneSystemDefault),
        ZELK_FIELD(settings, microphoneSystemDefaultNamed),
        ZELK_FIELD(settings, microphoneUnavailable),
        ZELK_FIELD(settings, startup),
        ZELK_FIELD(settings, launchAtLogin),
        ZELK_FIELD(settings, startupNote),
        ZELK_FIELD(settings, launchAtLoginNeedsApproval),
        ZELK_FIELD(settings, openLoginItems),
        ZELK_FIELD(settings, launchAtLoginFailed),
        ZELK_FIELD(settings, keyNotOnKeyboard),
        ZELK_FIELD(settings, keyTakenByAnotherProgram),
        ZELK_FIELD(settings, keysNotWatchable),
        ZELK_FIELD(settings, otherKeyWorks),
        ZELK_FIELD(settings, noKeyWorks),
        ZELK_FIELD(settings, nemotronNoDownloadSource),
        ZELK_FIELD(settings, nemotronStandInLibrary),
        ZELK_FIELD(settings, desktopKeyBound),
        ZELK_FIELD(settings, desktopKeyUnbound),
        ZELK_FIELD(settings, desktopKeyClosed),
        ZELK_FIELD(settings, changeDesktopKey),
        ZELK_FIELD(settings, bindDesktopKey),
        ZELK_FIELD(settings, desktopKeySettings),
        ZELK_FIELD(settings, keyOnlyInX11Apps),

        ZELK_FIELD(menu, openWindow),
        ZELK_FIELD(menu, settings),
        ZELK_FIELD(menu, holdToDictate),
        ZELK_FIELD(menu, pushToTalkKey),
        ZELK_FIELD(menu, pushToTalkShortcut),
        ZELK_FIELD(menu, engine),
        ZELK_FIELD(menu, cleanUpText),
        ZELK_FIELD(menu, smartCleanup),
        ZELK_FIELD(menu, sound),
        ZELK_FIELD(menu, duckOtherAudio),
        ZELK_FIELD(menu, launchAtLogin),
        ZELK_FIELD(menu, revealDictionary),
        ZELK_FIELD(menu, grantAccessibility),
        ZELK_FIELD(menu, grantMicrophone),
        ZELK_FIELD(menu, quit),
        ZELK_FIELD(menu, checkForUpdates),
        ZELK_FIELD(menu, downloadModel),
        ZELK_FIELD(menu, modelInstalled),
        ZELK_FIELD(menu, downloadingModel),
        ZELK_FIELD(menu, aboutApp),
        ZELK_FIELD(menu, developerName),
        ZELK_FIELD(menu, updatesFromPackageManager),
        ZELK_FIELD(menu, updatesFromSystem),
        ZELK_FIELD(menu, dictionaryFileIsHere),
        ZELK_FIELD(menu, copyPath),
        ZELK_FIELD(menu, accessibilityKeyUnavailable),
        ZELK_FIELD(menu, accessibilityShortcutNotBound),
        ZELK_FIELD(menu, accessibilityNoService),
        ZELK_FIELD(menu, accessibilityStayedOff),
        ZELK_FIELD(menu, nemotronNoDownloadSource),
        ZELK_FIELD(menu, nemotronStandInLibrary),

        ZELK_FIELD(hud, listening),
        ZELK_FIELD(hud, transcribing),
        ZELK_FIELD(hud, microphoneMissing),

        ZELK_FIELD(errors, localeUnsupported),
        ZELK_FIELD(errors, appleUnavailable),
        ZELK_FIELD(errors, modelInstallFailed),
        ZELK_FIELD(errors, noAudioFormat),
        ZELK_FIELD(errors, noMicrophone),
        ZELK_FIELD(errors, notRunning),
        ZELK_FIELD(errors, microphoneOff),
        ZELK_FIELD(errors, microphoneNotAsked),
        ZELK_FIELD(errors, modelNotDownloaded),
        ZELK_FIELD(errors, modelDownloading),
        ZELK_FIELD(errors, dictationFailed),

        ZELK_FIELD(modelAvailability, deviceNotEligible),
        ZELK_FIELD(modelAvailability, notEnabled),
        ZELK_FIELD(modelAvailability, stillDownloading),
        ZELK_FIELD(modelAvailability, unavailable),

        ZELK_FIELD(sidebar, library),
    };
    return all;
}

#undef ZELK_FIELD

struct GroupSize {
    // Must equal the part of the field keys before the dot, because the listed fields are counted
    // by that prefix.
    QString name;
    std::size_t fields;
};

// The count comes from the type alone, so no table is needed.
template <class Group>
GroupSize group(const char* name)
{
    return {QString::fromLatin1(name), fieldCount<Group>()};
}

// Every group of a table with the number of fields its type has.
std::vector<GroupSize> groups()
{
    // The names are those of the table's members, not of the types. This list is kept by hand too;
    // the first test compares its length with the number of fields in Strings.
    return {
        group<Strings::Transport>("transport"),
        group<Strings::Tabs>("tabs"),
        group<Strings::Transcriptions>("transcriptions"),
        group<Strings::Dictionary>("dictionary"),
        group<Strings::SettingsPanel>("settings"),
        group<Strings::Menu>("menu"),
        group<Strings::HUD>("hud"),
        group<Strings::Errors>("errors"),
        group<Strings::ModelAvailability>("modelAvailability"),
        group<Strings::Sidebar>("sidebar"),
    };
}

// Comparing as std::string makes failures print as text.
std::string str(const QString& text)
{
    return text.toStdString();
}

TEST(StringTablesTest, TheFieldListCoversEveryFieldOfEveryGroup)
{
    // The extra one in the next check is the `language` field, which belongs to no group.
    const std::vector<GroupSize> all = groups();
    // Every group and the table's language are fields of a table, and nothing else is.
    EXPECT_EQ(fieldCount<Strings>(), all.size() + 1);

    for (const GroupSize& g : all) {
        std::size_t listed = 0;
        // The dot is part of the prefix so that a group whose name begins another group's name
        // would not count that group's fields as its own.
        for (const Field& f : fields())
            listed += f.key.startsWith(g.name + u'.') ? 1 : 0;
        // Works in both directions: a missing entry gives too few and a repeated one too many. One
        // field missing and another repeated would still balance, which is why the addresses are
        // checked as well.
        EXPECT_EQ(listed, g.fields) << str(g.name);
    }

    // No field is listed twice under two names (which would leave another unlisted).
    std::set<const void*> places;
    // insert() reports false when the address is already in the set. This relies on english()
    // referring to the same table on each call, so that equal addresses mean the same field.
    for (const Field& f : fields())
        EXPECT_TRUE(places.insert(f.address(Strings::english())).second) << str(f.key);
}

// Reads the whole file whose path the build supplies in ZELK_EXPECTED_TEXTS. The result is an
// object with one member per language code, each holding texts by field key.
QJsonObject expectedTexts()
{
    QFile file(QStringLiteral(ZELK_EXPECTED_TEXTS));
    // An empty object stands for failure, and the caller stops on it.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    // EXPECT and not ASSERT, because a fatal assertion returns without a value and so does not
    // compile in a function that returns one. After a parse error the document is null, its object
    // is empty, and the caller stops all the same.
    EXPECT_EQ(error.error, QJsonParseError::NoError) << str(error.errorString());
    return document.object();
}

// Compares one field of a table with what the expected texts give for it: a text, or for
// a text function an object from sample arguments to the finished texts.
void expectField(const Field& field, const FieldValue& value, const QJsonValue& expected)
{
    // A fatal assertion below leaves just this function, so the caller still goes on to the next
    // field. The trace adds the key to each failure.
    SCOPED_TRACE(str(field.key));
    // get_if gives null when the variant holds something else, which here means one of the two
    // kinds of text function.
    if (const auto* text = std::get_if<QString>(&value)) {
        ASSERT_TRUE(expected.isString());
        EXPECT_EQ(str(*text), str(expected.toString()))
            << "table: " << str(*text) << "\nexpected: " << str(expected.toString());
        return;
    }
    ASSERT_TRUE(expected.isObject()) << "a text function needs sample arguments";
    const QJsonObject samples = expected.toObject();
    // Without this an empty object would run the loop zero times and pass with nothing checked.
    ASSERT_FALSE(samples.isEmpty());
    for (auto it = samples.begin(); it != samples.end(); ++it) {
        SCOPED_TRACE("argument \"" + str(it.key()) + "\"");
        ASSERT_TRUE(it.value().isString());
        QString produced;
        if (const auto* intText = std::get_if<Strings::IntText>(&value)) {
            // The function is called a few lines below, so a null one has to end the check first.
            ASSERT_NE(*intText, nullptr);
            bool ok = false;
            // JSON keys are always strings, so a count arrives as text such as "21". On text that
            // is no integer toLongLong() returns 0, and without `ok` the sample would quietly test
            // the count 0.
            const qint64 n = it.key().toLongLong(&ok);
            ASSERT_TRUE(ok) << "a count function needs an integer argument";
            produced = (*intText)(n);
        } else {
            // The other two alternatives are ruled out by now, so this get cannot throw.
            const auto stringText = std::get<Strings::StringText>(value);
            ASSERT_NE(stringText, nullptr);
            // The key itself is the argument, unconverted.
            produced = stringText(it.key());
        }
        EXPECT_EQ(str(produced), str(it.value().toString()))
            << "table: " << str(produced) << "\nexpected: " << str(it.value().toString());
    }
}

TEST(StringTablesTest, EveryTextIsTheExpectedText)
{
    const QJsonObject expected = expectedTexts();
    // Stops here so that an unreadable file gives one clear message, not a failure for each field
    // in both languages.
    ASSERT_FALSE(expected.isEmpty()) << "cannot read " << ZELK_EXPECTED_TEXTS;

    for (const Resolved language : {Resolved::en, Resolved::ru}) {
        // "en" or "ru", which is also the name of that language's part of the file.
        const QString code = zelk::rawValue(language);
        SCOPED_TRACE(str(code));
        const Strings table = Strings::table(language);
        EXPECT_EQ(table.language, language);
        // A language absent from the file gives an empty object, so each of its fields is then
        // reported as missing.
        const QJsonObject texts = expected.value(code).toObject();

        // Collects the keys that matched a field, for the opposite check after the loop: a field
        // needs an expected text, and an expected text needs a field.
        QSet<QString> checked;
        for (const Field& f : fields()) {
            if (!texts.contains(f.key)) {
                // Not fatal, so one run reports all missing keys.
                ADD_FAILURE() << str(f.key) << " is missing from the expected texts";
                continue;
            }
            expectField(f, f.read(table), texts.value(f.key));
            // Added even when the comparison failed, so that a wrong text is not reported a second
            // time as an unknown key.
            checked.insert(f.key);
        }
        for (const QString& key : texts.keys())
            EXPECT_TRUE(checked.contains(key)) << str(key) << " names no field of the table";
    }
}

TEST(StringTablesTest, TableForALanguageIsThatLanguagesTable)
{
    // The tables are paired by address, because the elements of a braced list are copied and a
    // whole table would be copied with them.
    for (const auto& [language, reference] :
         {std::pair{Resolved::en, &Strings::english()}, std::pair{Resolved::ru, &Strings::russian()}}) {
        EXPECT_EQ(reference->language, language);
        const Strings table = Strings::table(language);
        // Two variants are equal when they hold the same alternative with equal values. Text
        // functions are compared as values here and are not called.
        for (const Field& f : fields())
            EXPECT_TRUE(f.read(table) == f.read(*reference)) << str(f.key);
    }
}

TEST(StringTablesTest, TheWordDetectorFindsOtherSystemsWordsOnly)
{
    // Each row pairs a text with the word the detector should return, spelled as it stands in the
    // text, or with an empty string when there is no mention. The apostrophe in "Apple's" ends the
    // word, while the further letters and digit in "Apples2" make it another word. The Russian
    // rows cover inflected forms, and "Системный" alone is no mention although "Системных
    // настройках" is.
    const std::vector<std::pair<QString, QString>> cases{
        {QStringLiteral("Not available on this Mac."), QStringLiteral("Mac")},
        {QStringLiteral("Apple's transcriber"), QStringLiteral("Apple")},
        {QStringLiteral("macOS draws those"), QStringLiteral("macOS")},
        {QStringLiteral("Turn it on in System Settings."), QStringLiteral("System Settings")},
        {QStringLiteral("in Application Support"), QStringLiteral("Application Support")},
        {QStringLiteral("на этом Маке"), QStringLiteral("Маке")},
        {QStringLiteral("в Системных настройках"), QStringLiteral("Системных настройках")},
        {QStringLiteral("Выдать Универсальный доступ…"), QStringLiteral("Универсальный")},
        {QStringLiteral("в настройках Универсального доступа"), QStringLiteral("Универсального")},
        {QStringLiteral("Hold Right ⌥ to dictate"), QStringLiteral("⌥")},
        {QStringLiteral("Right ⌘"), QStringLiteral("⌘")},
        // Words that merely contain one of them are no mention.
        {QStringLiteral("pineapple, Machine, Macro, Apples2"), QString()},
        {QStringLiteral("Системный по умолчанию"), QString()},
        {QStringLiteral("Включить специальные возможности…"), QString()},
        {QStringLiteral("PocketSphinx, on this computer."), QString()},
    };
    for (const auto& [text, word] : cases)
        EXPECT_EQ(str(zelk::test::otherSystemWord(text)), str(word)) << str(text);
}

// Texts for states that never arise on Linux (a login item waiting for approval, a device or a
// setting of the other system's on-device model); they keep their words.
const QSet<QString>& textsThatNeverShowOnLinux()
{
    // Written as the keys in fields(), since the next test looks them up by that spelling.
    static const QSet<QString> keys{
        QStringLiteral("settings.launchAtLoginNeedsApproval"),
        QStringLiteral("settings.openLoginItems"),
        QStringLiteral("modelAvailability.deviceNotEligible"),
        QStringLiteral("modelAvailability.notEnabled"),
    };
    return keys;
}

TEST(StringTablesTest, NoTextThatCanShowNamesAnotherSystem)
{
    QSet<QString> listed;
    for (const Field& f : fields())
        listed.insert(f.key);
    // Catches an exemption left behind when its field is renamed or removed; otherwise it would
    // sit here with no effect.
    for (const QString& key : textsThatNeverShowOnLinux())
        EXPECT_TRUE(listed.contains(key)) << str(key) << " names no field";

    for (const Resolved language : {Resolved::en, Resolved::ru}) {
        const Strings table = Strings::table(language);
        for (const Field& f : fields()) {
            if (textsThatNeverShowOnLinux().contains(f.key))
                continue;
            // What can be searched is a finished text, so functions are called with a sample
            // argument first.
            const FieldValue value = f.read(table);
            QString text;
            if (const auto* plain = std::get_if<QString>(&value))
                text = *plain;
            else if (const auto* count = std::get_if<Strings::IntText>(&value))
                text = (*count)(3);
            else
                text = std::get<Strings::StringText>(value)(QStringLiteral("X"));
            // An empty result means no mention. The sample "X" must not be such a word itself, or
            // the text functions that include it would fail.
            EXPECT_EQ(str(zelk::test::otherSystemWord(text)), "")
                << str(zelk::rawValue(language)) << " " << str(f.key) << ": " << str(text);
        }
    }
}

struct LanguageNameCase {
    // The table that is asked, and so the language the name should be written in, as opposed to
    // `code`, the language being named.
    Resolved table;
    QString code;
    QString expected;
};

TEST(StringTablesTest, LanguageNamesAreInTheTablesLanguage)
{
    // The same code gives a different name in each table: "de" is "German" in one and "немецкий",
    // in lower case, in the other. The last row has a null character after "de"; the code must be
    // taken at its full length, so it is unknown and comes back whole instead of being read as
    // "de".
    const std::vector<LanguageNameCase> cases{
        {Resolved::en, QStringLiteral("de"), QStringLiteral("German")},
        {Resolved::ru, QStringLiteral("de"), QStringLiteral("немецкий")},
        {Resolved::en, QStringLiteral("ru"), QStringLiteral("Russian")},
        {Resolved::ru, QStringLiteral("en"), QStringLiteral("английский")},
        // Codes without a name come back exactly as given.
        {Resolved::en, QStringLiteral("qaa"), QStringLiteral("qaa")},
        {Resolved::ru, QStringLiteral("XX"), QStringLiteral("XX")},
        {Resolved::en, QString(), QString()},
        {Resolved::en, QStringLiteral("de\u0000x"), QStringLiteral("de\u0000x")},
    };
    for (const LanguageNameCase& c : cases) {
        // std::string keeps its length, so the characters after an embedded null are compared too.
        EXPECT_EQ(str(Strings::table(c.table).languageName(c.code)), str(c.expected))
            << str(zelk::rawValue(c.table)) << " table, code \"" << str(c.code) << "\"";
    }
}

} // namespace
