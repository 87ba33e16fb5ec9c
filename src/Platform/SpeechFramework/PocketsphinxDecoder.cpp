#include "PocketsphinxDecoder.h"

#include "PhraseCasing.h"
#include "SpeechFrameworkError.h"
#include "WordPronunciations.h"

#include <QFile>
#include <QSet>
#include <QTemporaryFile>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include <malloc.h>
#include <pocketsphinx.h>
#include <sphinxbase/ckd_alloc.h>
#include <sphinxbase/ngram_model.h>

namespace zelk {

namespace {

// The library's own search, made from the configured language model when it loads.
constexpr const char* kLibrarySearch = "_default";
// Ours, made again only when the phrases bring a word it was not made with.
constexpr const char* kPhraseSearch = "zelk";

// The names of the models in the set that a phrase search is made with.
constexpr const char* kBaseName = "base";
constexpr const char* kPhrasesName = "phrases";

// The first model of a set of models; none for none.
ngram_model_t* firstModel(ngram_model_t* set)
{
    if (!set)
        return nullptr;
    ngram_model_set_iter_t* first = ngram_model_set_iter(set);
    if (!first)
        return nullptr;
    const char* name = nullptr;
    ngram_model_t* model = ngram_model_set_iter_model(first, &name);
    ngram_model_set_iter_free(first);
    return model;
}

// A bigram model in ARPA form in which every word of the phrases is equally likely, and each
// word of a phrase is likely to be followed by the next. The `silent` words are in it too,
// but with no probability worth the name.
QByteArray phraseModelText(const QList<QStringList>& phrases, const QStringList& silent)
{
    QStringList words;
    QSet<QString> seen;
    QHash<QString, QStringList> followers;
    for (const QStringList& phrase : phrases) {
        for (qsizetype i = 0; i < phrase.size(); ++i) {
            if (!seen.contains(phrase.at(i))) {
                seen.insert(phrase.at(i));
                words << phrase.at(i);
            }
            if (i + 1 < phrase.size() && !followers[phrase.at(i)].contains(phrase.at(i + 1)))
                followers[phrase.at(i)] << phrase.at(i + 1);
        }
    }
    qsizetype bigramCount = 0;
    for (const QStringList& next : std::as_const(followers))
        bigramCount += next.size();
    const double unigram = std::log10(1.0 / double(words.size() + 1));
    // Half of what follows a word that starts a longer phrase goes to the phrase's next word.
    const double backoff = std::log10(0.5);
    QByteArray text;
    text += "\\data\\\nngram 1=" + QByteArray::number(words.size() + silent.size() + 2) + '\n';
    if (bigramCount > 0)
        text += "ngram 2=" + QByteArray::number(bigramCount) + '\n';
    text += "\n\\1-grams:\n-99 <s> 0\n" + QByteArray::number(unigram) + " </s> 0\n";
    for (const QString& word : std::as_const(words)) {
        text += QByteArray::number(unigram) + ' ' + word.toUtf8();
        text += followers.contains(word) ? ' ' + QByteArray::number(backoff) + '\n' : QByteArray(" 0\n");
    }
    for (const QString& word : silent)
        text += "-99 " + word.toUtf8() + " 0\n";
    if (bigramCount > 0) {
        text += "\n\\2-grams:\n";
        for (const QString& word : std::as_const(words)) {
            const QStringList next = followers.value(word);
            for (const QString& following : next)
                text += QByteArray::number(std::log10(0.5 / double(next.size()))) + ' ' + word.toUtf8() + ' '
                    + following.toUtf8() + '\n';
        }
    }
    text += "\n\\end\\\n";
    return text;
}

// The words of each phrase as the recogniser hears them; phrases without any are left out.
QList<QStringList> recogniserPhrases(const QStringList& phrases)
{
    QList<QStringList> heard;
    for (const QString& phrase : phrases) {
        QStringList words = PhraseCasing::recogniserWords(phrase);
        if (!words.isEmpty())
            heard << std::move(words);
    }
    return heard;
}

QStringList distinctWords(const QList<QStringList>& phrases)
{
    QStringList words;
    for (const QStringList& phrase : phrases) {
        for (const QString& word : phrase) {
            if (!words.contains(word))
                words << word;
        }
    }
    return words;
}

} // namespace

// One worker thread with a queue of jobs. Its state is shared with the worker, so that the
// decoder may be destroyed from a job on this very thread (the worker then lets go of it).
class PocketsphinxDecoder::Thread final : public Executor {
public:
    Thread()
        : m_state(std::make_shared<State>())
    {
        m_worker = std::thread([state = m_state, self = this] { run(state, self); });
    }

    ~Thread() override
    {
        {
            std::lock_guard lock(m_state->mutex);
            m_state->stopping = true;
            m_state->jobs.clear();
        }
        m_state->wake.notify_all();
        if (m_worker.get_id() == std::this_thread::get_id())
            m_worker.detach();
        else
            m_worker.join();
    }

    void enqueue(Job job) override
    {
        {
            std::lock_guard lock(m_state->mutex);
            if (m_state->stopping)
                return;
            m_state->jobs.push_back(std::move(job));
        }
        m_state->wake.notify_one();
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable wake;
        std::deque<Job> jobs;
        bool stopping = false;
    };

    static void run(const std::shared_ptr<State>& state, Executor* self)
    {
        for (;;) {
            Job job;
            {
                std::unique_lock lock(state->mutex);
                state->wake.wait(lock, [&] { return state->stopping || !state->jobs.empty(); });
                if (state->stopping)
                    return;
                job = std::move(state->jobs.front());
                state->jobs.pop_front();
            }
            CurrentExecutorScope scope(self);
            job();
        }
    }

    std::shared_ptr<State> m_state;
    std::thread m_worker;
};

PocketsphinxDecoder::PocketsphinxDecoder(QString acousticModel, QString dictionary, QString languageModel)
    : PocketsphinxDecoder(std::move(acousticModel), std::move(dictionary), std::move(languageModel), Passes())
{
}

PocketsphinxDecoder::PocketsphinxDecoder(QString acousticModel, QString dictionary, QString languageModel,
                                         Passes passes)
    : m_acousticModel(std::move(acousticModel))
    , m_dictionary(std::move(dictionary))
    , m_languageModel(std::move(languageModel))
    , m_passes(passes)
    , m_thread(std::make_unique<Thread>())
{
}

PocketsphinxDecoder::~PocketsphinxDecoder()
{
    m_thread.reset();
    if (m_decoder)
        ps_free(m_decoder);
    if (m_vocabulary)
        ngram_model_free(m_vocabulary);
    if (m_baseModel)
        ngram_model_free(m_baseModel);
}

Executor& PocketsphinxDecoder::thread() noexcept
{
    return *m_thread;
}

void PocketsphinxDecoder::load()
{
    if (isLoaded())
        return;
    std::lock_guard lock(m_loadMutex);
    if (m_decoder)
        return;
    const QByteArray hmm = QFile::encodeName(m_acousticModel);
    const QByteArray dict = QFile::encodeName(m_dictionary);
    const QByteArray lm = QFile::encodeName(m_languageModel);
    // The library writes its progress to standard error unless told otherwise.
    cmd_ln_t* config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmm.constData(), "-dict", dict.constData(), "-lm",
                                   lm.constData(), "-fwdflat", m_passes.flatLexicon ? "yes" : "no", "-bestpath",
                                   m_passes.bestPath ? "yes" : "no", "-logfn", "/dev/null",
                                   static_cast<const char*>(nullptr));
    if (!config)
        throw SpeechFrameworkError(QStringLiteral("The speech model's configuration was refused."));
    m_decoder = ps_init(config);
    // The decoder keeps its own reference to the configuration.
    cmd_ln_free_r(config);
    if (!m_decoder)
        throw SpeechFrameworkError(QStringLiteral("The speech model could not be loaded."));
    m_loaded.store(true, std::memory_order_release);
    // The words taught before an unload, or given while the model was loading, are taught
    // again before a dictation needs them.
    teachWhenFree();
}

void PocketsphinxDecoder::dropUtterance()
{
    if (m_inUtterance) {
        ps_end_utt(m_decoder);
        m_inUtterance = false;
    }
    m_owner = 0;
}

ngram_model_t* PocketsphinxDecoder::baseModel()
{
    // The library wraps the configured model in a set of one; that one model is the base.
    if (!m_baseModel) {
        if (ngram_model_t* model = firstModel(ps_get_lm(m_decoder, kLibrarySearch)))
            m_baseModel = ngram_model_retain(model);
    }
    return m_baseModel;
}

void PocketsphinxDecoder::usePhrases(const QStringList& phrases, float weight)
{
    load();
    const QList<QStringList> heard = recogniserPhrases(phrases);
    // The recogniser hears only lower-case words: phrases that differ in nothing else need no
    // new search.
    if (heard == m_heard && (heard.isEmpty() || weight == m_weight))
        return;
    dropUtterance();
    ngram_model_t* base = baseModel();
    if (!base)
        throw SpeechFrameworkError(QStringLiteral("The speech model's language model could not be found."));
    if (heard.isEmpty()) {
        // Back to the base model alone: the library's own search is that, and ours hears only
        // its base model once that is selected.
        if (m_ownSearch && !ngram_model_set_select(phraseSet(), kBaseName))
            throw SpeechFrameworkError(QStringLiteral("The speech recogniser could not take the dictionary's phrases."));
        m_heard = heard;
        return;
    }

    bool allTaught = m_ownSearch;
    for (const QString& word : distinctWords(heard))
        allTaught = allTaught && m_taught.contains(word);
    if (allTaught) {
        // Every word is in the search already: only the phrases' model changes, in place.
        swapPhraseModel(heard, weight);
        m_heard = heard;
        m_weight = weight;
        return;
    }
    rebuildSearch(heard, weight);
}

void PocketsphinxDecoder::teach(const QStringList& phrases)
{
    m_kept = distinctWords(recogniserPhrases(phrases));
    teachKept();
}

bool PocketsphinxDecoder::lacksKeptWords() const
{
    return std::any_of(m_kept.cbegin(), m_kept.cend(), [this](const QString& word) { return !m_taught.contains(word); });
}

void PocketsphinxDecoder::teachKept()
{
    // An owner's utterance would be lost with the search: the owner's end queues the teaching.
    if (!isLoaded() || !lacksKeptWords() || m_owner != 0)
        return;
    dropUtterance();
    if (!baseModel())
        throw SpeechFrameworkError(QStringLiteral("The speech model's language model could not be found."));
    // The search goes on hearing what it heard, and the kept words join its tree unheard.
    rebuildSearch(m_heard, m_weight > 0 ? m_weight : kPhraseWeight);
}

void PocketsphinxDecoder::teachWhenFree()
{
    m_thread->enqueue([this] {
        try {
            teachKept();
        } catch (const SpeechFrameworkError&) {
            // The words are taught when a dictation's phrases need them.
        }
    });
}

ngram_model_t* PocketsphinxDecoder::phraseSet() const
{
    // The library wraps the model a search is made with in a set of one; ours is that one.
    return m_ownSearch ? firstModel(ps_get_lm(m_decoder, kPhraseSearch)) : nullptr;
}

ngram_model_t* PocketsphinxDecoder::readPhraseModel(const QList<QStringList>& heard, const QStringList& silent)
{
    // The library reads language models from files only.
    QTemporaryFile file;
    if (!file.open() || file.write(phraseModelText(heard, silent)) < 0 || !file.flush())
        throw SpeechFrameworkError(QStringLiteral("The dictionary's phrases could not be written for the recogniser."));
    const QByteArray path = QFile::encodeName(file.fileName());
    ngram_model_t* model =
        ngram_model_read(ps_get_config(m_decoder), path.constData(), NGRAM_ARPA, ps_get_logmath(m_decoder));
    if (!model)
        throw SpeechFrameworkError(QStringLiteral("The recogniser refused the dictionary's phrases."));
    return model;
}

void PocketsphinxDecoder::swapPhraseModel(const QList<QStringList>& heard, float weight)
{
    ngram_model_t* set = phraseSet();
    ngram_model_t* model = readPhraseModel(heard, {});
    // The set keeps its words and their numbers, which the search's lexical tree was built
    // for; the new model only answers for them from now on. Words of earlier phrases that
    // these lack stay in the tree, but no model of the set gives them any probability, so
    // they are never heard.
    ngram_model_t* old = set ? ngram_model_set_remove(set, kPhrasesName, TRUE) : nullptr;
    if (!old) {
        ngram_model_free(model);
        throw SpeechFrameworkError(QStringLiteral("The speech recogniser could not take the dictionary's phrases."));
    }
    ngram_model_free(old);
    ngram_model_set_add(set, model, kPhrasesName, weight, TRUE);
    const char* names[] = {kBaseName, kPhrasesName};
    const float32 weights[] = {1.0f - weight, weight};
    ngram_model_set_interp(set, names, weights);
}

void PocketsphinxDecoder::rebuildSearch(const QList<QStringList>& heard, float weight)
{
    ngram_model_t* base = baseModel();
    cmd_ln_t* config = ps_get_config(m_decoder);
    const QStringList words = distinctWords(heard);
    // The new search's tree holds the words taught before and the kept ones as well, so that
    // later phrases made of them need no new search.
    QStringList silent;
    for (const QString& word : std::as_const(m_taught)) {
        if (!words.contains(word))
            silent << word;
    }
    for (const QString& word : std::as_const(m_kept)) {
        if (!words.contains(word) && !silent.contains(word))
            silent << word;
    }
    ngram_model_t* phraseModel = readPhraseModel(heard, silent);
    ngram_model_t* models[] = {base, phraseModel};
    const char* names[] = {kBaseName, kPhrasesName};
    const float32 weights[] = {1.0f - weight, weight};
    ngram_model_t* set = ngram_model_set_init(config, models, const_cast<char**>(names), weights, 2);
    if (!set) {
        ngram_model_free(phraseModel);
        throw SpeechFrameworkError(QStringLiteral("The recogniser refused the dictionary's phrases."));
    }

    const auto lookup = [this](const QString& word) {
        char* known = ps_lookup_word(m_decoder, word.toUtf8().constData());
        const QString phones = known ? QString::fromUtf8(known) : QString();
        ckd_free(known);
        return phones;
    };
    QStringList missing;
    for (const QStringList* list : {&words, static_cast<const QStringList*>(&silent)}) {
        for (const QString& word : *list) {
            if (!m_added.contains(word) && lookup(word).isEmpty())
                missing << word;
        }
    }
    const QList<QStringList> pronunciations = WordPronunciations::of(missing, lookup);

    // The library puts a word added to its dictionary into the language model of every search
    // there is, and rebuilds a search to hear it. So the old search goes first (the library's
    // own would keep the words in the base model for good), the words are added while there is
    // none, and the new search is built once, with them. The words stay in the dictionary, but
    // a later search without them has no language model that knows them, so they are never
    // heard there.
    ps_unset_search(m_decoder, m_librarySearch ? kLibrarySearch : kPhraseSearch);
    // The set's words are the texts of the models it was made of, so the phrase model it was
    // made with lives as long as the set, however often a later model takes its place.
    if (m_vocabulary)
        ngram_model_free(m_vocabulary);
    m_vocabulary = phraseModel;
    m_librarySearch = false;
    m_ownSearch = false;
    m_heard.clear();
    m_taught.clear();
    for (qsizetype i = 0; i < missing.size(); ++i) {
        const QStringList& phones = pronunciations.at(i);
        if (phones.isEmpty())
            continue;
        for (qsizetype j = 0; j < phones.size(); ++j) {
            // Further pronunciations of a word are its alternates, "word(2)" and on.
            const QString name = j == 0 ? missing.at(i) : QStringLiteral("%1(%2)").arg(missing.at(i)).arg(j + 1);
            ps_add_word(m_decoder, name.toUtf8().constData(), phones.at(j).toUtf8().constData(), FALSE);
        }
        m_added.insert(missing.at(i));
    }
    const int made = ps_set_lm(m_decoder, kPhraseSearch, set);
    ngram_model_free(set);
    if (made < 0 || ps_set_search(m_decoder, kPhraseSearch) < 0) {
        // The base model alone, rather than no search at all.
        if (ps_set_lm(m_decoder, kPhraseSearch, base) >= 0)
            ps_set_search(m_decoder, kPhraseSearch);
        throw SpeechFrameworkError(QStringLiteral("The speech recogniser could not take the dictionary's phrases."));
    }
    m_ownSearch = true;
    for (const QString& word : words)
        m_taught.insert(word);
    for (const QString& word : std::as_const(silent))
        m_taught.insert(word);
    if (heard.isEmpty()) {
        // Only taught, nothing to prefer: the base model alone answers.
        if (!ngram_model_set_select(phraseSet(), kBaseName))
            throw SpeechFrameworkError(QStringLiteral("The speech recogniser could not take the dictionary's phrases."));
    } else if (!silent.isEmpty()) {
        swapPhraseModel(heard, weight);
    }
    m_heard = heard;
    m_weight = weight;
}

std::uint64_t PocketsphinxDecoder::begin()
{
    load();
    dropUtterance();
    if (ps_start_utt(m_decoder) < 0)
        throw SpeechFrameworkError(QStringLiteral("The speech recogniser could not start."));
    m_inUtterance = true;
    m_owner = ++m_lastOwner;
    return m_owner;
}

void PocketsphinxDecoder::process(std::uint64_t owner, std::span<const std::int16_t> samples)
{
    if (!isCurrent(owner) || samples.empty())
        return;
    if (ps_process_raw(m_decoder, samples.data(), samples.size(), FALSE, FALSE) < 0)
        throw SpeechFrameworkError(QStringLiteral("The speech recogniser could not decode the audio."));
}

bool PocketsphinxDecoder::inSpeech() const
{
    return m_decoder && m_inUtterance && ps_get_in_speech(m_decoder) != 0;
}

QString PocketsphinxDecoder::hypothesis() const
{
    if (!m_decoder || !m_inUtterance)
        return {};
    const char* words = ps_get_hyp(m_decoder, nullptr);
    return words ? QString::fromUtf8(words).trimmed() : QString();
}

QString PocketsphinxDecoder::endUtterance(std::uint64_t owner, bool next)
{
    if (!isCurrent(owner))
        return {};
    // The best path is searched when the words are asked for after the end; before the end
    // the first pass gives its own. The frames it has not reached yet are the last few
    // hundredths of a second, silence at a release or a pause.
    const bool firstPassOnly = m_passes.bestPath && ps_get_n_frames(m_decoder) > m_passes.bestPathFrames;
    const QString firstPass = firstPassOnly ? hypothesis() : QString();
    m_inUtterance = false;
    if (ps_end_utt(m_decoder) < 0) {
        m_owner = 0;
        throw SpeechFrameworkError(QStringLiteral("The speech recogniser could not settle the last words."));
    }
    QString words = firstPass;
    if (!firstPassOnly) {
        const char* settled = ps_get_hyp(m_decoder, nullptr);
        words = settled ? QString::fromUtf8(settled).trimmed() : QString();
    }
    if (!next) {
        m_owner = 0;
        if (lacksKeptWords())
            teachWhenFree();
        return words;
    }
    if (ps_start_utt(m_decoder) < 0) {
        m_owner = 0;
        throw SpeechFrameworkError(QStringLiteral("The speech recogniser could not start."));
    }
    m_inUtterance = true;
    return words;
}

bool PocketsphinxDecoder::unload()
{
    std::lock_guard lock(m_loadMutex);
    if (!m_decoder || m_owner != 0)
        return false;
    m_loaded.store(false, std::memory_order_release);
    ps_free(m_decoder);
    m_decoder = nullptr;
    m_inUtterance = false;
    // The searches, the words added and the base model went with the decoder.
    if (m_vocabulary)
        ngram_model_free(m_vocabulary);
    m_vocabulary = nullptr;
    if (m_baseModel)
        ngram_model_free(m_baseModel);
    m_baseModel = nullptr;
    m_heard.clear();
    m_taught.clear();
    m_added.clear();
    m_librarySearch = true;
    m_ownSearch = false;
    // The model is tens of megabytes in many small blocks; without a trim the allocator keeps
    // them for the process, and the resident size stays where it was with the model loaded.
    malloc_trim(0);
    return true;
}

void PocketsphinxDecoder::release(std::uint64_t owner)
{
    if (!isCurrent(owner))
        return;
    if (m_inUtterance)
        ps_end_utt(m_decoder);
    m_inUtterance = false;
    m_owner = 0;
    if (lacksKeptWords())
        teachWhenFree();
}

} // namespace zelk
