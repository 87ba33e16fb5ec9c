#include "DictationSet.h"

#include "SpokenAudio.h"

#include <QFile>

#include <algorithm>

namespace zelk::bench {

const std::vector<DictationSet::Sentence>& DictationSet::sentences()
{
    static const std::vector<Sentence> spoken = [] {
        std::vector<Sentence> out;
        QFile file(QStringLiteral(ZELK_DICTATION_SENTENCES));
        if (!file.open(QIODevice::ReadOnly))
            return out;
        for (const QString& line : QString::fromUtf8(file.readAll()).split(u'\n')) {
            const QString text = line.trimmed();
            if (text.isEmpty() || text.startsWith(u'#'))
                continue;
            Sentence sentence{text, test::SpokenAudio::samples(text, 0.5)};
            if (sentence.samples.empty())
                return std::vector<Sentence>();
            out.push_back(std::move(sentence));
        }
        return out;
    }();
    return spoken;
}

std::vector<std::int16_t> DictationSet::int16(const std::vector<float>& samples)
{
    std::vector<std::int16_t> out(samples.size());
    std::transform(samples.begin(), samples.end(), out.begin(), [](float sample) {
        return std::int16_t(std::clamp(sample * 32767.0f, -32768.0f, 32767.0f));
    });
    return out;
}

} // namespace zelk::bench
