#pragma once

#include <QString>

#include <vector>

namespace zelk::test {

// Speech made by festival's HTS voice, for tests and benchmarks that need a recogniser to hear
// words. Each sentence is made once and kept in a cache folder of the build.
class SpokenAudio {
public:
    // `sentence` spoken, followed by `silenceSeconds` of silence, as 16 kHz mono float
    // samples; empty when festival or sox is missing or fails.
    static std::vector<float> samples(const QString& sentence, double silenceSeconds = 0.5);
    // `sentence` spoken into a 16 kHz mono WAV file at `path`; false when festival or sox is
    // missing or fails.
    static bool writeWav(const QString& sentence, const QString& path);
    // Whether festival's text2wave and sox can be run.
    static bool toolsPresent();
};

} // namespace zelk::test
