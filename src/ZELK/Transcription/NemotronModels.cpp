/*
 * Holds at most one loaded session, loads it on demand, drops it after an idle time and fetches
 * the model from a list of sources. A dictation takes the session and cancels the pending unload
 * by scheduling 0 minutes; its end schedules a new one, whose timer calls unload(). These methods
 * hop to m_executor before touching m_loaded or m_unloadTimer. ModelDownload calls download() and
 * warmUp(), and the shared holder in turn asks it for the progress to report when the model is
 * missing.
 */
#include "NemotronModels.h"

#include "ModelDownload.h"

#include "Platform/Locale/Locale.h"
#include "Platform/Log/Log.h"
#include "Runtime/Clock.h"
#include "Runtime/MainActor.h"
#include "Runtime/Sleep.h"
#include "Runtime/TaskContext.h"
#include "ZELK/Core/TranscriptionError.h"
#include "ZELK/Transcription/ErrorDescription.h"
#include "ZELKSpeech/TranscribeError.h"

#include "CTranscribe/transcribe.h"
#include "ZELKStrings/CurrentStrings.h"

#include <algorithm>
#include <chrono>

namespace zelk {

namespace {

// A source as the log names it: its host, or the whole address when it has none.
QString hostOf(const QUrl& source)
{
    return source.host().isEmpty() ? source.toString() : source.host();
}

// minutes × 60 s, saturating instead of overflowing.
Duration idleDelay(qint64 minutes)
{
    // The longest Duration in whole minutes, rounded down, so converting the capped value back
    // cannot overflow. Values below 1 do not get here: scheduleUnload() returns first.
    constexpr qint64 kLongest = std::chrono::duration_cast<std::chrono::minutes>(Duration::max()).count();
    return std::chrono::minutes(std::min(minutes, kLongest));
}

} // namespace

NemotronModels::NemotronModels(ModelStore store, QList<QUrl> sources, DownloadProgress downloadProgress)
    : m_store(std::move(store))
    , m_sources(std::move(sources))
    , m_downloadProgress(std::move(downloadProgress))
{
}

#ifdef TRANSCRIBE_STAND_IN
const bool NemotronModels::kLibraryRunsPublishedModel = false;
#else
const bool NemotronModels::kLibraryRunsPublishedModel = true;
#endif

NemotronAvailability NemotronModels::availability(bool libraryRunsPublishedModel, bool hasSource, bool installed)
{
    if (!libraryRunsPublishedModel)
        return NemotronAvailability::libraryCannotRunModel;
    // A source matters only while the model is missing: an installed model stays available with an
    // empty source list.
    if (!installed && !hasSource)
        return NemotronAvailability::noDownloadSource;
    return NemotronAvailability::available;
}

NemotronAvailability NemotronModels::availability() const
{
    return availability(kLibraryRunsPublishedModel, !m_sources.isEmpty(),
                        kLibraryRunsPublishedModel && isDownloaded());
}

const std::shared_ptr<NemotronModels>& NemotronModels::shared()
{
    // ModelDownload::shared() itself starts by calling this function, so it may be reached only
    // inside the callback, once the holder exists. Calling it while the holder is being made would
    // re-enter this initialization.
    static const std::shared_ptr<NemotronModels> holder =
        std::make_shared<NemotronModels>(ModelStore::shared(), ModelStore::sources(), []() -> std::optional<double> {
            const ModelDownload& download = ModelDownload::shared();
            if (!download.isDownloading())
                return std::nullopt;
            return download.fraction();
        });
    return holder;
}

Task<std::shared_ptr<TranscribeSession>> NemotronModels::session()
{
    co_await hop(m_executor);
    if (m_loaded)
        co_return m_loaded;

    if (!m_store.isInstalled()) {
        // Both download fields in one main-actor step, so they belong together.
        co_await hop(MainActor::executor());
        const std::optional<double> fraction = m_downloadProgress();
        co_await hop(m_executor);
        const Strings strings = CurrentStrings::value();
        // No fraction means that no download runs. The percentage is cut, not rounded: 0.425 gives
        // 42.
        if (fraction)
            throw TranscriptionError::engineUnavailable(strings.errors.modelDownloading(qint64(*fraction * 100.0)));
        throw TranscriptionError::engineUnavailable(strings.errors.modelNotDownloaded);
    }

    // No suspension from the check of m_loaded to the store into it: a second caller waits
    // on the executor for this load and then finds the session loaded.
    Log::speech().info("Nemotron: loading model\u2026");
    const Clock::WallTime started = Clock::current().wallNow();
    // When the constructor throws, m_loaded is still empty, so the error reaches the caller and
    // the next call tries to load again.
    auto loaded = std::make_shared<TranscribeSession>(m_store.modelPath(), Locale::current().bcp47(), TranscribeBackend::auto_);
    const double seconds = std::chrono::duration<double>(Clock::current().wallNow() - started).count();
    Log::speech().info("Nemotron: ready in %.*fs", 1, seconds);
    m_loaded = loaded;
    co_return loaded;
}

Task<void> NemotronModels::scheduleUnload(qint64 minutes)
{
    co_await hop(m_executor);
    // Each request replaces the one before, so the idle time counts from the latest. With 0
    // minutes this cancellation is the whole effect.
    if (m_unloadTimer.isValid())
        m_unloadTimer.cancel();
    if (minutes < 1 || !m_loaded)
        co_return;

    // Weak, so that a timer waiting for many minutes does not keep the holder alive.
    const std::weak_ptr<NemotronModels> holder = weak_from_this();
    const Duration delay = idleDelay(minutes);
    auto timer = [holder, delay]() -> Task<void> {
        co_await sleepFor(delay);
        // Without this check a timer cancelled during its sleep could go on to drop the session
        // that a new dictation had just asked to keep.
        if (isCancelled())
            co_return;
        if (auto self = holder.lock())
            co_await self->unload();
    };
    m_unloadTimer = spawn(sharedPool(), std::move(timer));
}

Task<void> NemotronModels::unload()
{
    co_await hop(m_executor);
    if (!m_loaded)
        co_return;
    // Engines still holding the session keep it until they let go.
    m_loaded.reset();
    // The handle belongs to the timer that has just fired; emptied, it leaves the next
    // scheduleUnload() nothing to cancel.
    m_unloadTimer = {};
    Log::speech().info("Nemotron: unloaded after idle timeout");
}

void NemotronModels::warmUp(qint64 idleMinutes)
{
    // The shared pointer keeps the holder alive until the detached work ends, which requires that
    // the holder is owned by a std::shared_ptr.
    auto work = [self = shared_from_this(), idleMinutes]() -> Task<void> {
        try {
            co_await self->session();
        } catch (...) {
            // The next dictation tries again and shows the reason.
        }
        // Runs after a failed load too; with nothing loaded it only cancels an earlier timer.
        co_await self->scheduleUnload(idleMinutes);
    };
    spawnDetached(std::move(work));
}

Task<void> NemotronModels::download(std::function<void(double)> progress)
{
    co_await hop(m_executor);
    std::exception_ptr last;
    // Sources are tried in list order and the first success returns. If all fail, the caller gets
    // the error of the last one, and the earlier ones appear only in the log.
    for (qsizetype i = 0; i < m_sources.size(); ++i) {
        const QUrl& source = m_sources[i];
        std::exception_ptr failure;
        try {
            co_await m_store.download(source, progress);
            co_return;
        } catch (const CancellationError&) {
            // A cancellation says nothing about the source, so it ends the whole download instead
            // of moving on to the next address.
            throw;
        } catch (...) {
            failure = std::current_exception();
        }
        Log::speech().error("Nemotron: download from %{public}s failed: %{public}s", hostOf(source), errorDescription(failure));
        last = failure;
        if (i + 1 < m_sources.size())
            Log::speech().info("Nemotron: falling back to %{public}s", hostOf(m_sources[i + 1]));
    }
    // Still null only when the list was empty, since each failed round stores its error;
    // rethrowing a null pointer is undefined.
    if (!last)
        throw TranscribeError(-1, QStringLiteral("no download source configured"));
    std::rethrow_exception(last);
}

} // namespace zelk
