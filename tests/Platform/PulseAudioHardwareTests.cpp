// The PulseAudio layer against a server that accepts the connection and never answers: no
// read and no request may wait for it past its bound.

#include "Platform/Audio/PulseAudioHardware.h"
#include "Platform/Audio/PulseCaptureSession.h"

#include "RuntimeFixture.h"

#include <QLocalServer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace zelk {
namespace {

using namespace std::chrono_literals;

class HungServerTest : public test::RuntimeTest {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        // Listening is enough: the kernel completes the connection, and nobody ever answers.
        ASSERT_TRUE(server.listen(folder.filePath(QStringLiteral("native"))));
        hardware = std::make_unique<PulseAudioHardware>(QByteArray("unix:") + folder.filePath(QStringLiteral("native")).toUtf8());
    }
    void TearDown() override { hardware.reset(); }

    // Runs `task` on the main actor, moving the manual clock on by `by` once it is waiting.
    template <typename T>
    TaskHandle<T> runFor(Task<T> task, Duration by)
    {
        auto handle = spawn(executor, std::move(task));
        executor.runUntil([] { return false; }, 50ms); // let the audio thread take the request
        advance(by);
        executor.runUntil([&] { return handle.isFinished(); }, 5s);
        return handle;
    }

    QTemporaryDir folder{QStringLiteral("/tmp/zelk-hung-XXXXXX")};
    QLocalServer server;
    std::unique_ptr<PulseAudioHardware> hardware;
};

TEST_F(HungServerTest, readsAnswerNothingAtOnceAndWaitsEndAtTheirBound)
{
    EXPECT_TRUE(hardware->sources().empty());
    EXPECT_EQ(hardware->defaultSinkID(), std::nullopt);
    EXPECT_EQ(hardware->sinkVolume(1), std::nullopt);
    hardware->setSinkVolume(1, 0.5f); // goes nowhere, waits for nothing
    EXPECT_EQ(hardware->microphoneAuthorization(), MicrophoneAuthorization::authorized);

    auto ready = runFor(withTimeout(2s, hardware->ready()), 2s);
    ASSERT_TRUE(ready.isFinished()) << "waiting for the server outlived its bound";
    EXPECT_THROW(ready.get(), TimeoutError);

    auto confirmed = runFor(withTimeout(500ms, hardware->confirmWrites()), 500ms);
    ASSERT_TRUE(confirmed.isFinished());
    EXPECT_ANY_THROW(confirmed.get());
}

TEST_F(HungServerTest, aRecordingCannotStartWithoutAnAnsweringServer)
{
    PulseCaptureSession session(*hardware);
    const AudioFormat format{16000, 1, AudioFormat::SampleType::float32, true};
    auto started = runFor(withTimeout(2s, session.start(QStringLiteral("zelk_test_mic"), format, [](const AudioBuffer&) {}, {})), 2s);
    ASSERT_TRUE(started.isFinished());
    EXPECT_ANY_THROW(started.get());
}

} // namespace
} // namespace zelk
