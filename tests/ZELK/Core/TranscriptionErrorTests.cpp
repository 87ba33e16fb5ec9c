/*
 * Checks that a TranscriptionError carries its case and payload, and that its description is
 * looked up in the string table current at the time of the call. The tests install the English or
 * Russian table through CurrentStrings, then read errorDescription(). The last test sends an error
 * through a throw and a catch by base class.
 */
#include "ZELK/Core/TranscriptionError.h"
#include "ZELKStrings/CurrentStrings.h"

#include "TextPrinters.h"

#include <gtest/gtest.h>

namespace zelk {
namespace {

// Restores the English table after each test, whatever the test installed.
class TranscriptionErrorTest : public ::testing::Test {
protected:
    // The current table is static state shared by the whole process, so a Russian table left
    // behind would change what later tests read.
    void TearDown() override { CurrentStrings::set(Strings::english()); }
};

// One error with the exact text expected under each of the two tables.
struct DescriptionCase {
    const char* name;
    TranscriptionError error;
    QString english;
    QString russian;
};

TEST_F(TranscriptionErrorTest, eachCaseDescribesItselfWithTheTextOfTheCurrentTable)
{
    // Payloads are treated differently: a locale is named in the table's language (German,
    // немецкий), an install failure's detail is added untranslated, and an unavailable engine's
    // text is the whole description in both languages.
    const DescriptionCase cases[] = {
        {"localeUnsupported", TranscriptionError::localeUnsupported(Locale(QStringLiteral("de_DE"))),
         QStringLiteral("PocketSphinx doesn't handle German. Switch to Nemotron."),
         QStringLiteral("PocketSphinx не распознаёт немецкий. Переключитесь на Nemotron.")},
        {"modelInstallFailed", TranscriptionError::modelInstallFailed(QStringLiteral("disk full")),
         QStringLiteral("Couldn't install the speech model: disk full"),
         QStringLiteral("Не удалось установить речевую модель: disk full")},
        {"engineUnavailable", TranscriptionError::engineUnavailable(QStringLiteral("Model busy – 42%")),
         QStringLiteral("Model busy – 42%"), QStringLiteral("Model busy – 42%")},
        {"appleUnavailable", TranscriptionError::appleUnavailable(),
         QStringLiteral("PocketSphinx isn't installed (package pocketsphinx-en-us). Switch to Nemotron."),
         QStringLiteral("PocketSphinx не установлен (пакет pocketsphinx-en-us). Переключитесь на Nemotron.")},
        {"noAudioFormat", TranscriptionError::noAudioFormat(),
         QStringLiteral("No compatible audio format available for the speech engine."),
         QStringLiteral("Нет подходящего аудиоформата для речевого движка.")},
        {"noMicrophone", TranscriptionError::noMicrophone(),
         QStringLiteral("The microphone isn't available. Check that it's connected."),
         QStringLiteral("Микрофон недоступен. Проверьте, подключён ли он.")},
    };
    for (const DescriptionCase& c : cases) {
        SCOPED_TRACE(c.name);
        CurrentStrings::set(Strings::english());
        EXPECT_EQ(c.error.errorDescription(), c.english);
        // The same error, read again after the language changed, follows the new table.
        CurrentStrings::set(Strings::russian());
        EXPECT_EQ(c.error.errorDescription(), c.russian);
    }
}

TEST_F(TranscriptionErrorTest, aLocaleWithoutLanguageCodeIsNamedByItsIdentifierThroughTheTable)
{
    // A region without a language: the whole identifier goes to the table's language naming.
    const Locale regionOnly(QStringLiteral("_US"));
    // The test only means something if the locale really has no language code.
    ASSERT_FALSE(regionOnly.languageCode().has_value());
    CurrentStrings::set(Strings::russian());
    // The expected text is built from the same table, so it follows a change of wording and checks
    // only which name is passed in.
    EXPECT_EQ(TranscriptionError::localeUnsupported(regionOnly).errorDescription(),
              Strings::russian().errors.localeUnsupported(Strings::russian().languageName(QStringLiteral("_US"))));
}

TEST_F(TranscriptionErrorTest, thrownErrorKeepsItsCaseAndPayload)
{
    try {
        // Catching by reference to std::exception keeps the whole object, so the cast can recover
        // the derived type with its detail. what() gives a fixed name of type and case, without
        // the detail "no network".
        throw TranscriptionError::modelInstallFailed(QStringLiteral("no network"));
    } catch (const std::exception& caught) {
        const auto* error = dynamic_cast<const TranscriptionError*>(&caught);
        ASSERT_NE(error, nullptr);
        EXPECT_EQ(error->kind(), TranscriptionError::Case::modelInstallFailed);
        EXPECT_EQ(error->detail(), QStringLiteral("no network"));
        EXPECT_STREQ(caught.what(), "TranscriptionError.modelInstallFailed");
    }
}

} // namespace
} // namespace zelk
