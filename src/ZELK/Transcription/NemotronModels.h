#pragma once

#include "Runtime/SerialExecutor.h"
#include "Runtime/Task.h"
#include "Runtime/TaskHandle.h"
#include "ZELK/Settings/NemotronAvailability.h"
#include "ZELKSpeech/ModelStore.h"
#include "ZELKSpeech/TranscribeSession.h"

#include <QList>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

namespace zelk {

// Holds the one loaded Nemotron session of the process: loads it on demand and hands the same
// session to every dictation, releases it after idle minutes, loads it ahead of time on
// request, and downloads the model file from each source in turn. An actor: its operations
// run one at a time on its own executor. The session is shared: the holder's reference keeps
// the model loaded between dictations, and each engine holds it while it uses it.
// Always owned by a shared_ptr (the idle timer holds it weakly).
class NemotronModels : public std::enable_shared_from_this<NemotronModels> {
public:
    // Read on the main actor: the fraction of a running download, none when none runs.
    using DownloadProgress = std::function<std::optional<double>()>;

    NemotronModels(ModelStore store, QList<QUrl> sources, DownloadProgress downloadProgress);

    // The process's holder, over the shared store, the build's sources and ModelDownload.
    static const std::shared_ptr<NemotronModels>& shared();

    // Whether the model file is installed; asks the file system. Any thread.
    bool isDownloaded() const { return m_store.isInstalled(); }

    // Whether the transcription library linked in can run the published model (the stand-in
    // cannot).
    static const bool kLibraryRunsPublishedModel;
    // Nemotron can serve when the library runs the published model and the model is installed
    // or has a source to come from.
    static NemotronAvailability availability(bool libraryRunsPublishedModel, bool hasSource, bool installed);
    // The same for this holder, with the library linked in; asks the file system only when the
    // library can run the model. Any thread.
    NemotronAvailability availability() const;

    // The loaded session, or a newly loaded one. Without a model file: throws
    // TranscriptionError::engineUnavailable with the downloading text (while a download runs)
    // or the not-downloaded text. A failing load throws the library's TranscribeError and
    // leaves nothing loaded. The load runs on the holder's executor, so concurrent callers get
    // the one session it made.
    Task<std::shared_ptr<TranscribeSession>> session();

    // Cancels the running idle timer; when `minutes` >= 1 and a session is loaded, starts a new
    // one that unloads after that many minutes on the current clock.
    Task<void> scheduleUnload(qint64 minutes);

    // Returns at once; a detached task loads the session (a failure is ignored) and then
    // schedules the idle unload with `idleMinutes`.
    void warmUp(qint64 idleMinutes);

    // Downloads the model from the sources in order until one succeeds, logging each failure;
    // throws the last source's error, or TranscribeError -1 "no download source configured"
    // when there is no source. `progress` is called on the download's thread.
    Task<void> download(std::function<void(double)> progress);

private:
    Task<void> unload();

    SerialExecutor m_executor;
    const ModelStore m_store;
    const QList<QUrl> m_sources;
    const DownloadProgress m_downloadProgress;
    std::shared_ptr<TranscribeSession> m_loaded;
    TaskHandle<void> m_unloadTimer;
};

} // namespace zelk
