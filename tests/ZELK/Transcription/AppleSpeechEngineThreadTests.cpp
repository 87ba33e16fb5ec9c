/*
 * Checks availability answers and whole dictations of AppleSpeechEngine while its work runs on
 * pool threads. The availability tests install a framework, spawn detached tasks and block on
 * their handles. The dictation tests share a fixture that gives the main actor a manual executor,
 * so main-actor tasks advance while the test thread pumps it inside await(). A dictation goes
 * start, feed, finish, with the chunks read from the stream that start returned. Tests that need
 * the pocketsphinx model or the speech tools skip themselves where these are absent.
 */
#include "FakeSpeechFramework.h"
#include "Platform/SpeechFramework/PocketsphinxSpeechFramework.h"
#include "Runtime/Runtime.h"
#include "SpokenAudio.h"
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
            // The captured pointer refers to a string literal, so it stays valid after the loop
            // has moved on, whenever the pool gets to the task.
            return AppleSpeechEngine::availability(Locale(QString::fromLatin1(identifier)));
        }));
    // The fake names en-US as every locale's equivalent.
    for (const auto& handle : handles) {
        handle.wait();
        EXPECT_EQ(handle.get(), AppleEngineAvailability::supported);
    }

    // Changed only after all four handles were waited for, since those tasks query the same fake.
    // The supported list still holds en-US, so the missing equivalent alone turns the answer; it
    // carries the bare language, "ru" from ru_RU.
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
    // The British locale counts as supported although the model probed above is en-us.
    EXPECT_EQ(english.get(), AppleEngineAvailability::supported);
    EXPECT_EQ(russian.get(), AppleEngineAvailability::unsupportedLanguage(QStringLiteral("ru")));
}

// A whole dictation through pocketsphinx on real threads: the pool, the engine's actor and the
// decoder's thread; the main actor runs on the test's thread.
class AppleSpeechEngineOverPocketsphinx : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (framework.installedModels().isEmpty())
            GTEST_SKIP() << "pocketsphinx-en-us is not installed";
        if (!test::SpokenAudio::toolsPresent())
            GTEST_SKIP() << "festival and sox are needed";
    }

    template <typename T>
    T await(TaskHandle<T> handle)
    {
        // Pumps the main actor on this thread until the task ends, for at most 60 seconds. A plain
        // handle.wait() would block the one thread that runs main-actor tasks, and a task needing
        // it would never finish. A timeout is recorded as a failure, but get() is still called.
        EXPECT_TRUE(mainActor.runUntil([&] { return handle.isFinished(); }, std::chrono::seconds(60)));
        return handle.get();
    }

    // Reads the stream to its end: every chunk as "text" or "text|final".
    static Task<QStringList> readAll(std::shared_ptr<AsyncStream<TranscriptionChunk>> stream)
    {
        QStringList chunks;
        while (true) {
            std::optional<TranscriptionChunk> chunk = co_await stream->next();
            if (!chunk)
                break;
            // A partial "hello" is kept as "hello", a final one as "hello|final", so one string
            // list records both text and kind in order.
            chunks << chunk->text + (chunk->isFinal ? QStringLiteral("|final") : QString());
        }
        co_return chunks;
    }

    // Members are destroyed in reverse order, so each scoped installer goes before the executor or
    // framework it was given.
    ManualExecutor mainActor;
    ScopedMainActor installedMainActor{mainActor};
    PocketsphinxSpeechFramework framework{PocketsphinxSpeechFramework::standardModelRoot()};
    test::ScopedSpeechFramework installed{framework};
};

TEST_F(AppleSpeechEngineOverPocketsphinx, ASpokenSentenceEndsInOneFinalChunk)
{
    const std::vector<float> samples = test::SpokenAudio::samples(QStringLiteral("Hello world, this is a test."));
    ASSERT_FALSE(samples.empty());
    auto engine = std::make_shared<AppleSpeechEngine>(Locale(QStringLiteral("en_US")));
    auto stream = std::make_shared<AsyncStream<TranscriptionChunk>>();
    await(spawn(mainActor, [engine, stream]() -> Task<void> { *stream = co_await engine->start(); }));
    ASSERT_TRUE(stream->isValid());
    // Left running while the audio is fed: it moves forward whenever a later await() pumps the
    // main actor, and is collected after finish().
    auto reading = spawn(mainActor, [stream] { return readAll(stream); });
    await(spawnDetached([engine, samples]() -> Task<void> {
        const AudioFormat format = PocketsphinxSpeechFramework::audioFormat();
        // Feeds pieces of 1600 samples with a shorter last one: 4000 samples give 1600, 1600 and
        // 800. Each feed is awaited before the next, which keeps the audio in order.
        for (std::size_t at = 0; at < samples.size(); at += 1600) {
            const std::size_t end = std::min(samples.size(), at + 1600);
            AudioBuffer buffer(format, std::vector<float>(samples.begin() + long(at), samples.begin() + long(end)));
            co_await engine->feed(AudioChunk(std::move(buffer)));
        }
    }));
    await(spawn(mainActor, [engine] { return engine->finish(); }));
    const QStringList chunks = await(reading);
    ASSERT_FALSE(chunks.isEmpty());
    // Equality with a one-element list demands two things: a single final chunk, and that it is
    // the last one.
    EXPECT_EQ(chunks.filter(QStringLiteral("|final")), QStringList{chunks.last()});
    // The marker takes 6 characters, so a longer string means the final chunk holds some text.
    EXPECT_GT(chunks.last().size(), QStringLiteral("|final").size()) << "nothing recognised";
}

TEST_F(AppleSpeechEngineOverPocketsphinx, AFinishDuringTheStartEndsTheStream)
{
    auto engine = std::make_shared<AppleSpeechEngine>(Locale(QStringLiteral("en_US")));
    auto stream = std::make_shared<AsyncStream<TranscriptionChunk>>();
    auto started = spawn(mainActor, [engine, stream]() -> Task<void> { *stream = co_await engine->start(); });
    // Spawned with no await after the start, so the finish can reach the engine before the start
    // has completed.
    auto finished = spawn(mainActor, [engine] { return engine->finish(); });
    await(finished);
    await(started);
    ASSERT_TRUE(stream->isValid());
    // Whatever the finish found, the stream ends once the controller's second finish comes.
    await(spawn(mainActor, [engine] { return engine->finish(); }));
    const QStringList chunks = await(spawn(mainActor, [stream] { return readAll(stream); }));
    // Even a dictation cut short this early must deliver a closing final chunk, though its text
    // may be empty.
    ASSERT_FALSE(chunks.isEmpty());
    EXPECT_TRUE(chunks.last().endsWith(QStringLiteral("|final")));
}

} // namespace
} // namespace zelk
