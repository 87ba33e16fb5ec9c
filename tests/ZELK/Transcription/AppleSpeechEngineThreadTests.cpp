#include "FakeSpeechFramework.h"
#include "Platform/SpeechFramework/PocketsphinxSpeechFramework.h"
#include "Runtime/Runtime.h"
#include "ZELK/Transcription/AppleSpeechEngine.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace zelk {
namespace {

// The two questions run at the same time on the real pool.
TEST(AppleSpeechEngineThreads, QuestionsOnThePoolAnswerTheCaller)
{
    test::FakeSpeechFramework framework;
    test::ScopedSpeechFramework installed{framework};
    framework.setEquivalent(Locale(QStringLiteral("en-US")));
    framework.setSupported({Locale(QStringLiteral("en-US"))});

    std::vector<TaskHandle<AppleEngineAvailability>> handles;
    for (const char* identifier : {"en_US", "en_GB", "ru_RU", "de"})
        handles.push_back(spawnDetached([identifier]() -> Task<AppleEngineAvailability> {
            return AppleSpeechEngine::availability(Locale(QString::fromLatin1(identifier)));
        }));
    // The fake names en-US as every locale's equivalent.
    for (const auto& handle : handles) {
        handle.wait();
        EXPECT_EQ(handle.get(), AppleEngineAvailability::supported);
    }

    framework.setEquivalent(std::nullopt);
    auto unsupported = spawnDetached(
        []() -> Task<AppleEngineAvailability> { return AppleSpeechEngine::availability(Locale(QStringLiteral("ru_RU"))); });
    unsupported.wait();
    EXPECT_EQ(unsupported.get(), AppleEngineAvailability::unsupportedLanguage(QStringLiteral("ru")));
}

TEST(AppleSpeechEngineThreads, TheInstalledModelsServeEnglishOnly)
{
    const QString root = PocketsphinxSpeechFramework::standardModelRoot();
    if (!QFileInfo(root + QStringLiteral("/en-us/en-us/mdef")).isFile())
        GTEST_SKIP() << "pocketsphinx-en-us is not installed";
    PocketsphinxSpeechFramework framework(root);
    test::ScopedSpeechFramework installed{framework};
    auto english = spawnDetached(
        []() -> Task<AppleEngineAvailability> { return AppleSpeechEngine::availability(Locale(QStringLiteral("en_GB"))); });
    auto russian = spawnDetached(
        []() -> Task<AppleEngineAvailability> { return AppleSpeechEngine::availability(Locale(QStringLiteral("ru_RU"))); });
    english.wait();
    russian.wait();
    EXPECT_EQ(english.get(), AppleEngineAvailability::supported);
    EXPECT_EQ(russian.get(), AppleEngineAvailability::unsupportedLanguage(QStringLiteral("ru")));
}

} // namespace
} // namespace zelk
