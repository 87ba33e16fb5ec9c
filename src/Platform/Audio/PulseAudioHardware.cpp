/*
 * Keeps a local view of the PulseAudio server and sends volume and mute writes to it. A libpulse
 * thread owns the connection: its callbacks fill the view under m_viewMutex, and the readers copy
 * from there without asking the server. Other threads reach the connection by queueing jobs with
 * post(), which run in order on that thread. Writes are numbered, so that confirmWrites() can tell
 * whether one made before it was lost. When a connection is lost the view is emptied, pending
 * confirmations fail, and a timer tries again.
 */
#include "PulseAudioHardware.h"

#include "Runtime/MainActor.h"

#include <QProcess>
#include <QStandardPaths>
#include <QStringList>

#include <cmath>
#include <stdexcept>
#include <sys/eventfd.h>
#include <unistd.h>

namespace zelk {

namespace {

// In microseconds, so one second.
constexpr pa_usec_t kReconnectDelay = 1'000'000;

// Drops our reference only; the request goes on and its callback still runs. libpulse returns null
// when it could not issue a request, and pa_operation_unref() does not accept null.
void release(pa_operation* operation)
{
    if (operation)
        pa_operation_unref(operation);
}

// Id 1 is index 0. Id 0 wraps round to 4294967295, which is PA_INVALID_INDEX, so callers test for
// id 0 themselves before they use the result.
std::uint32_t indexOf(std::uint32_t id)
{
    return id - 1;
}

std::uint32_t idOf(std::uint32_t index)
{
    return index + 1;
}

// A null string becomes an empty one, which the lookups of the default devices take as "none
// named".
QString text(const char* value)
{
    return value ? QString::fromUtf8(value) : QString();
}

class ConnectionError : public std::runtime_error {
public:
    ConnectionError()
        : std::runtime_error("no connection to the audio server")
    {
    }
};

} // namespace

// The wake event is registered before the loop's thread starts, so no loop lock is needed here.
// The first connection is made by a posted job, which puts connect() on the loop's thread from the
// start.
PulseAudioHardware::PulseAudioHardware(QByteArray server)
    : m_server(std::move(server))
{
    m_loop = pa_threaded_mainloop_new();
    m_api = pa_threaded_mainloop_get_api(m_loop);
    pa_threaded_mainloop_set_name(m_loop, "zelk-audio");
    m_wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    m_wakeEvent = m_api->io_new(m_api, m_wakeFd, PA_IO_EVENT_INPUT, &PulseAudioHardware::onWake, this);
    pa_threaded_mainloop_start(m_loop);
    post([this](pa_context*) { connect(); });
}

// Must run on another thread than the loop's, since stopping the loop waits for that thread to
// end. The loop's lock keeps callbacks out while the context and events are taken down, and it has
// to be released before the stop, or the loop could not finish.
PulseAudioHardware::~PulseAudioHardware()
{
    pa_threaded_mainloop_lock(m_loop);
    m_stopping = true;
    if (m_reconnect)
        m_api->time_free(m_reconnect);
    if (m_context) {
        // The callbacks go first, so that the disconnect below does not come back through
        // onContextState() as a lost connection.
        pa_context_set_state_callback(m_context, nullptr, nullptr);
        pa_context_set_subscribe_callback(m_context, nullptr, nullptr);
        pa_context_disconnect(m_context);
        pa_context_unref(m_context);
        m_context = nullptr;
    }
    m_api->io_free(m_wakeEvent);
    pa_threaded_mainloop_unlock(m_loop);
    pa_threaded_mainloop_stop(m_loop);
    pa_threaded_mainloop_free(m_loop);
    ::close(m_wakeFd);
    // Nobody waits forever on a connection that is gone.
    for (const Confirmation& confirmation : m_confirmations)
        confirmation.promise.reject(std::make_exception_ptr(ConnectionError()));
    // Ends the waits in ready() with an error, while those in requestMicrophoneAccess() end
    // normally.
    m_ready.reject(std::make_exception_ptr(ConnectionError()));
    m_firstAnswer.resolve();
}

// Made on first use, from whichever thread comes first; the language makes this initialization
// happen once.
PulseAudioHardware& PulseAudioHardware::sharedConnection()
{
    static PulseAudioHardware hardware;
    return hardware;
}

// Runs `job` on the loop's thread, after the jobs queued before it, with the context if it is
// ready and null otherwise. The job is queued before the wake-up is written; the other way round,
// the loop could wake, find nothing and leave the job lying until the next post.
void PulseAudioHardware::post(std::function<void(pa_context*)> job)
{
    {
        std::lock_guard lock(m_jobsMutex);
        m_jobs.push_back(std::move(job));
    }
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(m_wakeFd, &one, sizeof one);
}

// Reading the eventfd sets its counter back to zero, so three posts may arrive as one wake-up that
// runs three jobs. The read has to come before the swap: a job posted after the swap then leaves
// the counter set and wakes the loop again.
void PulseAudioHardware::onWake(pa_mainloop_api*, pa_io_event*, int fd, pa_io_event_flags_t, void* userdata)
{
    auto* self = static_cast<PulseAudioHardware*>(userdata);
    std::uint64_t drained = 0;
    [[maybe_unused]] const ssize_t read = ::read(fd, &drained, sizeof drained);
    std::deque<std::function<void(pa_context*)>> jobs;
    {
        std::lock_guard lock(self->m_jobsMutex);
        jobs.swap(self->m_jobs);
    }
    // Run without m_jobsMutex, so a job may itself call post(). The context is looked up for each
    // job, because an earlier one may have changed it.
    for (auto& job : jobs)
        job(self->readyContext());
}

// For the loop's thread. A context that is still connecting counts as none, so a write posted in
// that time is dropped instead of kept for later.
pa_context* PulseAudioHardware::readyContext() const
{
    if (m_context && pa_context_get_state(m_context) == PA_CONTEXT_READY)
        return m_context;
    return nullptr;
}

// Starts one connection attempt on the loop's thread; its result arrives in onContextState(). An
// existing context, ready or not, makes this do nothing, so there are never two at once.
void PulseAudioHardware::connect()
{
    if (m_stopping || m_context)
        return;
    pa_proplist* properties = pa_proplist_new();
    pa_proplist_sets(properties, PA_PROP_APPLICATION_NAME, "ZELK");
    pa_proplist_sets(properties, PA_PROP_APPLICATION_ID, "org.zelk.ZELK");
    m_context = pa_context_new_with_proplist(m_api, "ZELK", properties);
    // The context has its own copy of the properties.
    pa_proplist_free(properties);
    if (!m_context) {
        connectionLost(Outcome::absent);
        return;
    }
    pa_context_set_state_callback(m_context, &PulseAudioHardware::onContextState, this);
    // A null server lets libpulse pick the server from its own configuration and environment.
    const char* server = m_server.isEmpty() ? nullptr : m_server.constData();
    if (pa_context_connect(m_context, server, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        connectionLost(Outcome::absent);
}

void PulseAudioHardware::onContextState(pa_context* context, void* userdata)
{
    auto* self = static_cast<PulseAudioHardware*>(userdata);
    if (context != self->m_context)
        return;
    switch (pa_context_get_state(context)) {
    case PA_CONTEXT_READY: {
        self->m_outcome = Outcome::connected;
        ++self->m_connections;
        // The subscription is requested before the lists. A change that happens while the lists
        // are under way then still brings an event; in the other order it could fall between the
        // two and leave the view stale.
        pa_context_set_subscribe_callback(context, &PulseAudioHardware::onSubscription, self);
        const auto mask = pa_subscription_mask_t(PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SINK_INPUT
                                                 | PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_SERVER);
        release(pa_context_subscribe(context, mask, nullptr, nullptr));
        // One step for each of the four queries below: server info, sinks, sink inputs and
        // sources. This number must match them: too high and ready() never ends, too low and it
        // ends on a half-filled view.
        self->m_initialPending = 4;
        release(pa_context_get_server_info(context, &PulseAudioHardware::onInitialReply, self));
        release(pa_context_get_sink_info_list(
            context,
            [](pa_context* c, const pa_sink_info* info, int eol, void* data) {
                // eol is positive at the end of the list and negative on an error. Both count as a
                // finished step, so a failed query does not hold up ready().
                if (eol)
                    static_cast<PulseAudioHardware*>(data)->initialStepDone();
                else
                    onSinkInfo(c, info, eol, data);
            },
            self));
        release(pa_context_get_sink_input_info_list(
            context,
            [](pa_context* c, const pa_sink_input_info* info, int eol, void* data) {
                if (eol)
                    static_cast<PulseAudioHardware*>(data)->initialStepDone();
                else
                    onSinkInputInfo(c, info, eol, data);
            },
            self));
        release(pa_context_get_source_info_list(
            context,
            [](pa_context*, const pa_source_info* info, int eol, void* data) {
                auto* hardware = static_cast<PulseAudioHardware*>(data);
                // At the end of the list info is null, so this return has to come before it is
                // read.
                if (eol) {
                    hardware->initialStepDone();
                    return;
                }
                AudioSourceInfo source{idOf(info->index), text(info->name), text(info->description),
                                       info->sample_spec.channels, info->monitor_of_sink != PA_INVALID_INDEX};
                // Stored without notifying, unlike in onSourceInfo(): the watchers get one call
                // when all four steps are done, not one per source.
                std::lock_guard lock(hardware->m_viewMutex);
                hardware->m_sources[info->index] = std::move(source);
            },
            self));
        break;
    }
    case PA_CONTEXT_FAILED: {
        const int error = pa_context_errno(context);
        // Only these two errors mean that the server turned us away; they are what makes
        // microphoneAuthorization() answer denied. Others count as an absent server.
        const bool refused = error == PA_ERR_ACCESS || error == PA_ERR_AUTHKEY;
        self->connectionLost(refused ? Outcome::refused : Outcome::absent);
        break;
    }
    case PA_CONTEXT_TERMINATED:
        self->connectionLost(Outcome::absent);
        break;
    default:
        break;
    }
}

// Brings everything back to the unconnected state, on the loop's thread. A failure may show both
// as a context state and as the return value of pa_context_connect(); the first call clears
// m_context, so the second returns at once.
void PulseAudioHardware::connectionLost(Outcome outcome)
{
    if (!m_context)
        return;
    pa_context_set_state_callback(m_context, nullptr, nullptr);
    pa_context_set_subscribe_callback(m_context, nullptr, nullptr);
    // libpulse holds its own reference while it reports a state, so this is safe inside the
    // state callback.
    pa_context_unref(m_context);
    m_context = nullptr;
    // initialStepDone() ignores steps while this is zero.
    m_initialPending = 0;
    // A connection that was made and then lost says nothing about being allowed in.
    if (outcome == Outcome::refused || m_outcome != Outcome::connected)
        m_outcome = outcome;

    // Writes the server had not answered may never have been applied.
    for (const std::uint64_t write : std::exchange(m_writesInFlight, {}))
        dropped(write);
    // Taken out of the member first, so that the promises are rejected with neither m_viewMutex
    // held nor the queue half emptied.
    std::deque<Confirmation> confirmations;
    {
        std::lock_guard lock(m_viewMutex);
        m_sources.clear();
        m_sinks.clear();
        m_sinkInputs.clear();
        m_defaultSource.clear();
        m_defaultSink.clear();
        // Whoever waits for the server now waits for the next connection.
        if (m_ready.isSettled())
            m_ready = Promise<void>();
    }
    confirmations.swap(m_confirmations);
    for (const Confirmation& confirmation : confirmations)
        confirmation.promise.reject(std::make_exception_ptr(ConnectionError()));
    // Even a failed attempt is an answer for requestMicrophoneAccess(), which would otherwise hang
    // on a machine without a server.
    m_firstAnswer.resolve();
    notifyWatchers();

    if (m_stopping)
        return;
    // The loop's timers take a wall-clock time, hence now plus the delay. The event fires once,
    // and its callback frees it and clears m_reconnect, so that the destructor does not free it a
    // second time.
    timeval when{};
    pa_timeval_add(pa_gettimeofday(&when), kReconnectDelay);
    m_reconnect = m_api->time_new(
        m_api, &when,
        [](pa_mainloop_api* api, pa_time_event* event, const timeval*, void* userdata) {
            auto* self = static_cast<PulseAudioHardware*>(userdata);
            api->time_free(event);
            self->m_reconnect = nullptr;
            self->connect();
        },
        this);
}

// Counts the four initial replies, which may end in any order; the last one, taking the count from
// 1 to 0, announces the filled view.
void PulseAudioHardware::initialStepDone()
{
    if (m_initialPending > 0 && --m_initialPending == 0) {
        markReady();
        notifyWatchers();
    }
}

// The promise is copied under the lock, because connectionLost() replaces m_ready, and resolved
// outside it, so that a waiter which goes on at once can read the view.
void PulseAudioHardware::markReady()
{
    Promise<void> ready;
    {
        std::lock_guard lock(m_viewMutex);
        ready = m_ready;
    }
    ready.resolve();
    m_firstAnswer.resolve();
}

// Copies the watches under the lock and queues one call for each on the main actor, so no onChange
// runs under m_viewMutex. The shared pointer keeps a watch alive until its queued call has run;
// `active` is tested there, not here, because unwatch() may come in between.
void PulseAudioHardware::notifyWatchers()
{
    std::vector<std::shared_ptr<Watch>> watches;
    {
        std::lock_guard lock(m_viewMutex);
        for (const auto& [id, watch] : m_watches)
            watches.push_back(watch);
    }
    if (watches.empty())
        return;
    Executor& main = MainActor::executor();
    for (auto& watch : watches) {
        main.enqueue([watch] {
            if (watch->active)
                watch->onChange();
        });
    }
}

// An event carries only an index, not the new state. A removal is therefore applied at once, while
// a new or changed object is asked for again and entered by the reply's callback. Source and
// server changes reach the watchers; sink and sink input changes only update the view.
void PulseAudioHardware::onSubscription(pa_context* context, pa_subscription_event_type_t type, std::uint32_t index,
                                        void* userdata)
{
    auto* self = static_cast<PulseAudioHardware*>(userdata);
    const auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    const bool removed = (type & PA_SUBSCRIPTION_EVENT_TYPE_MASK) == PA_SUBSCRIPTION_EVENT_REMOVE;
    switch (facility) {
    case PA_SUBSCRIPTION_EVENT_SINK:
        if (removed) {
            std::lock_guard lock(self->m_viewMutex);
            self->m_sinks.erase(index);
        } else {
            release(pa_context_get_sink_info_by_index(context, index, &PulseAudioHardware::onSinkInfo, self));
        }
        break;
    case PA_SUBSCRIPTION_EVENT_SINK_INPUT:
        if (removed) {
            std::lock_guard lock(self->m_viewMutex);
            self->m_sinkInputs.erase(index);
        } else {
            release(pa_context_get_sink_input_info(context, index, &PulseAudioHardware::onSinkInputInfo, self));
        }
        break;
    case PA_SUBSCRIPTION_EVENT_SOURCE:
        if (removed) {
            {
                std::lock_guard lock(self->m_viewMutex);
                self->m_sources.erase(index);
            }
            self->notifyWatchers();
        } else {
            release(pa_context_get_source_info_by_index(context, index, &PulseAudioHardware::onSourceInfo, self));
        }
        break;
    case PA_SUBSCRIPTION_EVENT_SERVER:
        release(pa_context_get_server_info(context, &PulseAudioHardware::onServerInfo, self));
        break;
    default:
        break;
    }
}

void PulseAudioHardware::onServerInfo(pa_context*, const pa_server_info* info, void* userdata)
{
    auto* self = static_cast<PulseAudioHardware*>(userdata);
    if (!info)
        return;
    {
        std::lock_guard lock(self->m_viewMutex);
        self->m_defaultSource = text(info->default_source_name);
        self->m_defaultSink = text(info->default_sink_name);
    }
    self->notifyWatchers();
}

// Like onServerInfo(), but also counts as an initial step, even when the reply is empty, and
// leaves the notification to the last step.
void PulseAudioHardware::onInitialReply(pa_context*, const pa_server_info* info, void* userdata)
{
    auto* self = static_cast<PulseAudioHardware*>(userdata);
    if (info) {
        std::lock_guard lock(self->m_viewMutex);
        self->m_defaultSource = text(info->default_source_name);
        self->m_defaultSink = text(info->default_sink_name);
    }
    self->initialStepDone();
}

// Replaces the sink's entry with the server's state. A sink that vanished before the query was
// answered arrives as an error with null info and is skipped. `balance` is the channel shape that
// setSinkVolume() scales: normally the current volume, but for a silent sink the last audible one,
// provided the channel count is unchanged. A sink at 100 % and 50 % that is set to 0 thus still
// has 100:50 to return to.
void PulseAudioHardware::onSinkInfo(pa_context*, const pa_sink_info* info, int eol, void* userdata)
{
    auto* self = static_cast<PulseAudioHardware*>(userdata);
    if (eol || !info)
        return;
    Sink sink;
    sink.index = info->index;
    sink.name = text(info->name);
    sink.volume = info->volume;
    sink.hasVolume = info->volume.channels > 0 && pa_cvolume_valid(&info->volume);
    sink.muted = info->mute != 0;
    sink.running = info->state == PA_SINK_RUNNING;
    sink.balance = sink.volume;
    std::lock_guard lock(self->m_viewMutex);
    const auto old = self->m_sinks.find(info->index);
    // A sink set to silence has lost its balance; keep the shape it had before.
    if (pa_cvolume_max(&sink.volume) == PA_VOLUME_MUTED && old != self->m_sinks.end()
        && old->second.balance.channels == sink.volume.channels)
        sink.balance = old->second.balance;
    self->m_sinks[info->index] = sink;
}

void PulseAudioHardware::onSinkInputInfo(pa_context* context, const pa_sink_input_info* info, int eol,
                                         void* userdata)
{
    auto* self = static_cast<PulseAudioHardware*>(userdata);
    if (eol || !info)
        return;
    // Our start and stop sounds play through this connection; a dictation begun right after
    // one must not take them for the user's audio and duck them.
    const std::uint32_t ownClient = pa_context_get_index(context);
    // The sink is kept as the server's index, not as an id; isSinkRunning() compares it with
    // Sink::index.
    const SinkInput input{info->sink, info->corked != 0, ownClient != PA_INVALID_INDEX && info->client == ownClient};
    std::lock_guard lock(self->m_viewMutex);
    self->m_sinkInputs[info->index] = input;
}

void PulseAudioHardware::onSourceInfo(pa_context*, const pa_source_info* info, int eol, void* userdata)
{
    auto* self = static_cast<PulseAudioHardware*>(userdata);
    if (eol || !info)
        return;
    {
        std::lock_guard lock(self->m_viewMutex);
        self->m_sources[info->index] = AudioSourceInfo{idOf(info->index), text(info->name), text(info->description),
                                                       info->sample_spec.channels,
                                                       info->monitor_of_sink != PA_INVALID_INDEX};
    }
    self->notifyWatchers();
}

std::vector<AudioSourceInfo> PulseAudioHardware::sources() const
{
    std::lock_guard lock(m_viewMutex);
    std::vector<AudioSourceInfo> list;
    list.reserve(m_sources.size());
    for (const auto& [index, source] : m_sources)
        list.push_back(source);
    return list;
}

std::optional<std::uint32_t> PulseAudioHardware::defaultSourceID() const
{
    std::lock_guard lock(m_viewMutex);
    // The server names its default, so the id is found by name. An empty default must not match a
    // source that has no name either.
    for (const auto& [index, source] : m_sources) {
        if (!m_defaultSource.isEmpty() && source.name == m_defaultSource)
            return source.id;
    }
    return std::nullopt;
}

std::optional<std::uint32_t> PulseAudioHardware::defaultSinkID() const
{
    std::lock_guard lock(m_viewMutex);
    for (const auto& [index, sink] : m_sinks) {
        if (!m_defaultSink.isEmpty() && sink.name == m_defaultSink)
            return idOf(index);
    }
    return std::nullopt;
}

std::optional<std::uint32_t> PulseAudioHardware::sinkNamed(const QString& name) const
{
    if (name.isEmpty())
        return std::nullopt;
    std::lock_guard lock(m_viewMutex);
    for (const auto& [index, sink] : m_sinks) {
        if (sink.name == name)
            return idOf(index);
    }
    return std::nullopt;
}

// Returns a copy, so callers can go on using it after the lock is released. They must not hold
// m_viewMutex themselves when they call this.
std::optional<PulseAudioHardware::Sink> PulseAudioHardware::sink(std::uint32_t id) const
{
    if (id == 0)
        return std::nullopt;
    std::lock_guard lock(m_viewMutex);
    const auto found = m_sinks.find(indexOf(id));
    if (found == m_sinks.end())
        return std::nullopt;
    return found->second;
}

std::optional<QString> PulseAudioHardware::sinkName(std::uint32_t id) const
{
    if (const auto found = sink(id))
        return found->name;
    return std::nullopt;
}

// The server's running state alone is not enough, since our own sounds also set it. At least one
// stream on the sink has to be neither corked (paused) nor ours.
bool PulseAudioHardware::isSinkRunning(std::uint32_t id) const
{
    const auto found = sink(id);
    if (!found || !found->running)
        return false;
    std::lock_guard lock(m_viewMutex);
    for (const auto& [index, input] : m_sinkInputs) {
        if (input.sink == found->index && !input.corked && !input.own)
            return true;
    }
    return false;
}

bool PulseAudioHardware::sinkHasVolume(std::uint32_t id) const
{
    const auto found = sink(id);
    return found && found->hasVolume;
}

std::optional<float> PulseAudioHardware::sinkVolume(std::uint32_t id) const
{
    const auto found = sink(id);
    if (!found || !found->hasVolume)
        return std::nullopt;
    // PA_VOLUME_NORM is 100 %, 65536: a loudest channel of 32768 gives 0.5, one of 98304 gives
    // 1.5.
    return float(double(pa_cvolume_max(&found->volume)) / double(PA_VOLUME_NORM));
}

// Notes a write that did not get through, for the next confirmation that covers it. Takes
// m_viewMutex, so it must be called without it.
void PulseAudioHardware::dropped(std::uint64_t write)
{
    std::lock_guard lock(m_viewMutex);
    m_droppedWrites.push_back(write);
}

// Runs on the loop's thread. Finds the sink's present index by name and issues the request through
// `send`; without a context, a sink or an operation the write is recorded as dropped.
void PulseAudioHardware::sendWrite(pa_context* context, const QString& name, std::uint64_t write,
                                   const std::function<pa_operation*(pa_context*, std::uint32_t)>& send)
{
    // The write names its sink: an index from before a reconnection may now be another sink.
    std::optional<std::uint32_t> index;
    {
        std::lock_guard lock(m_viewMutex);
        for (const auto& [candidate, sink] : m_sinks) {
            if (sink.name == name)
                index = candidate;
        }
    }
    pa_operation* operation = context && index ? send(context, *index) : nullptr;
    if (!operation) {
        dropped(write);
        return;
    }
    // Queued after the request went out, which is early enough: the acknowledgement is delivered
    // on this same thread, so it cannot come before this job returns.
    m_writesInFlight.push_back(write);
    pa_operation_unref(operation);
}

// The acknowledgement does not say which write it is for. Requests are answered in the order they
// were sent, so it belongs to the oldest one in flight.
void PulseAudioHardware::onWriteAck(pa_context*, int success, void* userdata)
{
    auto* self = static_cast<PulseAudioHardware*>(userdata);
    if (self->m_writesInFlight.empty())
        return;
    const std::uint64_t write = self->m_writesInFlight.front();
    self->m_writesInFlight.pop_front();
    if (!success)
        self->dropped(write);
}

// Changes the view first, so that sinkVolume() gives the new level at once, then posts the
// request. The write gets its number even when it cannot be sent, so that confirmWrites() can
// report it.
void PulseAudioHardware::setSinkVolume(std::uint32_t id, float level)
{
    const std::uint32_t index = indexOf(id);
    pa_cvolume target{};
    QString name;
    std::uint64_t write = 0;
    {
        std::lock_guard lock(m_viewMutex);
        write = ++m_lastWrite;
        const auto found = id == 0 ? m_sinks.end() : m_sinks.find(index);
        if (found == m_sinks.end() || !found->second.hasVolume) {
            // Entered directly, since dropped() would take the lock already held here.
            m_droppedWrites.push_back(write);
            return;
        }
        Sink& sink = found->second;
        name = sink.name;
        // A negative level counts as 0, and the top is cut at the highest volume libpulse allows.
        // A level of 0.5 becomes 32768.
        const double scaled = std::round(double(std::max(level, 0.0f)) * double(PA_VOLUME_NORM));
        const auto volume = pa_volume_t(std::min(scaled, double(PA_VOLUME_MAX)));
        // Scaling brings the loudest channel to `volume` and keeps the ratios: a balance of 65536
        // and 32768 at level 0.5 becomes 32768 and 16384. A balance that is all zero has no ratios
        // to keep, so every channel gets the same volume.
        target = sink.balance;
        if (pa_cvolume_max(&target) > PA_VOLUME_MUTED)
            pa_cvolume_scale(&target, volume);
        else
            pa_cvolume_set(&target, target.channels, volume);
        sink.volume = target;
    }
    post([this, name, write, target](pa_context* context) {
        // `target` may be captured by reference because sendWrite() calls this before it returns.
        sendWrite(context, name, write, [this, &target](pa_context* c, std::uint32_t sinkIndex) {
            return pa_context_set_sink_volume_by_index(c, sinkIndex, &target, &PulseAudioHardware::onWriteAck, this);
        });
    });
}

std::optional<bool> PulseAudioHardware::isSinkMuted(std::uint32_t id) const
{
    if (const auto found = sink(id))
        return found->muted;
    return std::nullopt;
}

// Works like setSinkVolume(), but also for a sink without a volume.
void PulseAudioHardware::setSinkMuted(std::uint32_t id, bool muted)
{
    const std::uint32_t index = indexOf(id);
    QString name;
    std::uint64_t write = 0;
    {
        std::lock_guard lock(m_viewMutex);
        write = ++m_lastWrite;
        const auto found = id == 0 ? m_sinks.end() : m_sinks.find(index);
        if (found == m_sinks.end()) {
            m_droppedWrites.push_back(write);
            return;
        }
        found->second.muted = muted;
        name = found->second.name;
    }
    post([this, name, write, muted](pa_context* context) {
        sendWrite(context, name, write, [this, muted](pa_context* c, std::uint32_t sinkIndex) {
            return pa_context_set_sink_mute_by_index(c, sinkIndex, muted ? 1 : 0, &PulseAudioHardware::onWriteAck,
                                                     this);
        });
    });
}

// Replies come in the order of the requests, so this one belongs to the first confirmation in the
// queue. With writes 3 and 7 dropped and upTo 5, write 3 makes it fail and is forgotten, while 7
// stays for a later confirmation.
void PulseAudioHardware::onConfirmation(pa_context*, const pa_server_info*, void* userdata)
{
    auto* self = static_cast<PulseAudioHardware*>(userdata);
    if (self->m_confirmations.empty())
        return;
    const Confirmation first = self->m_confirmations.front();
    self->m_confirmations.pop_front();
    bool lost = false;
    {
        std::lock_guard lock(self->m_viewMutex);
        std::erase_if(self->m_droppedWrites, [&](std::uint64_t write) {
            lost = lost || write <= first.upTo;
            return write <= first.upTo;
        });
    }
    if (lost)
        first.promise.reject(std::make_exception_ptr(std::runtime_error("a write did not reach the audio server")));
    else
        first.promise.resolve();
}

// Sends a server info request behind the writes and uses its reply as the marker; what the reply
// contains is not looked at. upTo is the last write number given out so far, so a later write that
// fails does not fail this call.
Task<void> PulseAudioHardware::confirmWrites()
{
    Promise<void> confirmed;
    std::uint64_t upTo = 0;
    {
        std::lock_guard lock(m_viewMutex);
        upTo = m_lastWrite;
    }
    post([this, confirmed, upTo](pa_context* context) {
        if (!context) {
            confirmed.reject(std::make_exception_ptr(ConnectionError()));
            return;
        }
        // The server answers one connection's requests in order: once this reply is here,
        // every write sent before it has been answered too.
        pa_operation* operation = pa_context_get_server_info(context, &PulseAudioHardware::onConfirmation, this);
        if (!operation) {
            confirmed.reject(std::make_exception_ptr(ConnectionError()));
            return;
        }
        // Must be queued in the order the requests are sent, because onConfirmation() pairs them
        // by position.
        m_confirmations.push_back({confirmed, upTo});
        pa_operation_unref(operation);
    });
    co_await confirmed.value();
}

// Takes a copy under the lock, because connectionLost() may put a new promise in m_ready. It does
// so only when the old one is settled, so a call already waiting stays valid across failed
// attempts.
Task<void> PulseAudioHardware::ready()
{
    Promise<void> ready;
    {
        std::lock_guard lock(m_viewMutex);
        ready = m_ready;
    }
    co_await ready.value();
}

AudioHardware::WatchId PulseAudioHardware::watchInputs(std::function<void()> onChange)
{
    std::lock_guard lock(m_viewMutex);
    const WatchId id = m_nextWatch++;
    m_watches[id] = std::make_shared<Watch>(Watch{std::move(onChange)});
    return id;
}

// Clearing `active` stops a call that notifyWatchers() has already queued. This holds because both
// the flag's test and this method run on the main actor. An unknown id is ignored.
void PulseAudioHardware::unwatch(WatchId id)
{
    std::lock_guard lock(m_viewMutex);
    const auto found = m_watches.find(id);
    if (found == m_watches.end())
        return;
    found->second->active = false;
    m_watches.erase(found);
}

// An absent server, or one not yet heard from, counts as authorized; only a refusal gives denied.
MicrophoneAuthorization PulseAudioHardware::microphoneAuthorization() const
{
    return m_outcome == Outcome::refused ? MicrophoneAuthorization::denied : MicrophoneAuthorization::authorized;
}

Task<void> PulseAudioHardware::requestMicrophoneAccess()
{
    // The server decides when we connect; there is nothing to ask beyond that answer.
    co_await m_firstAnswer.value();
}

void PulseAudioHardware::openSoundSettings()
{
    // Fixed programs and arguments: nothing from outside reaches the command.
    struct Tool {
        const char* program;
        const char* argument;
    };
    static constexpr Tool kTools[] = {
        {"gnome-control-center", "sound"},
        {"systemsettings", "kcm_pulseaudio"},
        {"pavucontrol", nullptr},
    };
    // Starts the first tool that is installed and stops there, whether or not it launches. Without
    // any of them nothing happens.
    for (const Tool& tool : kTools) {
        const QString path = QStandardPaths::findExecutable(QString::fromLatin1(tool.program));
        if (path.isEmpty())
            continue;
        QStringList arguments;
        if (tool.argument)
            arguments << QString::fromLatin1(tool.argument);
        QProcess::startDetached(path, arguments);
        return;
    }
}

} // namespace zelk
