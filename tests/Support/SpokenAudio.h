#pragma once

#include <QString>

#include <vector>

namespace zelk::test {

// Speech made by espeak-ng, for tests and benchmarks that need a recogniser to hear words.
class SpokenAudio {
public:
    // `sentence` spoken, followed by `silenceSeconds` of silence, as 16 kHz mono float
    // samples; empty when espeak-ng or sox is missing or fails.
    static std::vector<float> samples(const QString& sentence, double silenceSeconds = 0.5);
    // `sentence` spoken into a WAV file at `path`; false when espeak-ng is missing or fails.
    static bool writeWav(const QString& sentence, const QString& path);
    // Whether espeak-ng and sox can be run.
    static bool toolsPresent();
};

} // namespace zelk::test
