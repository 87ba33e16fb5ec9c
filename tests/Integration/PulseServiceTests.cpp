// The PulseAudio fixture routes what is played into its voice sink to its mono source, so
// audio tests can capture a sound they play themselves, and keeps the default sink apart.

#include "TestServices.h"

#include <gtest/gtest.h>

#include <pulse/error.h>
#include <pulse/simple.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr unsigned kRate = 48000;
constexpr int kChunkFrames = kRate / 10;
constexpr double kToneHz = 1234.0;
constexpr float kToneAmplitude = 0.5f;

struct SimpleCloser {
    void operator()(pa_simple* stream) const { pa_simple_free(stream); }
};
using SimplePtr = std::unique_ptr<pa_simple, SimpleCloser>;

const pa_sample_spec kSpec{PA_SAMPLE_FLOAT32LE, kRate, 1};

SimplePtr openStream(const QByteArray& server, pa_stream_direction_t direction,
                     const char* device, std::string& failure)
{
    // Small fragments so that the recording follows the tone closely.
    const std::uint32_t fragment = kChunkFrames * sizeof(float);
    const pa_buffer_attr attributes{std::uint32_t(-1), std::uint32_t(-1), std::uint32_t(-1),
                                    std::uint32_t(-1), fragment};
    int error = 0;
    SimplePtr stream(pa_simple_new(server.constData(), "zelk-tests", direction, device,
                                   "service smoke test", &kSpec, nullptr,
                                   direction == PA_STREAM_RECORD ? &attributes : nullptr, &error));
    if (!stream)
        failure = std::string("cannot open a stream on ") + device + ": " + pa_strerror(error);
    return stream;
}

// The amplitude of the kToneHz component of `samples` (Goertzel), so that sound from other
// tests sharing the sink does not count as our tone.
double toneAmplitude(const std::vector<float>& samples)
{
    const double coefficient = 2.0 * std::cos(2.0 * std::numbers::pi * kToneHz / kRate);
    double previous = 0.0;
    double beforePrevious = 0.0;
    for (const float sample : samples) {
        const double current = sample + coefficient * previous - beforePrevious;
        beforePrevious = previous;
        previous = current;
    }
    const double power =
        previous * previous + beforePrevious * beforePrevious - coefficient * previous * beforePrevious;
    return 2.0 * std::sqrt(std::max(power, 0.0)) / double(samples.size());
}

class PulseService : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_server = zelk::test::serviceAddress(QStringLiteral("pulse"));
        ASSERT_FALSE(m_server.isEmpty()) << "the pulse fixture published no server";
        std::string failure;
        m_recorder = openStream(m_server, PA_STREAM_RECORD, zelk::test::kTestSource, failure);
        ASSERT_TRUE(m_recorder) << failure;
    }

    // The tone amplitude of the next tenth of a second from the source, or -1 on error.
    double recordChunk()
    {
        std::vector<float> chunk(kChunkFrames);
        int error = 0;
        if (pa_simple_read(m_recorder.get(), chunk.data(), chunk.size() * sizeof(float), &error) < 0) {
            ADD_FAILURE() << "reading from " << zelk::test::kTestSource << ": " << pa_strerror(error);
            return -1.0;
        }
        return toneAmplitude(chunk);
    }

    QByteArray m_server;
    SimplePtr m_recorder;
};

TEST_F(PulseService, toneIntoTheVoiceSinkIsHeardFromTheSourceAndSilenceIsNot)
{
    constexpr double kHeard = kToneAmplitude / 2;
    constexpr double kQuiet = 0.01;

    double loudestBefore = 0.0;
    for (int i = 0; i < 5; ++i)
        loudestBefore = std::max(loudestBefore, recordChunk());
    EXPECT_LT(loudestBefore, kQuiet) << "the source carries the tone before it is played";

    std::string playbackFailure;
    SimplePtr player = openStream(m_server, PA_STREAM_PLAYBACK, zelk::test::kTestVoiceSink, playbackFailure);
    ASSERT_TRUE(player) << playbackFailure;

    std::atomic<bool> stop = false;
    std::thread playback([&] {
        std::vector<float> chunk(kChunkFrames);
        long frame = 0;
        // At most five seconds of tone, in tenths, until the recording has heard it.
        for (int i = 0; i < 50 && !stop; ++i) {
            for (float& sample : chunk) {
                sample = kToneAmplitude
                    * float(std::sin(2.0 * std::numbers::pi * kToneHz * double(frame++) / kRate));
            }
            int error = 0;
            if (pa_simple_write(player.get(), chunk.data(), chunk.size() * sizeof(float), &error) < 0) {
                playbackFailure = pa_strerror(error);
                return;
            }
        }
    });

    double loudest = 0.0;
    // Bounded by the amount of audio read, not by a clock: ten seconds of source at most.
    for (int i = 0; i < 100 && loudest < kHeard; ++i)
        loudest = std::max(loudest, recordChunk());
    stop = true;
    playback.join();

    EXPECT_TRUE(playbackFailure.empty()) << "playing into " << zelk::test::kTestVoiceSink << ": " << playbackFailure;
    EXPECT_GE(loudest, kHeard) << "the tone played into " << zelk::test::kTestVoiceSink
                               << " did not reach " << zelk::test::kTestSource
                               << " (loudest tone amplitude " << loudest << ")";
}

} // namespace
