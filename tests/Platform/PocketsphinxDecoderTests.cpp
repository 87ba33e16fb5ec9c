// The decoder's searches on speech it can hear: whichever ends an utterance, the words said come
// out, and the next utterance starts clean.

#include "Platform/SpeechFramework/PocketsphinxDecoder.h"
#include "Platform/SpeechFramework/PocketsphinxSpeechFramework.h"
#include "SpokenAudio.h"
#include "SpokenWords.h"
#include "TextPrinters.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>

namespace zelk {
namespace {

const QString kFirst = QStringLiteral("Please call me tomorrow morning about the new office.");
const QString kSecond = QStringLiteral("Thank you very much for your help.");

std::vector<std::int16_t> int16(const std::vector<float>& samples)
{
    std::vector<std::int16_t> out(samples.size());
    std::transform(samples.begin(), samples.end(), out.begin(),
                   [](float sample) { return std::int16_t(std::clamp(sample * 32767.0f, -32768.0f, 32767.0f)); });
    return out;
}

void feed(PocketsphinxDecoder& decoder, std::uint64_t owner, const std::vector<std::int16_t>& samples)
{
    // In the capture's 100 ms buffers.
    for (std::size_t at = 0; at < samples.size(); at += 1600)
        decoder.process(owner, std::span(samples.data() + at, std::min<std::size_t>(1600, samples.size() - at)));
}

struct Setting {
    const char* name;
    PocketsphinxDecoder::Passes passes;
};

void PrintTo(const Setting& setting, std::ostream* out)
{
    *out << setting.name;
}

class PocketsphinxDecoderWords : public ::testing::TestWithParam<Setting> {
protected:
    void SetUp() override
    {
        const QList<PocketsphinxSpeechFramework::Model> models =
            PocketsphinxSpeechFramework(PocketsphinxSpeechFramework::standardModelRoot()).installedModels();
        if (models.isEmpty())
            GTEST_SKIP() << "pocketsphinx-en-us is not installed";
        ASSERT_TRUE(test::SpokenAudio::toolsPresent()) << "festival and sox are needed";
        first = int16(test::SpokenAudio::samples(kFirst));
        second = int16(test::SpokenAudio::samples(kSecond));
        ASSERT_FALSE(first.empty());
        ASSERT_FALSE(second.empty());
        const PocketsphinxSpeechFramework::Model& model = models.first();
        decoder = std::make_unique<PocketsphinxDecoder>(model.acousticModel, model.dictionary, model.languageModel,
                                                        GetParam().passes);
    }

    std::vector<std::int16_t> first;
    std::vector<std::int16_t> second;
    std::unique_ptr<PocketsphinxDecoder> decoder;
};

// Each sentence is one utterance; the second follows the first at once, in the same owner's
// next utterance. A sentence this clear allows one wrong word at most.
TEST_P(PocketsphinxDecoderWords, EachUtteranceEndsWithItsOwnWords)
{
    const std::uint64_t owner = decoder->begin();
    feed(*decoder, owner, first);
    const QString heardFirst = decoder->endUtterance(owner, true);
    EXPECT_LE(test::SpokenWords::errors(kFirst, heardFirst), 1) << heardFirst.toStdString();
    feed(*decoder, owner, second);
    const QString heardSecond = decoder->endUtterance(owner, false);
    EXPECT_LE(test::SpokenWords::errors(kSecond, heardSecond), 1) << heardSecond.toStdString();
    EXPECT_FALSE(decoder->isCurrent(owner));
}

// The best path over a limit of half a second, well under either sentence: both end with the
// first pass's words.
INSTANTIATE_TEST_SUITE_P(Passes, PocketsphinxDecoderWords,
                         ::testing::Values(Setting{"firstPassOnly", {false, false}},
                                           Setting{"bestPath", {}},
                                           Setting{"bestPathOverItsLimit", {false, true, 50}}),
                         [](const auto& info) { return std::string(info.param.name); });

// The dictionary's words as dictations come and go: a word is heard while the phrases hold it,
// also after the model was unloaded and loaded again, and never while they lack it, also once
// it was taught; a word the voice says otherwise than espeak-ng's reading is heard through one
// of its other readings ("Redis" as "red is").
TEST(PocketsphinxDecoderPhrases, EachDictationHearsItsOwnPhrasesOnly)
{
    const QList<PocketsphinxSpeechFramework::Model> models =
        PocketsphinxSpeechFramework(PocketsphinxSpeechFramework::standardModelRoot()).installedModels();
    if (models.isEmpty())
        GTEST_SKIP() << "pocketsphinx-en-us is not installed";
    if (!test::SpokenAudio::toolsPresent())
        GTEST_SKIP() << "festival's HTS voice and sox are needed";
    const std::vector<std::int16_t> terraform =
        int16(test::SpokenAudio::samples(QStringLiteral("Please write the network plan in Terraform before Friday.")));
    const std::vector<std::int16_t> redis =
        int16(test::SpokenAudio::samples(QStringLiteral("The cache lives in Redis and expires after ten minutes.")));
    ASSERT_FALSE(terraform.empty());
    ASSERT_FALSE(redis.empty());
    PocketsphinxDecoder decoder(models.first().acousticModel, models.first().dictionary, models.first().languageModel);

    const QString kombucha = QStringLiteral("Kombucha");
    struct Row {
        QStringList phrases;
        bool unloadFirst;
        bool terraformHeard;
        bool redisHeard;
    };
    const Row rows[] = {
        {{QStringLiteral("Terraform"), QStringLiteral("Redis")}, false, true, true},
        {{QStringLiteral("Terraform"), QStringLiteral("Redis")}, true, true, true},
        {{QStringLiteral("Terraform")}, false, true, false},
        {{kombucha}, false, false, false},
        {{kombucha, QStringLiteral("Redis"), QStringLiteral("Terraform")}, false, true, true},
        {{}, false, false, false},
        {{QStringLiteral("Redis")}, false, false, true},
    };
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        if (rows[i].unloadFirst) {
            ASSERT_TRUE(decoder.unload());
        }
        decoder.usePhrases(rows[i].phrases);
        for (const auto& [samples, word, heard] :
             {std::tuple{&terraform, "terraform", rows[i].terraformHeard}, std::tuple{&redis, "redis", rows[i].redisHeard}}) {
            const std::uint64_t owner = decoder.begin();
            feed(decoder, owner, *samples);
            const QString words = decoder.endUtterance(owner, false);
            EXPECT_EQ(test::SpokenWords::words(words).contains(QString::fromLatin1(word)), heard)
                << "dictation " << i << ": " << words.toStdString();
        }
    }
}

TEST(PocketsphinxDecoderPasses, TheBestPathIsSearchedByDefault)
{
    const PocketsphinxDecoder::Passes passes;
    EXPECT_TRUE(passes.bestPath);
    EXPECT_FALSE(passes.flatLexicon);
    EXPECT_GT(passes.bestPathFrames, 0);
}

} // namespace
} // namespace zelk
