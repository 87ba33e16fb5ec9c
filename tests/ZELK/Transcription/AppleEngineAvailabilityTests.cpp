/*
 * Checks how AppleSpeechEngine decides whether the system engine can serve a locale, using a
 * scripted speech framework. The decision goes from the presence of the framework to an equivalent
 * locale and then to the supported list, and a failure carries the language that was asked for.
 * One test drives the caller's executor and the pool by hand to show where each part runs.
 */
#include "FakeSpeechFramework.h"
#include "RuntimeFixture.h"
#include "ZELK/Transcription/AppleSpeechEngine.h"

#include <gtest/gtest.h>

namespace zelk {
namespace {

using test::FakeSpeechFramework;

class AppleSpeechEngineTest : public test::RuntimeTest {
protected:
    FakeSpeechFramework framework;
    // Destroyed before the framework it refers to, thanks to the order of declaration.
    test::ScopedSpeechFramework installed{framework};

    AppleEngineAvailability availability(const char* identifier)
    {
        return run(AppleSpeechEngine::availability(Locale(QString::fromLatin1(identifier))));
    }
};

TEST_F(AppleSpeechEngineTest, NoFrameworkAsksNothingElse)
{
    // The locales below would pass, so only the missing framework can explain the answer.
    framework.setAvailable(false);
    framework.setEquivalent(Locale(QStringLiteral("en-US")));
    framework.setSupported({Locale(QStringLiteral("en-US"))});
    EXPECT_FALSE(AppleSpeechEngine::frameworkAvailable());
    for (const char* identifier : {"en_US", "ru_RU", ""})
        EXPECT_EQ(availability(identifier), AppleEngineAvailability::noFramework) << identifier;
    // Presence is checked first and ends the matter: neither the list nor an equivalent is
    // requested.
    EXPECT_EQ(framework.supportedReadCount(), 0);
    EXPECT_TRUE(framework.askedAbout().isEmpty());
}

TEST_F(AppleSpeechEngineTest, SupportedWhenTheEquivalentIsListed)
{
    framework.setEquivalent(Locale(QStringLiteral("en-US")));
    // Differs from the equivalent in letter case only, and still has to match it.
    framework.setSupported({Locale(QStringLiteral("en-us"))});
    EXPECT_EQ(availability("en_GB"), AppleEngineAvailability::supported);
    // The framework is asked about the caller's locale as given, not about a converted one.
    EXPECT_EQ(framework.askedAbout(), QList<Locale>{Locale(QStringLiteral("en_GB"))});
    EXPECT_EQ(framework.supportedReadCount(), 1);
}

TEST_F(AppleSpeechEngineTest, UnsupportedCarriesTheAskedLanguage)
{
    struct Row {
        const char* name;
        std::optional<Locale> equivalent;
        QList<Locale> supported;
        const char* asked;
        // The language of the locale asked about, not of the equivalent: "ru_RU" gives "ru".
        // Without a language the whole identifier is used, so "und-US" stays "und-US".
        QString payload;
    };
    const Row rows[] = {
        {"no equivalent", std::nullopt, {Locale(QStringLiteral("en-US"))}, "ru_RU", QStringLiteral("ru")},
        {"empty supported list", Locale(QStringLiteral("ru-RU")), {}, "ru_RU", QStringLiteral("ru")},
        {"equivalent not listed", Locale(QStringLiteral("en-GB")), {Locale(QStringLiteral("en-US"))}, "en_GB",
         QStringLiteral("en")},
        {"no language: whole identifier", std::nullopt, {}, "und-US", QStringLiteral("und-US")},
        {"no language, empty identifier", std::nullopt, {}, "", QString()},
    };
    for (const Row& row : rows) {
        framework.setEquivalent(row.equivalent);
        framework.setSupported(row.supported);
        const AppleEngineAvailability result = availability(row.asked);
        EXPECT_EQ(result, AppleEngineAvailability::unsupportedLanguage(row.payload)) << row.name;
        EXPECT_EQ(result.kind(), AppleEngineAvailability::languageUnsupported) << row.name;
    }
}

TEST_F(AppleSpeechEngineTest, UsableLocaleIsTheFrameworksEquivalent)
{
    framework.setEquivalent(Locale(QStringLiteral("en-US")));
    framework.setSupported({Locale(QStringLiteral("en-US")), Locale(QStringLiteral("de-DE"))});
    const std::optional<Locale> usable = run(AppleSpeechEngine::usableLocale(Locale(QStringLiteral("en_AU"))));
    ASSERT_TRUE(usable.has_value());
    // en_AU was asked for, yet the framework's own en-US comes back, and that is the locale to
    // transcribe with.
    EXPECT_EQ(usable->identifier(), QStringLiteral("en-US"));
}

TEST_F(AppleSpeechEngineTest, TheCallerResumesOnItsOwnExecutor)
{
    framework.setEquivalent(Locale(QStringLiteral("en-US")));
    framework.setSupported({Locale(QStringLiteral("en-US"))});
    // Replaces the pool with an executor that runs a job only when told to, so that each hop
    // becomes visible.
    ManualExecutor pool;
    ScopedPoolOverride poolOverride{pool};
    bool resumedOnCaller = false;
    auto handle = spawn(executor, [&]() -> Task<AppleEngineAvailability> {
        AppleEngineAvailability result = co_await AppleSpeechEngine::availability(Locale(QStringLiteral("en_US")));
        // Taken right after the await, where a resumption on the pool would show.
        resumedOnCaller = Executor::current() == &executor;
        co_return result;
    });
    int poolJobs = 0;
    while (!handle.isFinished()) {
        const bool callerWorked = executor.runOne();
        const bool poolWorked = pool.runOne();
        poolJobs += poolWorked ? 1 : 0;
        // If neither queue had a job while the task is unfinished, nothing could complete it;
        // failing here avoids an endless loop.
        ASSERT_TRUE(callerWorked || poolWorked);
    }
    // The questions ran on the pool, the answer came back to the caller.
    EXPECT_GE(poolJobs, 3);
    EXPECT_EQ(handle.get(), AppleEngineAvailability::supported);
    EXPECT_TRUE(resumedOnCaller);
}

TEST(AppleEngineAvailability, EqualityComparesCaseAndPayload)
{
    const auto ru = AppleEngineAvailability::unsupportedLanguage(QStringLiteral("ru"));
    EXPECT_EQ(ru, AppleEngineAvailability::unsupportedLanguage(QStringLiteral("ru")));
    // Payloads are compared with their letter case, unlike the locales in the supported list.
    EXPECT_NE(ru, AppleEngineAvailability::unsupportedLanguage(QStringLiteral("RU")));
    EXPECT_NE(ru, AppleEngineAvailability::supported);
    EXPECT_NE(ru, AppleEngineAvailability::noFramework);
    // Wrapped so that two availability values are compared rather than two bare enumerators.
    EXPECT_NE(AppleEngineAvailability(AppleEngineAvailability::supported), AppleEngineAvailability::noFramework);
}

} // namespace
} // namespace zelk
