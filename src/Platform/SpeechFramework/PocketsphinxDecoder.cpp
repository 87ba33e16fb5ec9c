#include "PocketsphinxDecoder.h"

#include "SpeechFrameworkError.h"

#include <QFile>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include <malloc.h>
#include <pocketsphinx.h>

namespace zelk {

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
}

std::uint64_t PocketsphinxDecoder::begin()
{
    load();
    if (m_inUtterance) {
        ps_end_utt(m_decoder);
        m_inUtterance = false;
    }
    m_owner = 0;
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
}

} // namespace zelk
