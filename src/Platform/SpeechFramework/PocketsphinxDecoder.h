#pragma once

#include "Runtime/Executor.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>

typedef struct ps_decoder_s ps_decoder_t;
typedef struct ngram_model_s ngram_model_t;

namespace zelk {

// The pocketsphinx decoder of one model, shared by every analysis of the process: loading it
// takes about half a second, so it is loaded once and kept, ahead of time by prepare() or else
// at the first use, and freed again after idle time by unload(). Every decoder call runs on the
// decoder's own thread, so no executor waits for decoding; only the load may also run
// elsewhere.
//
// One owner at a time has the current utterance. A new owner drops the utterance of the one
// before; an owner that is no longer current can neither feed, end nor release the newer
// owner's utterance.
class PocketsphinxDecoder {
public:
    // The library's searches after the first pass, each run over the whole utterance when it
    // ends: the flat-lexicon search and the best path through the word lattice.
    //
    // The best path makes about a fifth fewer word errors than the first pass alone and costs
    // little on a sentence, but its cost grows with the utterance: on a busy machine about
    // 130 ms for 15 s of speech without a pause, 300 ms for 60 s and one to four seconds for
    // 160 s (bench_decoder_passes). So an utterance with more than `bestPathFrames` frames of
    // speech (10 ms each) ends with the first pass's words: the wait after the release stays
    // bounded, and speech with pauses loses nothing, since the analysis ends an utterance at
    // each pause. The flat-lexicon search costs ten times as much at the end and gains
    // nothing over the best path alone.
    struct Passes {
        bool flatLexicon = false;
        bool bestPath = true;
        int bestPathFrames = kBestPathFrames;
    };
    static constexpr int kBestPathFrames = 2000;

    // With the default passes.
    PocketsphinxDecoder(QString acousticModel, QString dictionary, QString languageModel);
    PocketsphinxDecoder(QString acousticModel, QString dictionary, QString languageModel, Passes passes);
    ~PocketsphinxDecoder();
    PocketsphinxDecoder(const PocketsphinxDecoder&) = delete;
    PocketsphinxDecoder& operator=(const PocketsphinxDecoder&) = delete;

    // The decoder's thread. Every member below runs there only.
    Executor& thread() noexcept;

    // Whether the model has been loaded. Any thread.
    bool isLoaded() const noexcept { return m_loaded.load(std::memory_order_acquire); }
    // Loads the model unless it is loaded; a load under way elsewhere is waited for. Throws
    // SpeechFrameworkError when the library refuses it. Any thread.
    void load();
    // Makes the words of `phrases` likely in the language model, for the utterances that begin
    // from now on, in place of the phrases given before: words the recogniser's dictionary lacks
    // get pronunciations made from espeak-ng's phonemes (several readings each), and a small
    // model of the phrases is interpolated with the base model (which is never changed, in
    // memory or on disk). The same phrases as last time cost nothing. Phrases made only of words
    // taught since the model was loaded swap the small model in place, in a few milliseconds;
    // a word never taught before rebuilds the search, which costs a few hundred milliseconds
    // once. Words of earlier phrases are never heard while the phrases lack them. Drops any
    // earlier owner's utterance. Throws SpeechFrameworkError when the library refuses; the
    // decoder then goes on with the phrases it had, or none.
    void usePhrases(const QStringList& phrases, float weight = kPhraseWeight);

    // The share of the phrases' model in the interpolated language model. A phrase word that
    // the base model lacks gets its probability from this share alone, still far above an
    // ordinary word's; the other words keep nearly all of theirs. From 2 % to 40 % neither the
    // terms heard nor the ordinary sentences' errors moved (bench_dictionary_terms, when each
    // word had one reading and the bench tried those shares).
    static constexpr float kPhraseWeight = 0.1f;

    // Teaches the recogniser the words of `phrases` ahead of the dictations whose phrases hold
    // them, so that usePhrases() needs no new search for them: words its dictionary lacks get
    // their pronunciations and the search is rebuilt once, with the words but without any
    // probability for them (what the decoder hears does not change). The phrases are kept in
    // place of those given before and taught again after every load: now when the model is
    // loaded and no owner has the decoder, else once the owner lets go (on this thread, after
    // its last call) or at the next load. Throws SpeechFrameworkError when the library
    // refuses; the next usePhrases() teaches the words again.
    void teach(const QStringList& phrases);
    // Whether the current search holds `word` (lower case, as the recogniser hears it), from
    // phrases used or taught since the model was loaded.
    bool knows(const QString& word) const { return m_taught.contains(word); }
    // Starts a new utterance for a new owner, dropping any earlier owner's; gives the new
    // owner's number. Throws SpeechFrameworkError.
    std::uint64_t begin();
    bool isCurrent(std::uint64_t owner) const noexcept { return owner != 0 && owner == m_owner; }
    // Decodes 16 kHz samples into the owner's utterance. Throws SpeechFrameworkError.
    void process(std::uint64_t owner, std::span<const std::int16_t> samples);
    // Whether the last samples held speech.
    bool inSpeech() const;
    // The words of the utterance so far; empty when there are none yet.
    QString hypothesis() const;
    // Ends the owner's utterance and gives its settled words; with `next`, the same owner's
    // next utterance begins at once, else the decoder has no owner afterwards. Throws
    // SpeechFrameworkError; the decoder has no owner then.
    QString endUtterance(std::uint64_t owner, bool next);
    // Drops the owner's utterance, words and all, when it is still current.
    void release(std::uint64_t owner);
    // Frees the loaded model while no owner has the decoder, and hands the freed heap back to
    // the system; the next load() (or begin()) loads it again. True when it was freed.
    bool unload();

private:
    class Thread;

    void dropUtterance();
    ngram_model_t* baseModel();
    ngram_model_t* phraseSet() const;
    ngram_model_t* readPhraseModel(const QList<QStringList>& heard, const QStringList& silent);
    void swapPhraseModel(const QList<QStringList>& heard, float weight);
    void rebuildSearch(const QList<QStringList>& heard, float weight);
    // Teaches what teach() was given and has not been taught since the model was loaded.
    void teachKept();
    bool lacksKeptWords() const;
    void teachWhenFree();

    QString m_acousticModel;
    QString m_dictionary;
    QString m_languageModel;
    Passes m_passes;
    std::unique_ptr<Thread> m_thread;
    std::mutex m_loadMutex;
    std::atomic<bool> m_loaded{false};
    // Set once, by load() under m_loadMutex; the decoder's thread reads it only after its own
    // load() returned.
    ps_decoder_t* m_decoder = nullptr;
    // The base language model, shared by every search made for phrases.
    ngram_model_t* m_baseModel = nullptr;
    // The phrase model the current phrase search's set was made with (see rebuildSearch()).
    ngram_model_t* m_vocabulary = nullptr;
    // The words of the phrases the current search hears; the library's own search serves
    // until the first phrases come.
    QList<QStringList> m_heard;
    float m_weight = 0;
    // Every word the phrase search's tree holds besides the base model's, and the words added
    // to the recogniser's dictionary; both only grow until the model is unloaded.
    QSet<QString> m_taught;
    QSet<QString> m_added;
    // The words of the phrases teach() was given last, kept across unloads.
    QStringList m_kept;
    bool m_librarySearch = true;
    // Whether the phrase search with its set of models is the current search.
    bool m_ownSearch = false;
    bool m_inUtterance = false;
    std::uint64_t m_owner = 0;
    std::uint64_t m_lastOwner = 0;
};

} // namespace zelk
