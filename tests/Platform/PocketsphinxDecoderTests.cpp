// The decoder's searches on speech it can hear: whichever ends an utterance, the words said come
// out, and the next utterance starts clean.

#include "Platform/SpeechFramework/PocketsphinxDecoder.h"
#include "Platform/SpeechFramework/PocketsphinxSpeechFramework.h"
#include "SpokenAudio.h"
#include "SpokenWords.h"
#include "TextPrinters.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <future>
#include <optional>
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

// A decoder of the first installed model; none when no model is installed.
std::unique_ptr<PocketsphinxDecoder> installedDecoder(PocketsphinxDecoder::Passes passes = {})
{
    const QList<PocketsphinxSpeechFramework::Model> models =
        PocketsphinxSpeechFramework(PocketsphinxSpeechFramework::standardModelRoot()).installedModels();
    if (models.isEmpty())
        return nullptr;
    const PocketsphinxSpeechFramework::Model& model = models.first();
    return std::make_unique<PocketsphinxDecoder>(model.acousticModel, model.dictionary, model.languageModel, passes);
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
        decoder = installedDecoder(GetParam().passes);
        if (!decoder)
            GTEST_SKIP() << "pocketsphinx-en-us is not installed";
        ASSERT_TRUE(test::SpokenAudio::toolsPresent()) << "festival and sox are needed";
        first = int16(test::SpokenAudio::samples(kFirst));
        second = int16(test::SpokenAudio::samples(kSecond));
        ASSERT_FALSE(first.empty());
        ASSERT_FALSE(second.empty());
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

// Two sentences that each hold a term the recogniser's dictionary lacks, and a decoder.
class PocketsphinxDecoderPhrases : public ::testing::Test {
protected:
    void SetUp() override
    {
        decoder = installedDecoder();
        if (!decoder)
            GTEST_SKIP() << "pocketsphinx-en-us is not installed";
        if (!test::SpokenAudio::toolsPresent())
            GTEST_SKIP() << "festival's HTS voice and sox are needed";
        terraform = int16(
            test::SpokenAudio::samples(QStringLiteral("Please write the network plan in Terraform before Friday.")));
        redis = int16(test::SpokenAudio::samples(QStringLiteral("The cache lives in Redis and expires after ten minutes.")));
        ASSERT_FALSE(terraform.empty());
        ASSERT_FALSE(redis.empty());
    }

    std::vector<std::int16_t> terraform;
    std::vector<std::int16_t> redis;
    std::unique_ptr<PocketsphinxDecoder> decoder;
};

// The dictionary's words as dictations come and go: a word is heard while the phrases hold it,
// also after the model was unloaded and loaded again, and never while they lack it, also once
// it was taught; a word the voice says otherwise than espeak-ng's reading is heard through one
// of its other readings ("Redis" as "red is").
TEST_F(PocketsphinxDecoderPhrases, EachDictationHearsItsOwnPhrasesOnly)
{
    PocketsphinxDecoder& decoder = *this->decoder;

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

// Runs `step` on the decoder's thread, as the application does, and waits for it and for what
// it queued there.
template <typename F>
auto onThread(PocketsphinxDecoder& decoder, F step)
{
    using Result = decltype(step());
    std::packaged_task<Result()> job(std::move(step));
    std::future<Result> done = job.get_future();
    decoder.thread().enqueue([&job] { job(); });
    done.wait();
    std::promise<void> drained;
    decoder.thread().enqueue([&drained] { drained.set_value(); });
    drained.get_future().wait();
    return done.get();
}

// The words given to teach() join the search at the load, at once while the model is loaded,
// and once a dictation that has the decoder lets go of it, whose utterance goes on untouched.
TEST(PocketsphinxDecoderTeaching, TheKeptWordsAreTaughtWheneverTheDecoderIsFree)
{
    const std::unique_ptr<PocketsphinxDecoder> installed = installedDecoder();
    if (!installed)
        GTEST_SKIP() << "pocketsphinx-en-us is not installed";
    PocketsphinxDecoder& decoder = *installed;
    const QStringList both = {QStringLiteral("Terraform"), QStringLiteral("Redis")};
    std::uint64_t owner = 0;

    struct Step {
        const char* name;
        std::function<void()> act;
        bool terraform;
        bool redis;
    };
    const Step steps[] = {
        {"given before the load", [&] { onThread(decoder, [&] { decoder.teach({QStringLiteral("Terraform")}); }); },
         false, false},
        // As the launch loads it, off the decoder's thread.
        {"at the load", [&] { decoder.load(); }, true, false},
        {"while a dictation has the decoder",
         [&] {
             owner = onThread(decoder, [&] { return decoder.begin(); });
             onThread(decoder, [&] { decoder.teach(both); });
             EXPECT_TRUE(onThread(decoder, [&] { return decoder.isCurrent(owner); }));
         },
         true, false},
        {"once the dictation lets go", [&] { onThread(decoder, [&] { decoder.endUtterance(owner, false); }); }, true,
         true},
        {"after the model went", [&] { ASSERT_TRUE(onThread(decoder, [&] { return decoder.unload(); })); }, false,
         false},
        {"at the next load", [&] { onThread(decoder, [&] { decoder.load(); }); }, true, true},
        {"a change while loaded", [&] { onThread(decoder, [&] { decoder.teach({QStringLiteral("Redis")}); }); }, true,
         true},
    };
    for (const Step& step : steps) {
        step.act();
        // The load queues its teaching on the decoder's thread.
        const auto [terraform, redis] = onThread(decoder, [&] {
            return std::pair{decoder.knows(QStringLiteral("terraform")), decoder.knows(QStringLiteral("redis"))};
        });
        EXPECT_EQ(terraform, step.terraform) << step.name;
        EXPECT_EQ(redis, step.redis) << step.name;
    }
}

// Taught words are heard only in the dictations whose phrases hold them.
TEST_F(PocketsphinxDecoderPhrases, TaughtWordsAreHeardOnlyWithTheirPhrases)
{
    PocketsphinxDecoder& decoder = *this->decoder;
    onThread(decoder, [&] {
        decoder.load();
        decoder.teach({QStringLiteral("Terraform"), QStringLiteral("Redis")});
    });
    ASSERT_TRUE(onThread(decoder, [&] { return decoder.knows(QStringLiteral("redis")); }));

    struct Row {
        std::optional<QStringList> phrases;
        bool terraformHeard;
        bool redisHeard;
    };
    const Row rows[] = {
        {std::nullopt, false, false},
        {QStringList{QStringLiteral("Redis")}, false, true},
        {QStringList{}, false, false},
        {QStringList{QStringLiteral("Terraform")}, true, false},
    };
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        for (const auto& [samples, word, heard] :
             {std::tuple{&terraform, "terraform", rows[i].terraformHeard}, std::tuple{&redis, "redis", rows[i].redisHeard}}) {
            const QString words = onThread(decoder, [&, samples = samples] {
                if (rows[i].phrases)
                    decoder.usePhrases(*rows[i].phrases);
                const std::uint64_t owner = decoder.begin();
                feed(decoder, owner, *samples);
                return decoder.endUtterance(owner, false);
            });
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
