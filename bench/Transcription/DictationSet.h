#pragma once

#include <QString>

#include <cstdint>
#include <vector>

namespace zelk::bench {

// The dictation-style sentences of the recognition benchmarks (DictationSentences.txt), each
// spoken by the tests' speech helper; words are counted with the tests' SpokenWords.
class DictationSet {
public:
    struct Sentence {
        QString text;
        // 16 kHz mono, with a little silence before and after, as a dictation holds it.
        std::vector<float> samples;
    };

    // Every sentence spoken; empty when the list cannot be read or a sentence cannot be spoken.
    static const std::vector<Sentence>& sentences();
    // The samples as the decoder takes them.
    static std::vector<std::int16_t> int16(const std::vector<float>& samples);
};

} // namespace zelk::bench
