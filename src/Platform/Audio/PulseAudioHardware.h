#pragma once

#include "Platform/Audio/AudioHardware.h"
#include "Runtime/Promise.h"

#include <QByteArray>

#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <mutex>

#include <pulse/pulseaudio.h>

namespace zelk {

// AudioHardware over one PulseAudio connection, run by libpulse's threaded main loop (the
// audio thread). What the devices mean here:
//  - a device id is the server's index plus one; 0 is no device;
//  - an input's UID is the source's name, its name the source's description; monitor sources
//    (what a sink plays) are never inputs;
//  - the system default input is the server's default source, the output the default sink;
//  - a sink "plays" while its state is running and a stream not of this connection is running
//    on it: the sounds played through this connection (ours) do not count as audio playing;
//    its level is its loudest channel relative to
//    100 %, and a level above 1 (an amplified sink) is kept as it is; a sink has the one
//    volume control [0] when it has a volume, none otherwise (ports are not switched);
//  - the input watch follows the server's source and server events.
//
// The audio thread keeps a view of the sources, sinks and defaults, filled when the
// connection becomes ready and kept current by the server's events; reads take it under a
// mutex that is never held across a wait. Calls into libpulse from other threads are posted
// to the audio thread through a queue and an eventfd, so no thread ever waits for the audio
// thread to run, and the audio thread never waits for anyone. A lost connection is made
// again one second later, for as long as the object lives.
class PulseAudioHardware final : public AudioHardware {
public:
    // Connects to `server` ("unix:/path"), or to the server libpulse finds by itself (the
    // PULSE_SERVER variable, then the session's default) when empty. Never starts a server.
    explicit PulseAudioHardware(QByteArray server = {});
    // Closes the connection and ends the audio thread: no callback runs afterwards.
    ~PulseAudioHardware() override;
    PulseAudioHardware(const PulseAudioHardware&) = delete;
    PulseAudioHardware& operator=(const PulseAudioHardware&) = delete;

    // The process-wide connection, made on first use.
    static PulseAudioHardware& sharedConnection();

    std::vector<AudioSourceInfo> sources() const override;
    std::optional<std::uint32_t> defaultSourceID() const override;
    std::optional<std::uint32_t> defaultSinkID() const override;
    std::optional<QString> sinkName(std::uint32_t sink) const override;
    std::optional<std::uint32_t> sinkNamed(const QString& name) const override;
    bool isSinkRunning(std::uint32_t sink) const override;
    bool sinkHasVolume(std::uint32_t sink) const override;
    std::optional<float> sinkVolume(std::uint32_t sink) const override;
    void setSinkVolume(std::uint32_t sink, float level) override;
    std::optional<bool> isSinkMuted(std::uint32_t sink) const override;
    void setSinkMuted(std::uint32_t sink, bool muted) override;
    Task<void> confirmWrites() override;
    Task<void> ready() override;
    WatchId watchInputs(std::function<void()> onChange) override;
    void unwatch(WatchId id) override;
    MicrophoneAuthorization microphoneAuthorization() const override;
    Task<void> requestMicrophoneAccess() override;
    void openSoundSettings() override;

    // Runs `job` on the audio thread with the ready context, or with nullptr while there is
    // no ready connection. Any thread; never waits. Jobs must not wait either.
    void post(std::function<void(pa_context*)> job);

    // The connection's own counter of connections made (tests of the reconnection).
    int connectionCount() const noexcept { return m_connections.load(); }

private:
    struct Sink {
        std::uint32_t index = 0;
        QString name;
        pa_cvolume volume{};
        pa_cvolume balance{}; // the last volume above silence: the shape a write scales
        bool hasVolume = false;
        bool muted = false;
        bool running = false;
    };
    struct SinkInput {
        std::uint32_t sink = PA_INVALID_INDEX;
        bool corked = false;
        bool own = false; // played through this connection
    };
    struct Watch {
        std::function<void()> onChange;
        bool active = true; // main actor only
    };
    enum class Outcome { unknown, connected, refused, absent };

    // Audio thread.
    static void onWake(pa_mainloop_api*, pa_io_event*, int, pa_io_event_flags_t, void* self);
    static void onContextState(pa_context* context, void* self);
    static void onSubscription(pa_context* context, pa_subscription_event_type_t type, std::uint32_t index, void* self);
    static void onServerInfo(pa_context* context, const pa_server_info* info, void* self);
    static void onSinkInfo(pa_context* context, const pa_sink_info* info, int eol, void* self);
    static void onSinkInputInfo(pa_context* context, const pa_sink_input_info* info, int eol, void* self);
    static void onSourceInfo(pa_context* context, const pa_source_info* info, int eol, void* self);
    static void onInitialReply(pa_context* context, const pa_server_info* info, void* self);
    static void onWriteAck(pa_context* context, int success, void* self);
    static void onConfirmation(pa_context* context, const pa_server_info* info, void* self);
    void connect();
    void connectionLost(Outcome outcome);
    void initialStepDone();
    void notifyWatchers();
    pa_context* readyContext() const;
    void markReady();

    std::optional<Sink> sink(std::uint32_t id) const;
    // Sends a write to the sink now named `name`; a write that cannot go out is noted as
    // dropped. Audio thread.
    void sendWrite(pa_context* context, const QString& name, std::uint64_t write,
                   const std::function<pa_operation*(pa_context*, std::uint32_t index)>& send);
    void dropped(std::uint64_t write); // any thread

    QByteArray m_server;
    pa_threaded_mainloop* m_loop = nullptr;
    pa_mainloop_api* m_api = nullptr;
    int m_wakeFd = -1;
    pa_io_event* m_wakeEvent = nullptr;
    pa_time_event* m_reconnect = nullptr;
    bool m_stopping = false; // audio thread

    // Audio thread only.
    pa_context* m_context = nullptr;
    int m_initialPending = 0;
    std::deque<std::uint64_t> m_writesInFlight; // sent, in order, not yet answered
    struct Confirmation {
        Promise<void> promise;
        std::uint64_t upTo = 0; // the writes it speaks for
    };
    std::deque<Confirmation> m_confirmations; // in the order of their requests

    mutable std::mutex m_jobsMutex;
    std::deque<std::function<void(pa_context*)>> m_jobs;

    // The view of the server.
    mutable std::mutex m_viewMutex;
    std::map<std::uint32_t, AudioSourceInfo> m_sources; // by server index
    std::map<std::uint32_t, Sink> m_sinks;              // by server index
    std::map<std::uint32_t, SinkInput> m_sinkInputs;    // by server index
    QString m_defaultSource;
    QString m_defaultSink;
    Promise<void> m_ready;       // for the current (or next) connection
    Promise<void> m_firstAnswer; // the first connection made or refused
    std::uint64_t m_lastWrite = 0;
    std::vector<std::uint64_t> m_droppedWrites; // not yet reported to a confirmation
    std::map<WatchId, std::shared_ptr<Watch>> m_watches;
    WatchId m_nextWatch = 1;

    std::atomic<Outcome> m_outcome{Outcome::unknown};
    std::atomic<int> m_connections{0};
};

} // namespace zelk
