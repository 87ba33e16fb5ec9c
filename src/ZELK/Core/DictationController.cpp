#include "DictationController.h"

#include "Platform/Audio/CaptureSession.h"
#include "Platform/Log/Log.h"
#include "Platform/Sound/SystemSound.h"
#include "Runtime/Clock.h"
#include "Runtime/MainActor.h"
#include "Runtime/Sleep.h"
#include "ZELK/Core/AudioCapture.h"
#include "ZELK/Core/HotkeyMonitor.h"
#include "ZELK/Core/OutputDucker.h"
#include "ZELK/Core/TextInjector.h"
#include "ZELK/Core/TranscriptionError.h"
#include "ZELK/Dictionary/DictionaryStore.h"
#include "ZELK/Formatting/FoundationModelFormatter.h"
#include "ZELK/Formatting/RuleBasedFormatter.h"
#include "ZELK/History/DictationRun.h"
#include "ZELK/Core/Permissions.h"
#include "ZELK/History/RunLog.h"
#include "ZELK/Settings/Settings.h"

#include <QDateTime>

#include <chrono>
#include <stdexcept>

namespace zelk {

namespace {

using namespace std::chrono_literals;

constexpr Duration kErrorDisplay = 3s;
// The most audio chunks waiting for the engine; beyond it the oldest are dropped.
constexpr std::size_t kAudioBuffering = 64;
constexpr float kLevelSmoothing = 0.35f;

QDateTime toDate(Clock::WallTime time)
{
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
    return QDateTime::fromMSecsSinceEpoch(qint64(ms), Qt::UTC);
}

double secondsBetween(Clock::WallTime from, Clock::WallTime to)
{
    return std::chrono::duration<double>(to - from).count();
}

// Hands the chunks to the engine one at a time, in order, each feed awaited before the next
// chunk is taken; ends when the stream ends or the task is cancelled. A feed that throws ends
// the feeding and is handed to `failed`. Runs on the pool.
Task<void> feedEngine(std::shared_ptr<TranscriptionEngine> engine, AsyncStream<AudioChunk> audio,
                      std::function<void(std::exception_ptr)> failed)
{
    std::exception_ptr failure;
    try {
        while (true) {
            std::optional<AudioChunk> chunk = co_await audio.next();
            if (!chunk || isCancelled())
                co_return;
            co_await engine->feed(std::move(*chunk));
        }
    } catch (...) {
        failure = std::current_exception();
    }
    failed(std::move(failure));
}

// The engine's finish(); what it throws, though it should not, is given back rather than
// thrown, so that no step of a dictation is cut short by it.
Task<std::exception_ptr> finishEngine(std::shared_ptr<TranscriptionEngine> engine)
{
    std::exception_ptr failure;
    try {
        co_await engine->finish();
    } catch (...) {
        failure = std::current_exception();
    }
    co_return failure;
}

QString describe(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const TranscriptionError& e) {
        return e.errorDescription();
    } catch (const CaptureError& e) {
        return e.localizedDescription();
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
    }
    return QStringLiteral("unknown error");
}

} // namespace

// One dictation's own belongings. The fields are the controller's while the dictation is the
// newest; the dictation's tasks hold the Run, so they keep what is theirs when a newer
// dictation has begun meanwhile.
struct DictationController::Run {
    qint64 generation = 0;
    std::shared_ptr<TranscriptionEngine> engine;
    std::optional<AsyncStream<AudioChunk>::Continuation> audioContinuation;
    TaskHandle<void> feedTask;
    TaskHandle<void> consumeTask;
    // The text as this dictation last set it: equal to the controller's transcript while the
    // dictation is the newest.
    QString transcript;
    std::optional<Clock::WallTime> holdStarted;
    std::optional<Clock::WallTime> releasedAt;
    QString engineName;
    // The engine threw where it must not: the dictation has failed and its steps stop.
    bool engineFailed = false;
    // Whether observers see the dictation: a key press stays hidden until it cannot be a typing
    // chord any more.
    bool shown = true;
};

struct DictationController::Alive {
    DictationController* controller;
};

DictationController::DictationController(std::shared_ptr<const TextFormatter> formatter, EngineFactory makeEngine,
                                         MicrophoneStatus microphoneStatus, std::unique_ptr<OutputDucker> ducker,
                                         MicrophoneSource microphone, TextInjector* injector, QObject* parent)
    : QObject(parent)
    , m_hotkey(std::make_unique<HotkeyMonitor>())
    , m_capture(std::make_unique<AudioCapture>())
    , m_ducker(ducker ? std::move(ducker) : std::make_unique<OutputDucker>())
    , m_makeEngine(std::move(makeEngine))
    , m_microphone(microphone ? std::move(microphone) : MicrophoneSource([] { return AudioInputs::current(); }))
    , m_formatter(std::move(formatter))
    , m_microphoneStatus(microphoneStatus
                             ? std::move(microphoneStatus)
                             : MicrophoneStatus([] { return AudioHardware::shared().microphoneAuthorization(); }))
    , m_injector(injector)
    , m_run(std::make_shared<Run>())
    , m_alive(std::make_shared<Alive>(Alive{this}))
{
}

DictationController::~DictationController()
{
    m_alive.reset();
    for (const TaskHandle<void>& task : m_tasks)
        task.cancel();
    m_capture->stop();
}

// --- Observed fields

void DictationController::setState(const State& state)
{
    m_state = state;
    publishState();
}

void DictationController::publishState()
{
    const State shown = m_run->shown ? m_state : State(State::idle);
    if (shown == m_shownState)
        return;
    m_shownState = shown;
    emit stateChanged();
}

void DictationController::setTranscript(const QString& text)
{
    m_run->transcript = text;
    if (!m_run->shown || text == m_transcript)
        return;
    m_transcript = text;
    emit transcriptChanged();
}

void DictationController::setRunTranscript(Run& run, const QString& text)
{
    if (isCurrent(run))
        setTranscript(text);
    else
        run.transcript = text;
}

void DictationController::setLevel(float level)
{
    if (level == m_level)
        return;
    m_level = level;
    emit levelChanged();
}

void DictationController::setUsingFallbackMicrophone(bool value)
{
    if (value == m_usingFallbackMicrophone)
        return;
    m_usingFallbackMicrophone = value;
    emit usingFallbackMicrophoneChanged();
}

void DictationController::updateLevel(float level)
{
    if (!m_run->shown)
        return;
    setLevel(m_level + (level - m_level) * kLevelSmoothing);
}

// --- Collaborators

std::shared_ptr<const TextFormatter> DictationController::activeFormatter() const
{
    if (m_formatter)
        return m_formatter;
    if (Settings::shared().smartCleanup())
        return std::make_shared<FoundationModelFormatter>();
    return std::make_shared<RuleBasedFormatter>();
}

TextInjector& DictationController::injector() const
{
    return m_injector ? *m_injector : TextInjector::shared();
}

void DictationController::finishInBackground(std::shared_ptr<TranscriptionEngine> engine)
{
    if (!engine)
        return;
    track(spawn(MainActor::executor(), [engine = std::move(engine)]() -> Task<void> {
        const std::exception_ptr failure = co_await finishEngine(engine);
        if (failure)
            Log::app().error("%{public}s", describe(failure));
    }));
}

void DictationController::engineFailed(const std::shared_ptr<Run>& run, std::exception_ptr error)
{
    if (run->engineFailed)
        return;
    run->engineFailed = true;
    if (isCurrent(*run) && m_state.isActive()) {
        fail(std::move(error));
        return;
    }
    // Overtaken by a newer dictation, or already ended: only what this one owns is ended.
    Log::app().error("%{public}s", describe(error));
    abandon(*run);
}

void DictationController::track(TaskHandle<void> task)
{
    std::erase_if(m_tasks, [](const TaskHandle<void>& t) { return t.isFinished(); });
    m_tasks.push_back(std::move(task));
}

// --- Activation

bool DictationController::activate()
{
    m_hotkey->setKey(Settings::shared().pushToTalkKey());
    const std::weak_ptr<Alive> alive = m_alive;
    m_hotkey->setOnPress([alive] {
        if (const auto self = alive.lock())
            self->controller->beginDictation(true);
    });
    m_hotkey->setOnChord([alive] {
        if (const auto self = alive.lock())
            self->controller->typingChord();
    });
    m_hotkey->setOnRelease([alive] {
        if (const auto self = alive.lock())
            self->controller->endDictation();
    });
    return m_hotkey->start();
}

bool DictationController::reloadHotkey()
{
    m_hotkey->stop();
    return activate();
}

TaskHandle<void> DictationController::deactivate()
{
    m_hotkey->stop();
    cancelDictation();
    // Quitting: also the tasks that would go on after a cancel (a finishing task, an error
    // reset, the finish of an abandoned engine) end now.
    for (const TaskHandle<void>& task : m_tasks)
        task.cancel();
    m_tasks.clear();
    // Quitting cannot wait for a fade: the level goes back in one step.
    return spawn(MainActor::executor(), m_ducker->restoreForQuit());
}

void DictationController::recoverDuckedAudio()
{
    m_ducker->recoverFromPreviousRun();
}

void DictationController::startButtonRecording()
{
    if (m_state == State::idle)
        beginDictation(false);
}

void DictationController::stopButtonRecording()
{
    endDictation();
}

// --- The run

void DictationController::beginDictation(bool byKey)
{
    if (m_state != State::idle)
        return;
    // The new dictation's belongings replace the older one's here, before its transcript is
    // cleared, so an older finishing task keeps its own text. Even a refusal below belongs to
    // it: a typing chord shows none.
    auto run = std::make_shared<Run>();
    run->shown = !byKey;
    m_run = run;
    if (!run->shown)
        track(spawn(MainActor::executor(), chordWindowTask(run)));
    switch (m_microphoneStatus()) {
    case MicrophoneAuthorization::notDetermined:
        fail(Settings::shared().strings().errors.microphoneNotAsked);
        track(spawn(MainActor::executor(), Permissions::requestOrRevealMicrophone()));
        return;
    case MicrophoneAuthorization::authorized:
        break;
    case MicrophoneAuthorization::denied:
    case MicrophoneAuthorization::restricted:
        fail(Settings::shared().strings().errors.microphoneOff);
        return;
    }

    if (run->shown && Settings::shared().duckOtherAudio())
        m_ducker->duck();
    const MicrophoneChoice choice = m_microphone();
    setUsingFallbackMicrophone(choice.value() == MicrophoneChoice::missing);
    m_holdMicrophone = choice.deviceID();
    if (m_usingFallbackMicrophone)
        Log::audio().info("chosen microphone is not connected - recording through the system one");

    setState(State::starting);
    setTranscript(QString());
    run->holdStarted = Clock::current().wallNow();
    run->engineName = Settings::shared().engine().displayName();
    ++m_generation;
    run->generation = m_generation;
    track(spawn(MainActor::executor(), startTask(run)));
}

Task<void> DictationController::chordWindowTask(std::shared_ptr<Run> run)
{
    co_await sleepFor(kChordWindow);
    if (isCancelled() || !isCurrent(*run) || run->shown)
        co_return;
    show(false);
}

void DictationController::show(bool released)
{
    Run& run = *m_run;
    if (run.shown)
        return;
    run.shown = true;
    // Released within the window, the dictation ends at once: the output is not worth a dip.
    if (!released && m_state.isActive() && m_state != State::finishing && Settings::shared().duckOtherAudio())
        m_ducker->duck();
    publishState();
    setTranscript(run.transcript);
    if (!released && m_state == State::listening && Settings::shared().soundEnabled())
        SystemSound::shared().play(QStringLiteral("Tink"));
}

void DictationController::typingChord()
{
    Run& run = *m_run;
    if (!m_state.isActive() && m_state.value() != State::error)
        return;
    if (run.shown) {
        // Held alone long enough to show itself: it is not a dictation all the same.
        Log::hotkey().info("another key pressed during the hold - dictation cancelled");
        cancelDictation();
        return;
    }
    Log::hotkey().info("another key pressed during the hold - a typing chord, not a dictation");
    m_capture->stop();
    abandon(run);
    run.holdStarted.reset();
    setState(State::idle);
    run.transcript.clear();
}

Task<void> DictationController::startTask(std::shared_ptr<Run> run)
{
    if (isCancelled())
        co_return;
    const qint64 gen = run->generation;
    std::shared_ptr<TranscriptionEngine> engine;
    std::exception_ptr failure;
    AsyncStream<TranscriptionChunk> text;
    try {
        if (m_makeEngine)
            engine = m_makeEngine();
        run->engine = engine;
        if (!engine)
            throw std::runtime_error("no speech engine is installed for this setting");
        text = co_await engine->start();
    } catch (...) {
        failure = std::current_exception();
    }
    if (isCancelled())
        co_return;
    if (failure) {
        startFailed(run, failure);
        co_return;
    }

    if (m_generation != gen || m_state != State::starting) {
        // Released (or cancelled, or overtaken) while the engine started.
        const std::exception_ptr finishFailure = co_await finishEngine(engine);
        if (isCancelled())
            co_return;
        if (finishFailure)
            Log::app().error("%{public}s", describe(finishFailure));
        run->engine.reset();
        co_return;
    }

    std::optional<AudioFormat> format;
    try {
        format = co_await engine->preferredInputFormat();
    } catch (...) {
        failure = std::current_exception();
    }
    if (isCancelled())
        co_return;
    if (failure) {
        startFailed(run, failure);
        co_return;
    }
    if (!format) {
        startFailed(run, std::make_exception_ptr(TranscriptionError::noAudioFormat()));
        co_return;
    }

    auto made = AsyncStream<AudioChunk>::make(BufferingPolicy::newest(kAudioBuffering));
    AsyncStream<AudioChunk> audio = std::move(made.first);
    const AsyncStream<AudioChunk>::Continuation continuation = made.second;
    run->audioContinuation = continuation;
    auto feedFailed = [alive = std::weak_ptr<Alive>(m_alive), weakRun = std::weak_ptr<Run>(run)](std::exception_ptr error) {
        if (!error)
            return;
        spawn(MainActor::executor(), [alive, weakRun, error]() -> Task<void> {
            const auto self = alive.lock();
            const auto failedRun = weakRun.lock();
            if (self && failedRun)
                self->controller->engineFailed(failedRun, error);
            co_return;
        });
    };
    TaskHandle<void> feed = spawn(sharedPool(), feedEngine(engine, std::move(audio), std::move(feedFailed)));
    run->feedTask = feed;
    track(feed);

    // A newer dictation may have begun while the format was awaited: the microphone and
    // everything else are its own now.
    if (m_generation != gen) {
        abandon(*run);
        co_return;
    }

    AudioCapture::OnBuffer onBuffer = [continuation](AudioChunk chunk) { continuation.yield(std::move(chunk)); };
    AudioCapture::OnLevel onLevel = [alive = std::weak_ptr<Alive>(m_alive)](float level) {
        spawn(MainActor::executor(), [alive, level]() -> Task<void> {
            if (const auto self = alive.lock())
                self->controller->updateLevel(level);
            co_return;
        });
    };
    // A microphone still starting (or running) here is an older dictation's, whose start task
    // was overtaken: it would keep that dictation's closures. Stopped, its start gives up, and
    // the microphone starts again for this, the newest dictation. Stopped also when it has not
    // begun yet: a start taken before this one must never record.
    m_capture->stop();
    // The microphone lost after the start (unplugged, the audio server gone, silent) ends
    // this dictation as a missing one does.
    AudioCapture::OnFailure onFailure = [this, alive = std::weak_ptr<Alive>(m_alive), run](std::exception_ptr error) {
        if (alive.expired() || !isCurrent(*run) || !m_state.isActive() || m_state == State::finishing)
            return;
        fail(std::move(error));
    };
    try {
        Task<void> starting = m_capture->start(*format, m_holdMicrophone, std::move(onBuffer), std::move(onLevel),
                                               std::move(onFailure));
        co_await std::move(starting);
    } catch (...) {
        failure = std::current_exception();
    }
    if (isCancelled())
        co_return;
    if (failure) {
        startFailed(run, failure);
        co_return;
    }

    if (m_generation != gen || m_state != State::starting) {
        // Released while the format was awaited: the microphone runs and must be stopped.
        Task<void> tearingDown = teardown(run, engine);
        co_await std::move(tearingDown);
        co_return;
    }

    setState(State::listening);
    // A key press that may still be a typing chord plays the sound once it shows itself.
    if (run->shown && Settings::shared().soundEnabled())
        SystemSound::shared().play(QStringLiteral("Tink"));
    TaskHandle<void> consume = spawn(MainActor::executor(), consumeTask(run, std::move(text)));
    run->consumeTask = consume;
    track(consume);
}

Task<void> DictationController::consumeTask(std::shared_ptr<Run> run, AsyncStream<TranscriptionChunk> text)
{
    if (isCancelled())
        co_return;
    std::exception_ptr failure;
    try {
        while (true) {
            std::optional<TranscriptionChunk> chunk = co_await text.next();
            if (isCancelled() || !chunk)
                co_return;
            setRunTranscript(*run, chunk->text);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (isCancelled())
        co_return;
    if (isCurrent(*run)) {
        fail(failure);
        co_return;
    }
    // A newer dictation is under way: its state is not this one's to change.
    Log::app().error("%{public}s", describe(failure));
}

void DictationController::startFailed(const std::shared_ptr<Run>& run, std::exception_ptr error)
{
    if (isCurrent(*run)) {
        fail(std::move(error));
        return;
    }
    // Overtaken by a newer dictation: only what this one owns is ended.
    Log::app().error("%{public}s", describe(error));
    abandon(*run);
}

void DictationController::abandon(Run& run)
{
    if (run.audioContinuation) {
        run.audioContinuation->finish();
        run.audioContinuation.reset();
    }
    if (run.feedTask.isValid()) {
        run.feedTask.cancel();
        run.feedTask = {};
    }
    if (run.consumeTask.isValid()) {
        run.consumeTask.cancel();
        run.consumeTask = {};
    }
    finishInBackground(std::exchange(run.engine, nullptr));
}

void DictationController::endDictation()
{
    if (!m_run->shown && (m_state.isActive() || m_state.value() == State::error))
        show(true);
    if (!m_state.isActive())
        return;
    if (m_state == State::finishing)
        return;
    setState(State::finishing);
    m_ducker->restore();
    m_capture->stop();
    setLevel(0);
    m_run->releasedAt = Clock::current().wallNow();
    track(spawn(MainActor::executor(), finishingTask(m_run)));
}

Task<void> DictationController::finishingTask(std::shared_ptr<Run> run)
{
    if (isCancelled())
        co_return;
    // Every step reads this dictation's own belongings, so the order holds whatever began
    // meanwhile: all audio fed, finish(), the last text applied, then the text is read.
    if (run->audioContinuation) {
        run->audioContinuation->finish();
        run->audioContinuation.reset();
    }
    if (run->feedTask.isValid()) {
        const TaskHandle<void> feed = run->feedTask;
        co_await feed.join();
        if (isCancelled())
            co_return;
        run->feedTask = {};
    }
    if (const std::shared_ptr<TranscriptionEngine> engine = run->engine) {
        const std::exception_ptr failure = co_await finishEngine(engine);
        if (isCancelled())
            co_return;
        if (failure)
            engineFailed(run, failure);
    }
    // An engine that threw has failed the dictation: its text is not to be trusted, and the
    // error's reset brings the state back.
    if (run->engineFailed)
        co_return;
    if (run->consumeTask.isValid()) {
        const TaskHandle<void> consume = run->consumeTask;
        co_await consume.join();
        if (isCancelled())
            co_return;
        run->consumeTask = {};
    }
    run->engine.reset();

    QString text = run->transcript.trimmed();
    if (text.isEmpty()) {
        if (isCurrent(*run)) {
            setState(State::idle);
            setTranscript(QString());
        }
        co_return;
    }
    if (Settings::shared().cleanupEnabled()) {
        const std::shared_ptr<const TextFormatter> formatter = activeFormatter();
        Task<QString> formatting = formatter->format(text);
        text = co_await std::move(formatting);
        if (isCancelled())
            co_return;
    }
    const DictionaryCorrector::Result corrected = DictionaryStore::shared().corrector().apply(text);
    if (!corrected.applied.isEmpty())
        Log::speech().info("dictionary · %{public}ld correction(s) applied", long(corrected.applied.size()));
    recordRun(*run, corrected.text, corrected.applied);
    injector().insert(corrected.text, [alive = std::weak_ptr<Alive>(m_alive)] {
        if (const std::shared_ptr<Alive> self = alive.lock())
            self->controller->insertionFailed();
    });
    if (Settings::shared().soundEnabled())
        SystemSound::shared().play(QStringLiteral("Pop"));
    if (isCurrent(*run)) {
        setState(State::idle);
        setTranscript(QString());
    }
}

void DictationController::recordRun(Run& run, const QString& text, const QList<AppliedCorrection>& corrections)
{
    if (!run.holdStarted || !run.releasedAt)
        return;
    const Clock::WallTime now = Clock::current().wallNow();
    const DictationRun record(toDate(*run.releasedAt), run.engineName, secondsBetween(*run.holdStarted, *run.releasedAt),
                              secondsBetween(*run.releasedAt, now), text,
                              corrections.isEmpty() ? std::nullopt : std::optional(corrections));
    RunLog::record(record);
    run.holdStarted.reset();
    run.releasedAt.reset();
}

void DictationController::cancelDictation()
{
    m_ducker->restore();
    m_capture->stop();
    abandon(*m_run);
    setState(State::idle);
    setTranscript(QString());
    setLevel(0);
}

Task<void> DictationController::teardown(std::shared_ptr<Run> run, std::shared_ptr<TranscriptionEngine> startedEngine)
{
    if (!isCurrent(*run)) {
        abandon(*run);
        co_return;
    }
    m_capture->stop();
    if (run->audioContinuation) {
        run->audioContinuation->finish();
        run->audioContinuation.reset();
    }
    if (run->feedTask.isValid()) {
        const TaskHandle<void> feed = run->feedTask;
        co_await feed.join();
        if (isCancelled())
            co_return;
        run->feedTask = {};
    }
    std::shared_ptr<TranscriptionEngine> engine = startedEngine ? startedEngine : run->engine;
    if (engine) {
        const std::exception_ptr failure = co_await finishEngine(engine);
        if (isCancelled())
            co_return;
        if (failure)
            Log::app().error("%{public}s", describe(failure));
    }
    run->engine.reset();
    if (run->consumeTask.isValid()) {
        run->consumeTask.cancel();
        run->consumeTask = {};
    }
    // A newer dictation may have begun during the waits; its state is its own.
    if (isCurrent(*run))
        setState(State::idle);
}

void DictationController::fail(const QString& message)
{
    Log::app().error("%{public}s", message);
    m_ducker->restore();
    m_capture->stop();
    Run& run = *m_run;
    if (run.audioContinuation) {
        run.audioContinuation->finish();
        run.audioContinuation.reset();
    }
    if (run.feedTask.isValid()) {
        run.feedTask.cancel();
        run.feedTask = {};
    }
    finishInBackground(std::exchange(run.engine, nullptr));
    if (run.consumeTask.isValid()) {
        run.consumeTask.cancel();
        run.consumeTask = {};
    }
    showError(message);
    setLevel(0);
}

void DictationController::insertionFailed()
{
    // A dictation begun since has the capsule now; the failed text is in the history anyway.
    if (m_state.value() != State::idle)
        return;
    const QString message = Settings::shared().strings().errors.dictationFailed;
    Log::app().error("%{public}s", message);
    showError(message);
}

void DictationController::showError(const QString& message)
{
    setState(State::makeError(message));
    track(spawn(MainActor::executor(), [this]() -> Task<void> {
        co_await sleepFor(kErrorDisplay);
        if (isCancelled())
            co_return;
        if (m_state.value() == State::error)
            setState(State::idle);
    }));
}

void DictationController::fail(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const TranscriptionError& transcriptionError) {
        QString message = transcriptionError.errorDescription();
        if (message.isEmpty())
            message = QString::fromUtf8(transcriptionError.what());
        fail(message);
        return;
    } catch (...) {
    }
    Log::app().error("%{public}s", describe(error));
    fail(Settings::shared().strings().errors.dictationFailed);
}

} // namespace zelk
