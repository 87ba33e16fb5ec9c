#pragma once

#include "Runtime/Executor.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>

typedef struct ps_decoder_s ps_decoder_t;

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
    bool m_inUtterance = false;
    std::uint64_t m_owner = 0;
    std::uint64_t m_lastOwner = 0;
};

} // namespace zelk
