// What the user's dictionary does to recognition, on sentences spoken by festival's HTS voice.
// Twenty-six sentences use twenty-six rare terms (software names, surnames, food and drink), 24
// of which the recogniser's dictionary lacks: the first ten sentences and their eight terms came
// first, the sixteen after them were written later to check that what helps the first ones is
// no accident of theirs. The dictation set of the other recognition benchmarks, which holds none
// of the terms, is the control.
//  - dictionaryTerms/weight:W: with W = 0 the dictionary holds no entries, otherwise the terms
//    are the context's phrases with the phrase model's share W per mille:
//    term_hit_percent (term occurrences heard and written as the dictionary writes them; the
//    first and later sentences also apart, first_hit_percent and later_hit_percent),
//    term_set_wer_percent (case ignored) and control_wer_percent.
//  - applyingContext/phrases:N/change:C/taught:T: what setting N phrases costs on the decoder's
//    thread at the start of a dictation: C = 0 the same phrases as the last dictation's; C = 1
//    other phrases, made of words taught in earlier dictations (an entry left out, another
//    back); C = 2 other phrases with one word never used before. With T = 0 that word rebuilds
//    the search at the start; with T = 1 the phrases were taught ahead of the dictation, as
//    when the dictionary changed, and teach_ms is what that teaching cost beforehand.

#include "DictationSet.h"
#include "SpokenAudio.h"
#include "SpokenWords.h"

#include "Platform/SpeechFramework/PhraseCasing.h"
#include "Platform/SpeechFramework/PocketsphinxDecoder.h"
#include "Platform/SpeechFramework/PocketsphinxSpeechFramework.h"

#include <QRegularExpression>
#include <QStringList>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <vector>

namespace {

using namespace zelk;
using Clock = std::chrono::steady_clock;

const QStringList kTerms = {
    QStringLiteral("Grafana"),    QStringLiteral("Kubernetes"), QStringLiteral("Terraform"), QStringLiteral("Ansible"),
    QStringLiteral("Okonkwo"),    QStringLiteral("kombucha"),   QStringLiteral("Redis"),     QStringLiteral("Szymanski"),
    QStringLiteral("Jupyter"),    QStringLiteral("Zabbix"),     QStringLiteral("TensorFlow"), QStringLiteral("Nextcloud"),
    QStringLiteral("Okafor"),     QStringLiteral("matcha"),     QStringLiteral("GitLab"),    QStringLiteral("Figma"),
    QStringLiteral("Tailwind"),   QStringLiteral("Supabase"),   QStringLiteral("Vercel"),    QStringLiteral("Cloudflare"),
    QStringLiteral("Datadog"),    QStringLiteral("Kotlin"),     QStringLiteral("Adeyemi"),   QStringLiteral("Mwangi"),
    QStringLiteral("sriracha"),   QStringLiteral("Django"),
};
// The sentences before this one came first.
constexpr qsizetype kFirstSentences = 10;

const QStringList kTermSentences = {
    QStringLiteral("Our dashboards in Grafana show every request from the cluster."),
    QStringLiteral("We moved the whole service to Kubernetes last spring."),
    QStringLiteral("Please write the network plan in Terraform before Friday."),
    QStringLiteral("The deployment scripts use Ansible to configure each machine."),
    QStringLiteral("Doctor Okonkwo will review the results on Monday morning."),
    QStringLiteral("She ordered a cold kombucha with her lunch."),
    QStringLiteral("The cache lives in Redis and expires after ten minutes."),
    QStringLiteral("Professor Szymanski asked for the data from Grafana."),
    QStringLiteral("We run Ansible and Terraform together in one pipeline."),
    QStringLiteral("Send the Kubernetes logs to Doctor Okonkwo tonight."),
    QStringLiteral("The notebook in Jupyter crashed when I loaded the data."),
    QStringLiteral("Zabbix sends an alert when the disk is almost full."),
    QStringLiteral("We trained the model with TensorFlow on two machines."),
    QStringLiteral("Our files are shared through Nextcloud with the whole team."),
    QStringLiteral("Doctor Okafor signed the letter this morning."),
    QStringLiteral("He drinks a matcha every afternoon."),
    QStringLiteral("The merge request is waiting in GitLab for your review."),
    QStringLiteral("The designers keep every screen in Figma."),
    QStringLiteral("The new pages are styled with Tailwind."),
    QStringLiteral("We store the user accounts in Supabase."),
    QStringLiteral("The website is deployed on Vercel behind Cloudflare."),
    QStringLiteral("Datadog showed the memory growing all night."),
    QStringLiteral("The mobile app was rewritten in Kotlin last year."),
    QStringLiteral("Mister Adeyemi and Miss Mwangi will join the call."),
    QStringLiteral("She added sriracha to the noodles."),
    QStringLiteral("The old server still runs Django behind a proxy."),
};

QStringList words(const QString& text)
{
    static const QRegularExpression notWord(QStringLiteral("[^A-Za-z' ]"));
    return QString(text).replace(notWord, QStringLiteral(" ")).split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

QString decode(PocketsphinxDecoder& decoder, const std::vector<std::int16_t>& samples)
{
    const std::uint64_t owner = decoder.begin();
    for (std::size_t at = 0; at < samples.size(); at += 1600) {
        const std::size_t count = std::min<std::size_t>(1600, samples.size() - at);
        decoder.process(owner, std::span(samples.data() + at, count));
    }
    return decoder.endUtterance(owner, false);
}

struct Spoken {
    std::vector<std::vector<std::int16_t>> terms;
    std::vector<std::vector<std::int16_t>> control;
    bool complete = true;

    Spoken()
    {
        for (const QString& sentence : kTermSentences)
            terms.push_back(bench::DictationSet::int16(test::SpokenAudio::samples(sentence, 0.3)));
        for (const bench::DictationSet::Sentence& sentence : bench::DictationSet::sentences())
            control.push_back(bench::DictationSet::int16(sentence.samples));
        complete = !control.empty()
            && std::none_of(terms.begin(), terms.end(), [](const auto& samples) { return samples.empty(); });
    }
};

std::unique_ptr<PocketsphinxDecoder> makeDecoder()
{
    const QList<PocketsphinxSpeechFramework::Model> models =
        PocketsphinxSpeechFramework(PocketsphinxSpeechFramework::standardModelRoot()).installedModels();
    if (models.isEmpty())
        return nullptr;
    const PocketsphinxSpeechFramework::Model& model = models.first();
    auto decoder = std::make_unique<PocketsphinxDecoder>(model.acousticModel, model.dictionary, model.languageModel);
    decoder->load();
    // The load queues a teaching on the decoder's thread; it is over before the bench calls
    // the decoder from its own.
    std::promise<void> drained;
    decoder->thread().enqueue([&drained] { drained.set_value(); });
    drained.get_future().wait();
    return decoder;
}

void dictionaryTerms(benchmark::State& state)
{
    static const Spoken spoken;
    std::unique_ptr<PocketsphinxDecoder> decoder = makeDecoder();
    if (!decoder || !spoken.complete) {
        state.SkipWithError("festival's HTS voice, sox and pocketsphinx-en-us are needed");
        return;
    }
    const float weight = float(state.range(0)) / 1000.0f;
    const QStringList phrases = weight > 0 ? kTerms : QStringList();
    const PhraseCasing casing(phrases);
    int hits = 0;
    int occurrences = 0;
    int firstHits = 0;
    int firstOccurrences = 0;
    int termErrors = 0;
    int termWords = 0;
    int controlErrors = 0;
    int controlWords = 0;
    for (auto _ : state) {
        decoder->usePhrases(phrases, weight > 0 ? weight : PocketsphinxDecoder::kPhraseWeight);
        hits = occurrences = firstHits = firstOccurrences = termErrors = termWords = controlErrors = controlWords = 0;
        for (std::size_t i = 0; i < spoken.terms.size(); ++i) {
            const QStringList reference = words(kTermSentences[qsizetype(i)]);
            const QStringList heard = words(casing.apply(decode(*decoder, spoken.terms[i])));
            for (const QString& term : kTerms) {
                const auto said = std::count(reference.begin(), reference.end(), term);
                const auto got = std::min(said, std::count(heard.begin(), heard.end(), term));
                occurrences += int(said);
                hits += int(got);
                if (qsizetype(i) < kFirstSentences) {
                    firstOccurrences += int(said);
                    firstHits += int(got);
                }
            }
            termErrors += test::SpokenWords::errors(kTermSentences[qsizetype(i)], heard.join(u' '));
            termWords += int(reference.size());
        }
        const std::vector<bench::DictationSet::Sentence>& control = bench::DictationSet::sentences();
        for (std::size_t i = 0; i < spoken.control.size(); ++i) {
            controlErrors += test::SpokenWords::errors(control[i].text, decode(*decoder, spoken.control[i]));
            controlWords += int(test::SpokenWords::words(control[i].text).size());
        }
    }
    state.counters["term_hit_percent"] = 100.0 * hits / occurrences;
    state.counters["term_occurrences"] = occurrences;
    state.counters["first_hit_percent"] = 100.0 * firstHits / firstOccurrences;
    state.counters["later_hit_percent"] = 100.0 * (hits - firstHits) / (occurrences - firstOccurrences);
    state.counters["term_set_wer_percent"] = 100.0 * termErrors / termWords;
    state.counters["control_wer_percent"] = 100.0 * controlErrors / controlWords;
}
BENCHMARK(dictionaryTerms)
    ->ArgName("weight")
    ->Arg(0)
    ->Arg(100)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// Forty phrases as a dictionary might hold them (names, products, a few of two words), from
// the terms and more. Variant v leaves one of them out, in turn, and takes the forty-first in
// its place: all are taught once the first variants have run.
QStringList fortyPhrases(int variant)
{
    QStringList phrases = kTerms;
    const QStringList more = {
        QStringLiteral("macchiato"),    QStringLiteral("Nguyen"),       QStringLiteral("Visual Studio Code"),
        QStringLiteral("PostgreSQL"),   QStringLiteral("Wojcik"),       QStringLiteral("Haskell"),
        QStringLiteral("Galloway"),     QStringLiteral("Prometheus"),   QStringLiteral("Elasticsearch"),
        QStringLiteral("Kafka"),        QStringLiteral("RabbitMQ"),     QStringLiteral("Siobhan"),
        QStringLiteral("Niamh"),        QStringLiteral("Tiramisu"),     QStringLiteral("matcha latte"),
    };
    phrases += more;
    const qsizetype left = variant % 40;
    phrases.removeAt(left);
    return phrases.mid(0, 40);
}

void applyingContext(benchmark::State& state)
{
    std::unique_ptr<PocketsphinxDecoder> decoder = makeDecoder();
    if (!decoder) {
        state.SkipWithError("pocketsphinx-en-us is needed");
        return;
    }
    const int change = int(state.range(1));
    const int count = int(state.range(0));
    const bool taughtBefore = state.range(2) != 0;
    double teaching = 0;
    // The words of both variants taught, as after some dictations.
    int variant = 0;
    int fresh = 0;
    decoder->usePhrases(fortyPhrases(1).mid(0, count));
    decoder->usePhrases(fortyPhrases(variant).mid(0, count));
    for (auto _ : state) {
        QStringList phrases;
        if (change == 0) {
            phrases = fortyPhrases(variant).mid(0, count);
        } else {
            variant = 1 - variant;
            phrases = fortyPhrases(variant).mid(0, count);
            if (change == 2)
                phrases.first() += QStringLiteral(" Zork") + QString::number(++fresh);
        }
        if (taughtBefore) {
            const auto teachingStarted = Clock::now();
            decoder->teach(phrases);
            teaching += std::chrono::duration<double, std::milli>(Clock::now() - teachingStarted).count();
        }
        const auto started = Clock::now();
        decoder->usePhrases(phrases);
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - started).count());
    }
    if (taughtBefore)
        state.counters["teach_ms"] = teaching / double(state.iterations());
}
BENCHMARK(applyingContext)
    ->ArgNames({"phrases", "change", "taught"})
    ->Args({40, 0, 0})
    ->Args({40, 1, 0})
    ->Args({40, 2, 0})
    ->Args({40, 2, 1})
    ->Args({8, 1, 0})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

} // namespace
