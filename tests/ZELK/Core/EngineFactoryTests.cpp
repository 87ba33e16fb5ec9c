#include "ZELK/Core/EngineFactory.h"

#include "FakeTranscriptionEngine.h"
#include "ZELK/Support/Settings.h"
#include "ZELK/Transcription/NemotronEngine.h"

#include <gtest/gtest.h>

namespace zelk {
namespace {

TEST(EngineFactoryTest, eachCallMakesANewEngineOfThePreferenceReadAtThatMoment)
{
    Settings& settings = Settings::shared();
    settings.setAppleAvailability(AppleEngineAvailability(AppleEngineAvailability::supported));
    int systemEnginesMade = 0;
    installSystemEngineFactory([&]() -> std::shared_ptr<TranscriptionEngine> {
        ++systemEnginesMade;
        return std::make_shared<test::FakeTranscriptionEngine>(test::FakeTranscriptionEngine::Script{},
                                                               std::make_shared<test::EventLog>());
    });

    settings.setEngine(SpeechEngineChoice::nemotron);
    const auto first = engineForCurrentSetting();
    const auto second = engineForCurrentSetting();
    EXPECT_NE(dynamic_cast<NemotronEngine*>(first.get()), nullptr);
    EXPECT_NE(dynamic_cast<NemotronEngine*>(second.get()), nullptr);
    EXPECT_NE(first, second);
    EXPECT_EQ(systemEnginesMade, 0);

    settings.setEngine(SpeechEngineChoice::apple);
    ASSERT_EQ(settings.engine(), SpeechEngineChoice::apple);
    const auto system = engineForCurrentSetting();
    EXPECT_NE(dynamic_cast<test::FakeTranscriptionEngine*>(system.get()), nullptr);
    EXPECT_EQ(systemEnginesMade, 1);

    installSystemEngineFactory({});
    EXPECT_EQ(engineForCurrentSetting(), nullptr);
    settings.setEngine(SpeechEngineChoice::nemotron);
}

} // namespace
} // namespace zelk
