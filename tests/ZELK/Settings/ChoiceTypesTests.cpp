/*
 * Pins the fixed data behind two choices in the settings, the push-to-talk key and the speech
 * engine. Raw values must lead back to the same case, and only in their exact spelling. The names
 * shown to the user are compared in full and also searched for words that belong to another
 * system.
 */
#include "OtherSystemWords.h"
#include "ZELK/Settings/PushToTalkKey.h"
#include "ZELK/Settings/SpeechEngineChoice.h"

#include <QSet>
#include <gtest/gtest.h>

namespace zelk {
namespace {

TEST(PushToTalkKey, CasesCarryTheirFixedKeyData)
{
    struct Row {
        PushToTalkKey key;
        const char* raw;
        qint64 keyCode;
        quint64 flag;
        QString displayName;
        bool consume;
    };
    const Row rows[] = {
        {PushToTalkKey::rightOption, "rightOption", 61, 0x40, QStringLiteral("Right Alt"), true},
        {PushToTalkKey::fn, "fn", 63, 0x800000, QStringLiteral("Fn"), false},
        {PushToTalkKey::rightCommand, "rightCommand", 54, 0x10, QStringLiteral("Right Super"), true},
    };
    // Filled from the table, so the rows must stand in the order that allCases() returns.
    QList<PushToTalkKey> order;
    for (const Row& row : rows) {
        order << row.key;
        EXPECT_EQ(row.key.rawValue(), QLatin1String(row.raw));
        EXPECT_EQ(PushToTalkKey::fromRawValue(QLatin1String(row.raw)), row.key);
        EXPECT_EQ(row.key.keyCode(), row.keyCode);
        EXPECT_EQ(row.key.flag(), row.flag);
        EXPECT_EQ(row.key.displayName(), row.displayName);
        EXPECT_EQ(row.key.shouldConsumeEvent(), row.consume);
    }
    EXPECT_EQ(PushToTalkKey::allCases(), order);
    // Three entries in the set show that hashing and equality keep the cases apart.
    EXPECT_EQ(QSet<PushToTalkKey>(order.begin(), order.end()).size(), 3);
}

TEST(ShownNames, KeyAndEngineNamesSpeakOfThisSystem)
{
    // An empty result means no foreign word was found; otherwise the failure shows the word
    // itself.
    for (const PushToTalkKey key : PushToTalkKey::allCases())
        EXPECT_EQ(test::otherSystemWord(key.displayName()), QString()) << key.displayName().toStdString();
    for (const SpeechEngineChoice engine : SpeechEngineChoice::allCases())
        EXPECT_EQ(test::otherSystemWord(engine.displayName()), QString()) << engine.displayName().toStdString();
}

TEST(PushToTalkKey, OnlyTheExactRawValuesRead)
{
    // Reading neither trims nor ignores case, and unknown text gives no value instead of a default
    // key.
    for (const char* text : {"RightOption", "FN", "", "rightoption", " fn", "leftOption", "rightCommand "})
        EXPECT_FALSE(PushToTalkKey::fromRawValue(QLatin1String(text)).has_value()) << text;
}

TEST(SpeechEngineChoice, CasesRawValuesAndNames)
{
    EXPECT_EQ(SpeechEngineChoice::allCases(),
              (QList<SpeechEngineChoice>{SpeechEngineChoice::apple, SpeechEngineChoice::nemotron}));
    // The raw value and the shown name are independent: the case stored as "apple" is shown as
    // PocketSphinx, so neither can be derived from the other.
    EXPECT_EQ(SpeechEngineChoice(SpeechEngineChoice::apple).displayName(), QStringLiteral("PocketSphinx (streaming)"));
    EXPECT_EQ(SpeechEngineChoice(SpeechEngineChoice::nemotron).displayName(), QStringLiteral("Nemotron (streaming)"));
    EXPECT_EQ(SpeechEngineChoice::fromRawValue(QStringLiteral("apple")), SpeechEngineChoice::apple);
    EXPECT_EQ(SpeechEngineChoice::fromRawValue(QStringLiteral("nemotron")), SpeechEngineChoice::nemotron);
    for (const char* text : {"Apple", "parakeet", "", "NEMOTRON"})
        EXPECT_FALSE(SpeechEngineChoice::fromRawValue(QLatin1String(text)).has_value()) << text;
}

} // namespace
} // namespace zelk
