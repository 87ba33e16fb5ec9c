// What every finished dictation costs after recognition: the rule-based clean-up, then a
// dictionary corrector built from the whole dictionary (it is built anew for every dictation)
// and applied to the cleaned text. English and Russian dictations; 200 and 2,000 entries,
// 200 and 2,000 words, to show how the cost grows with the dictionary and the text.

#include "Runtime/Runtime.h"
#include "ZELK/Formatting/RuleBasedFormatter.h"
#include "ZELKDictionary/DictionaryCorrector.h"

#include <QStringList>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <stdexcept>

namespace {

using namespace zelk;

enum Language { english = 0, russian = 1 };

// A small deterministic generator, so every run measures the same texts.
class Random {
public:
    explicit Random(std::uint32_t seed)
        : m_state(seed)
    {
    }
    std::uint32_t next(std::uint32_t bound)
    {
        m_state = m_state * 1664525u + 1013904223u;
        return (m_state >> 8) % bound;
    }

private:
    std::uint32_t m_state;
};

QStringList commonWords(Language language)
{
    if (language == english) {
        return QString::fromUtf8("the we and that this code review will need to run with a new build before our team can "
                                 "ship it so please check what the tests say about memory and time on every machine "
                                 "then send me notes after lunch because I think the plan looks good but some parts "
                                 "still feel slow when people open large files in the editor today")
            .split(u' ');
    }
    return QString::fromUtf8("мы и что это код ревью надо запустить с новой сборкой прежде чем наша команда сможет "
                             "выпустить его поэтому проверь пожалуйста что говорят тесты о памяти и времени на каждой "
                             "машине потом пришли мне заметки после обеда потому что я думаю план хороший но некоторые "
                             "части всё ещё медленные когда люди открывают большие файлы в редакторе сегодня")
        .split(u' ');
}

QStringList syllables(Language language)
{
    if (language == english)
        return QString::fromUtf8("ka lo ven ti mar sel dor ix pre qua zen bro fal tek nor vis").split(u' ');
    return QString::fromUtf8("ка ло вен ти мар сел дор икс пре ква зен бро фал тек нор вис").split(u' ');
}

// A made-up word of two or three syllables, such as a product or a colleague's name.
QString madeUpWord(Random& random, const QStringList& parts)
{
    QString word;
    const auto count = 2 + random.next(2);
    for (std::uint32_t i = 0; i < count; ++i)
        word += parts.at(random.next(std::uint32_t(parts.size())));
    return word;
}

// Enabled corrections heard as one to three made-up words, and a few terms.
QList<DictionaryEntry> dictionary(Language language, int size)
{
    Random random(7u + std::uint32_t(language));
    const QStringList parts = syllables(language);
    QList<DictionaryEntry> entries;
    entries.reserve(size + size / 10);
    for (int i = 0; i < size; ++i) {
        QStringList heard;
        const auto words = 1 + random.next(3);
        for (std::uint32_t w = 0; w < words; ++w)
            heard.append(madeUpWord(random, parts));
        QString written = heard.join(u' ');
        written[0] = written[0].toUpper();
        entries.append(DictionaryEntry(DictionaryEntry::Kind::correction, written, heard.join(u' ')));
        if (i % 10 == 0)
            entries.append(DictionaryEntry(DictionaryEntry::Kind::term, madeUpWord(random, parts)));
    }
    return entries;
}

// A dictation of `words` words: mostly ordinary words, with hesitations, a spoken line
// break now and then, and one heard phrase of the dictionary in about every twenty words.
QString dictation(Language language, int words, const QList<DictionaryEntry>& entries)
{
    Random random(99u + std::uint32_t(language));
    const QStringList vocabulary = commonWords(language);
    QStringList text;
    int written = 0;
    while (written < words) {
        const auto roll = random.next(100);
        if (roll < 5) {
            const DictionaryEntry& entry = entries.at(random.next(std::uint32_t(entries.size())));
            const QString phrase = entry.kind == DictionaryEntry::Kind::correction ? entry.hear : entry.write;
            text.append(phrase);
            written += int(phrase.count(u' ')) + 1;
        } else if (roll < 8) {
            text.append(random.next(2) == 0 ? QStringLiteral("um") : QStringLiteral("uh,"));
            ++written;
        } else if (roll < 9) {
            text.append(QStringLiteral("new line"));
            written += 2;
        } else {
            QString word = vocabulary.at(random.next(std::uint32_t(vocabulary.size())));
            if (random.next(12) == 0)
                word += u'.';
            text.append(word);
            ++written;
        }
    }
    return text.join(u' ');
}

QString ruleCleanup(const QString& text)
{
    // The clean-up hops to the pool; here the pool is an executor run on this thread.
    ManualExecutor executor;
    ScopedPoolOverride pool(executor);
    const RuleBasedFormatter formatter;
    auto handle = spawn(executor, formatter.format(text));
    executor.runUntilIdle();
    if (!handle.isFinished())
        throw std::logic_error("clean-up did not finish");
    return handle.get();
}

// Arguments: language, entries, words.
void finishedDictation(benchmark::State& state)
{
    const auto language = Language(state.range(0));
    const QList<DictionaryEntry> entries = dictionary(language, int(state.range(1)));
    const QString text = dictation(language, int(state.range(2)), entries);
    std::int64_t corrections = 0;
    for (auto _ : state) {
        const QString cleaned = ruleCleanup(text);
        const DictionaryCorrector corrector(entries);
        const DictionaryCorrector::Result result = corrector.apply(cleaned);
        corrections += result.applied.size();
        benchmark::DoNotOptimize(result.text.constData());
    }
    state.counters["rules_applied"] = double(corrections) / double(state.iterations());
    state.counters["s_per_entry_word"] = benchmark::Counter(
        double(state.range(1) * state.range(2)), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The three steps on their own. Arguments: language, entries, words.
void ruleCleanupOnly(benchmark::State& state)
{
    const auto language = Language(state.range(0));
    const QString text = dictation(language, int(state.range(2)), dictionary(language, int(state.range(1))));
    for (auto _ : state)
        benchmark::DoNotOptimize(ruleCleanup(text).constData());
}

void buildCorrector(benchmark::State& state)
{
    const QList<DictionaryEntry> entries = dictionary(Language(state.range(0)), int(state.range(1)));
    for (auto _ : state) {
        const DictionaryCorrector corrector(entries);
        benchmark::DoNotOptimize(&corrector);
    }
}

void applyCorrector(benchmark::State& state)
{
    const auto language = Language(state.range(0));
    const QList<DictionaryEntry> entries = dictionary(language, int(state.range(1)));
    const QString cleaned = ruleCleanup(dictation(language, int(state.range(2)), entries));
    const DictionaryCorrector corrector(entries);
    for (auto _ : state)
        benchmark::DoNotOptimize(corrector.apply(cleaned).text.constData());
}

void sizes(benchmark::internal::Benchmark* b)
{
    for (int language : {english, russian})
        for (int entries : {200, 2000})
            for (int words : {200, 2000})
                b->Args({language, entries, words});
    b->ArgNames({"lang", "entries", "words"})->Unit(benchmark::kMicrosecond);
}

BENCHMARK(finishedDictation)->Apply(sizes);
BENCHMARK(ruleCleanupOnly)->Args({english, 200, 200})->Args({russian, 200, 200})->Args({english, 200, 2000})->Args({russian, 200, 2000})
    ->ArgNames({"lang", "entries", "words"})->Unit(benchmark::kMicrosecond);
BENCHMARK(buildCorrector)->Args({english, 200, 0})->Args({russian, 200, 0})->Args({english, 2000, 0})->Args({russian, 2000, 0})
    ->ArgNames({"lang", "entries", "words"})->Unit(benchmark::kMicrosecond);
BENCHMARK(applyCorrector)->Apply(sizes);

} // namespace
