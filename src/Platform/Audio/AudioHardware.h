#pragma once

#include "Runtime/Task.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace zelk {

// Whether the application may record. On Linux only authorized (the audio server accepts our
// connection) and denied (it refuses it) occur; the other two keep the callers' vocabulary.
enum class MicrophoneAuthorization {
    notDetermined,
    restricted,
    denied,
    authorized,
};

// One audio source as the server lists it.
struct AudioSourceInfo {
    std::uint32_t id = 0;
    QString name;        // the server's name of the source: stable across restarts
    QString description; // the human-readable name; may be empty
    std::uint32_t channelCount = 0;
    bool isMonitor = false; // records what a sink plays, not a microphone

    friend bool operator==(const AudioSourceInfo&, const AudioSourceInfo&) = default;
};

// The machine's audio devices: the inputs, the default input and output, the output's volume,
// and news of changes. On Linux this is the audio server (PulseAudio, or PipeWire through its
// PulseAudio interface), and a device id is the server's index plus one, so that 0 keeps the
// meaning "no device" (the server's index 0 is a real device).
//
// Reads never wait: they come from a view of the server that the server's events keep
// current, so a hung or absent server answers "nothing" instead of blocking. Writes change
// that view at once and go out without waiting. Any thread.
class AudioHardware {
public:
    using WatchId = std::uint64_t;

    virtual ~AudioHardware() = default;

    // Every source, monitors included, in the server's order.
    virtual std::vector<AudioSourceInfo> sources() const = 0;
    // The server's default source, when it names one that exists.
    virtual std::optional<std::uint32_t> defaultSourceID() const = 0;

    // The server's default sink, when it names one that exists.
    virtual std::optional<std::uint32_t> defaultSinkID() const = 0;
    // The server's (stable) name of a sink; none when no such sink exists.
    virtual std::optional<QString> sinkName(std::uint32_t sink) const = 0;
    // The id the sink named `name` has now; none when the server lists no such sink. Ids
    // change when the server restarts, names do not.
    virtual std::optional<std::uint32_t> sinkNamed(const QString& name) const = 0;
    // Whether some stream other than our own sounds is playing on the sink now.
    virtual bool isSinkRunning(std::uint32_t sink) const = 0;
    // Whether the sink has a volume that can be set.
    virtual bool sinkHasVolume(std::uint32_t sink) const = 0;
    // The sink's loudest channel relative to 100 %: 1 is 100 %, above 1 an amplified sink.
    // None when the sink does not exist or has no volume.
    virtual std::optional<float> sinkVolume(std::uint32_t sink) const = 0;
    // Sets the loudest channel to `level` (relative to 100 %, not clamped above), keeping the
    // balance between the channels, also after the sink was set to 0. Does nothing for a sink
    // that does not exist.
    virtual void setSinkVolume(std::uint32_t sink, float level) = 0;
    // None when the sink does not exist.
    virtual std::optional<bool> isSinkMuted(std::uint32_t sink) const = 0;
    virtual void setSinkMuted(std::uint32_t sink, bool muted) = 0;

    // Ends once the server has applied every write made before the call. Throws when there is
    // no connection to confirm them, or when one of those writes did not reach the server (its
    // sink was not there, or the connection was lost before the server applied it), and
    // CancellationError when its task is cancelled first.
    virtual Task<void> confirmWrites() = 0;
    // Ends once the view holds the server's state: connected and filled. While the server is
    // away it waits, however long that takes (it does not end on a failed attempt). Throws
    // CancellationError when its task is cancelled first.
    virtual Task<void> ready() = 0;

    // Calls `onChange` on the main actor after the sources or the server's defaults changed,
    // and after the connection was lost or made again. Returns an id for unwatch().
    virtual WatchId watchInputs(std::function<void()> onChange) = 0;
    // After this returns, the watch's onChange is no longer called. Main actor.
    virtual void unwatch(WatchId id) = 0;

    // authorized unless the server refused our last connection (then denied). Never waits.
    virtual MicrophoneAuthorization microphoneAuthorization() const = 0;
    // Asks for recording access when it has never been asked; ends when the answer is known.
    virtual Task<void> requestMicrophoneAccess() = 0;
    // Opens the desktop's sound settings, when it has them; the result is not reported.
    virtual void openSoundSettings() = 0;

    // The machine's audio devices, unless a test installed others with setShared().
    static AudioHardware& shared();
    static void setShared(AudioHardware* hardware);
};

} // namespace zelk
