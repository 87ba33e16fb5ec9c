#pragma once

#include "Platform/Audio/AudioBuffer.h"
#include "Runtime/Task.h"

#include <QString>

#include <functional>
#include <memory>
#include <stdexcept>

namespace zelk {

// A recording that the audio system could not set up, with its reason for the user.
class CaptureError : public std::runtime_error {
public:
    explicit CaptureError(const QString& localizedDescription)
        : std::runtime_error(localizedDescription.toStdString())
        , m_localizedDescription(localizedDescription)
    {
    }
    const QString& localizedDescription() const noexcept { return m_localizedDescription; }

private:
    QString m_localizedDescription;
};

// One recording from one audio source. The audio system converts from the device's own
// format, so buffers normally arrive in exactly the asked format.
class CaptureSession {
public:
    using OnBuffer = std::function<void(const AudioBuffer&)>;
    // The recording ended by itself: its source went away or the audio system was lost. The
    // reason is for the log.
    using OnEnded = std::function<void(const QString& reason)>;

    virtual ~CaptureSession() = default;

    // Records exactly the source named `sourceName` (never another one in its place) in
    // `format`, calling `onBuffer` with each buffer on the capture thread (one buffer at a
    // time, in order), and `onEnded` at most once, on the capture thread, when the running
    // recording ends by itself. The recording is set up during this call, so a stop() right
    // after it ends it; the task ends once the recording runs. Throws CaptureError when the
    // audio system refuses it, and CancellationError when its task is cancelled or the
    // session stopped first (the recording is then given up). Only while stopped.
    virtual Task<void> start(QString sourceName, AudioFormat format, OnBuffer onBuffer, OnEnded onEnded) = 0;

    // Ends the recording, also one still starting, and closes it on the audio system in
    // whatever state it is. Once it returns, neither callback is called again. Does nothing
    // while stopped. Any thread but the capture thread.
    virtual void stop() = 0;

    // A session on this system's audio server, unless a test installed another factory.
    static std::unique_ptr<CaptureSession> make();
    using Factory = std::function<std::unique_ptr<CaptureSession>()>;
    // Replaces the factory (tests); an empty one restores the system's.
    static void setFactory(Factory factory);
};

} // namespace zelk
