/*
 * Synthesises each sound once, on first use, into a function-local static, so the returned samples
 * stay valid and unchanged while playback on another thread reads them.
 */
#include "SoundShapes.h"

#include <cmath>
#include <numbers>

namespace zelk {

namespace {

// A decaying sine whose frequency glides from `startHz` to `endHz`, with a 2 ms fade-in so that
// it starts without a click.
std::vector<float> ping(double seconds, double startHz, double endHz, double decay, float amplitude)
{
    // A length of 0.15 s at 48000 Hz makes 7200 samples.
    const auto frames = std::size_t(seconds * SoundShapes::kSoundRate);
    std::vector<float> samples(frames);
    double phase = 0;
    for (std::size_t i = 0; i < frames; ++i) {
        const double t = double(i) / SoundShapes::kSoundRate;
        const double hz = startHz + (endHz - startHz) * t / seconds;
        // The phase is summed step by step because the frequency changes. Using sin(2 * pi * hz *
        // t) would glide twice as far, ending pop() at -200 Hz instead of 250.
        phase += 2.0 * std::numbers::pi * hz / SoundShapes::kSoundRate;
        const double attack = std::min(1.0, t / 0.002);
        // At its last sample tink() has decayed to about e^-5, under 1 percent, so it ends without
        // an audible cut.
        samples[i] = float(amplitude * attack * std::exp(-t / decay) * std::sin(phase));
    }
    return samples;
}

} // namespace

const std::vector<float>& SoundShapes::tink()
{
    static const std::vector<float> samples = ping(0.15, 3300.0, 3300.0, 0.03, 0.35f);
    return samples;
}

const std::vector<float>& SoundShapes::pop()
{
    static const std::vector<float> samples = ping(0.1, 700.0, 250.0, 0.025, 0.5f);
    return samples;
}

const std::vector<float>* SoundShapes::named(const QString& name)
{
    if (name == QLatin1String("Tink"))
        return &tink();
    if (name == QLatin1String("Pop"))
        return &pop();
    return nullptr;
}

} // namespace zelk
