/*
 * Drives the model download and publishes its state through setters that signal real changes only.
 * start() resets the state and spawns run() on the main actor; run() awaits the holder's download
 * and sorts the end into success, cancellation or failure. Progress takes a path of its own, as
 * closures queued on the main actor while run() is suspended.
 */
#include "ModelDownload.h"

#include "NemotronModels.h"

#include "Platform/Log/Log.h"
#include "Runtime/MainActor.h"
#include "Runtime/TaskContext.h"
#include "Runtime/TaskHandle.h"
#include "ZELK/Settings/Settings.h"
#include "ZELK/Transcription/ErrorDescription.h"

namespace zelk {

ModelDownload::ModelDownload(std::shared_ptr<NemotronModels> models, Settings& settings)
    : m_models(std::move(models))
    , m_settings(settings)
    , m_isInstalled(m_models->isDownloaded())
{
}

ModelDownload& ModelDownload::shared()
{
    static ModelDownload download(NemotronModels::shared(), Settings::shared());
    return download;
}

void ModelDownload::startIfNeeded()
{
    if (!m_isInstalled && !m_isDownloading)
        start();
}

void ModelDownload::start()
{
    if (m_isDownloading)
        return;
    // Set before the task is spawned, so a second start() returns at the check above instead of
    // launching another download.
    setIsDownloading(true);
    setFraction(0);
    setFailure(std::nullopt);
    spawn(MainActor::executor(), [this] { return run(); });
}

Task<void> ModelDownload::run()
{
    // Expires together with this object, which lets a closure still in the queue find out that
    // `this` is gone. The check holds for the call after it because both run in one step on the
    // main actor.
    const std::weak_ptr<int> alive = m_alive;
    auto progress = [this, alive](double value) {
        // Called on the download's thread: the value crosses to the main actor on its own.
        MainActor::executor().enqueue([this, alive, value] {
            if (alive.lock())
                setFraction(value);
        });
    };

    std::exception_ptr failure;
    bool cancelled = false;
    try {
        co_await m_models->download(progress);
    } catch (const CancellationError&) {
        cancelled = true;
    } catch (...) {
        failure = std::current_exception();
    }

    if (cancelled) {
        // Stopped by a quit: nothing failed, and the partial file stays for the next launch.
        Log::speech().info("Nemotron: download stopped");
    } else if (!failure) {
        // Asked anew instead of assumed, so the warm-up below happens only when the holder really
        // finds the model.
        setIsInstalled(m_models->isDownloaded());
        Log::speech().info("Nemotron: model downloaded");
        // Read after the download, so a change of engine made meanwhile counts.
        if (m_isInstalled && m_settings.engine() == SpeechEngineChoice::nemotron)
            m_models->warmUp(m_settings.modelUnloadMinutes());
    } else {
        // The user gets the short wording, the log the full description.
        setFailure(failureInWords(failure));
        Log::speech().error("Nemotron download failed: %s", errorDescription(failure));
    }
    // Comes last, so whoever reacts to this signal finds isInstalled and failure already settled.
    setIsDownloading(false);
}

void ModelDownload::setIsDownloading(bool value)
{
    if (value == m_isDownloading)
        return;
    m_isDownloading = value;
    emit isDownloadingChanged();
}

void ModelDownload::setFraction(double value)
{
    if (value == m_fraction)
        return;
    m_fraction = value;
    emit fractionChanged();
}

void ModelDownload::setIsInstalled(bool value)
{
    if (value == m_isInstalled)
        return;
    m_isInstalled = value;
    emit isInstalledChanged();
}

void ModelDownload::setFailure(std::optional<QString> value)
{
    if (value == m_failure)
        return;
    m_failure = std::move(value);
    emit failureChanged();
}

} // namespace zelk
