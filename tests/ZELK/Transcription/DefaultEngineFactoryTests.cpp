/*
 * Checks that engineForCurrentSetting() builds the engine type chosen in Settings, afresh on each
 * call and with the locale in force at that time. The tests steer it through process-wide state,
 * the shared Settings and LC_ALL, and a fake framework records what the engine asks for.
 */
#include "FakeSpeechFramework.h"
#include "RuntimeFixture.h"
#include "TextPrinters.h"
#include "ZELK/Transcription/DefaultEngineFactory.h"
#include "ZELK/Settings/Settings.h"
#include "ZELK/Transcription/AppleSpeechEngine.h"
#include "ZELK/Transcription/NemotronEngine.h"

#include <gtest/gtest.h>

namespace zelk {
namespace {

class EngineFactoryTest : public test::RuntimeTest {
protected:
    EngineFactoryTest() { Settings::shared().setAppleAvailability(AppleEngineAvailability::supported); }
    // The variable belongs to the whole process, so it is removed here to keep a test's locale
    // from reaching later ones.
    ~EngineFactoryTest() override { qunsetenv("LC_ALL"); }

    test::FakeSpeechFramework framework;
    test::ScopedSpeechFramework installed{framework};
};

TEST_F(EngineFactoryTest, AppleGivesASystemEngineForTheLocaleOfTheMoment)
{
    Settings::shared().setEngine(SpeechEngineChoice::apple);
    ASSERT_EQ(Settings::shared().engine(), SpeechEngineChoice::apple);
    for (const char* posix : {"de_DE.UTF-8", "en_GB.UTF-8"}) {
        // Must be set before the engine is made, as the locale is picked up then.
        qputenv("LC_ALL", posix);
        const std::shared_ptr<TranscriptionEngine> engine = engineForCurrentSetting();
        ASSERT_TRUE(std::dynamic_pointer_cast<AppleSpeechEngine>(engine)) << posix;
        // Before its start the engine asks for its format with its own locale.
        run(engine->preferredInputFormat());
        // Cutting at the first dot turns "de_DE.UTF-8" into "de_DE", the form in which the fake
        // logs the locale.
        EXPECT_EQ(framework.calls().last(),
                  QStringLiteral("bestAvailableAudioFormat ") + QString::fromLatin1(posix).section(u'.', 0, 0));
    }
}

TEST_F(EngineFactoryTest, EachCallMakesANewEngineOfThePreferenceReadAtThatMoment)
{
    Settings& settings = Settings::shared();
    settings.setEngine(SpeechEngineChoice::nemotron);
    const auto first = engineForCurrentSetting();
    const auto second = engineForCurrentSetting();
    EXPECT_TRUE(std::dynamic_pointer_cast<NemotronEngine>(first));
    EXPECT_TRUE(std::dynamic_pointer_cast<NemotronEngine>(second));
    // Both pointers are still held, so differing addresses prove two separate engines.
    EXPECT_NE(first, second);

    settings.setEngine(SpeechEngineChoice::apple);
    ASSERT_EQ(settings.engine(), SpeechEngineChoice::apple);
    EXPECT_TRUE(std::dynamic_pointer_cast<AppleSpeechEngine>(engineForCurrentSetting()));
    settings.setEngine(SpeechEngineChoice::nemotron);
}

} // namespace
} // namespace zelk
