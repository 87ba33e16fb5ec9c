#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

namespace zelk::bench {

// The dictation-style sentences of the recognition benchmarks (DictationSentences.txt), each
// spoken by the tests' speech helper, and the count of word errors against them.
class DictationSet {
public:
    struct Sentence {
        QString text;
        // 16 kHz mono, with a little silence before and after, as a dictation holds it.
        std::vector<float> samples;
    };

    // Every sentence spoken; empty when the list cannot be read or a sentence cannot be spoken.
    static const std::vector<Sentence>& sentences();
    // The lower-case words of `text`, without punctuation.
    static QStringList words(const QString& text);
    // The substitutions, deletions and insertions that turn the words of `reference` into
    // those of `heard`.
    static int wordErrors(const QString& reference, const QString& heard);
    // The samples as the decoder takes them.
    static std::vector<std::int16_t> int16(const std::vector<float>& samples);
};

} // namespace zelk::bench
