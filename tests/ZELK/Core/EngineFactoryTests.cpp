/*
 * Checks which engine engineForCurrentSetting() hands back for the choice held in Settings. The
 * apple choice yields an AppleSpeechEngine without consulting the installed maker, while another
 * choice is passed to that maker. The fixture marks the Apple engine as supported and puts a fake
 * speech framework in place, whose recorded calls reveal the engine's locale.
 */
#include "FakeSpeechFramework.h"
#include "FakeTranscriptionEngine.h"
#include "RuntimeFixture.h"
#include "TextPrinters.h"
#include "ZELK/Core/EngineFactory.h"
#include "ZELK/Support/Settings.h"
#include "ZELK/Transcription/AppleSpeechEngine.h"

#include <gtest/gtest.h>

namespace zelk {
namespace {

class EngineFactoryTest : public test::RuntimeTest {
protected:
    EngineFactoryTest() { Settings::shared().setAppleAvailability(AppleEngineAvailability::supported); }
    ~EngineFactoryTest() override
    {
        // The makers installed below capture locals of their test by reference, so they must not
        // outlive it.
        installEngineMaker({});
        qunsetenv("LC_ALL");
    }

    test::FakeSpeechFramework framework;
    // Declared after the framework it installs, so it is destroyed first.
    test::ScopedSpeechFramework installed{framework};
};

TEST_F(EngineFactoryTest, AppleGivesASystemEngineForTheLocaleOfTheMoment)
{
    std::vector<SpeechEngineChoice> asked;
    installEngineMaker([&](SpeechEngineChoice choice) -> std::shared_ptr<TranscriptionEngine> {
        asked.push_back(choice);
        return nullptr;
    });
    Settings::shared().setEngine(SpeechEngineChoice::apple);
    ASSERT_EQ(Settings::shared().engine(), SpeechEngineChoice::apple);
    for (const char* posix : {"de_DE.UTF-8", "en_GB.UTF-8"}) {
        qputenv("LC_ALL", posix);
        const std::shared_ptr<TranscriptionEngine> engine = engineForCurrentSetting();
        ASSERT_TRUE(std::dynamic_pointer_cast<AppleSpeechEngine>(engine)) << posix;
        // Before its start the engine asks for its format with its own locale.
        run(engine->preferredInputFormat());
        // The part before the dot is expected: "de_DE.UTF-8" becomes "de_DE". The second pass,
        // with en_GB, would fail if the first locale were kept.
        EXPECT_EQ(framework.calls().last(),
                  QStringLiteral("bestAvailableAudioFormat ") + QString::fromLatin1(posix).section(u'.', 0, 0));
    }
    EXPECT_TRUE(asked.empty());
}

TEST_F(EngineFactoryTest, OtherChoicesComeFromTheInstalledMaker)
{
    Settings::shared().setEngine(SpeechEngineChoice::nemotron);
    // With no maker installed yet, this choice gives null.
    EXPECT_EQ(engineForCurrentSetting(), nullptr);

    std::vector<SpeechEngineChoice> asked;
    auto made = std::make_shared<test::FakeTranscriptionEngine>(test::FakeTranscriptionEngine::Script{},
                                                                std::make_shared<test::EventLog>());
    installEngineMaker([&](SpeechEngineChoice choice) -> std::shared_ptr<TranscriptionEngine> {
        asked.push_back(choice);
        return made;
    });
    // Pointer equality: the maker's own object comes back, not a copy.
    EXPECT_EQ(engineForCurrentSetting(), made);
    EXPECT_EQ(asked, std::vector<SpeechEngineChoice>{SpeechEngineChoice::nemotron});
}

} // namespace
} // namespace zelk
