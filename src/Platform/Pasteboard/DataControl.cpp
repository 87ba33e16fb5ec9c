/*
 * Carries clipboard offers and sources over a private Wayland connection, sending data-control
 * requests through raw proxies with opcodes that both protocol variants share. open() collects the
 * globals, picks a variant, binds the manager and device, and waits until the present selection is
 * known. From then on the owner's poll loop drives it with prepareRead(), readEvents() and
 * dispatchPending(), and the listener functions run inside that last call. An offer starts in
 * m_announced, moves to m_selection or m_primary when the device names it, and loses its proxy
 * once no slot uses it. Requests wait in libwayland's buffer until flush().
 */
#include "DataControl.h"

#include "ext-data-control-v1-client-protocol.h"
#include "wlr-data-control-unstable-v1-client-protocol.h"

#include <wayland-client.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace zelk {

// The two protocols differ only in their interfaces' names: the opcodes below are those of
// either.
static_assert(ZWLR_DATA_CONTROL_MANAGER_V1_CREATE_DATA_SOURCE == EXT_DATA_CONTROL_MANAGER_V1_CREATE_DATA_SOURCE);
static_assert(ZWLR_DATA_CONTROL_MANAGER_V1_GET_DATA_DEVICE == EXT_DATA_CONTROL_MANAGER_V1_GET_DATA_DEVICE);
static_assert(ZWLR_DATA_CONTROL_MANAGER_V1_DESTROY == EXT_DATA_CONTROL_MANAGER_V1_DESTROY);
static_assert(ZWLR_DATA_CONTROL_DEVICE_V1_SET_SELECTION == EXT_DATA_CONTROL_DEVICE_V1_SET_SELECTION);
static_assert(ZWLR_DATA_CONTROL_DEVICE_V1_SET_PRIMARY_SELECTION == EXT_DATA_CONTROL_DEVICE_V1_SET_PRIMARY_SELECTION);
static_assert(ZWLR_DATA_CONTROL_DEVICE_V1_DESTROY == EXT_DATA_CONTROL_DEVICE_V1_DESTROY);
static_assert(ZWLR_DATA_CONTROL_SOURCE_V1_OFFER == EXT_DATA_CONTROL_SOURCE_V1_OFFER);
static_assert(ZWLR_DATA_CONTROL_SOURCE_V1_DESTROY == EXT_DATA_CONTROL_SOURCE_V1_DESTROY);
static_assert(ZWLR_DATA_CONTROL_OFFER_V1_RECEIVE == EXT_DATA_CONTROL_OFFER_V1_RECEIVE);
static_assert(ZWLR_DATA_CONTROL_OFFER_V1_DESTROY == EXT_DATA_CONTROL_OFFER_V1_DESTROY);

// One protocol variant: the interfaces its proxies are created from and the highest version we
// bind. open() chooses one for the life of the connection.
struct Protocol {
    const wl_interface* manager;
    const wl_interface* device;
    const wl_interface* source;
    const wl_interface* offer;
    uint32_t version;
    // The manager's version from which the primary selection is there.
    uint32_t primarySince;
};

namespace {

using Steady = std::chrono::steady_clock;

// How long connecting may wait for the compositor's answers.
constexpr int kRoundtripMs = 3000;

// With version and primarySince both 1, any version bound here has the primary selection; the
// other variant has it only when the compositor announces 2 or more.
const Protocol kExt{&ext_data_control_manager_v1_interface, &ext_data_control_device_v1_interface,
                    &ext_data_control_source_v1_interface, &ext_data_control_offer_v1_interface, 1, 1};
const Protocol kWlr{&zwlr_data_control_manager_v1_interface, &zwlr_data_control_device_v1_interface,
                    &zwlr_data_control_source_v1_interface, &zwlr_data_control_offer_v1_interface, 2, 2};

// The flag sends the destructor request and frees the proxy in one step, so the pointer must not
// be used afterwards.
void destroyProxy(wl_proxy* proxy, uint32_t opcode)
{
    wl_proxy_marshal_flags(proxy, opcode, nullptr, wl_proxy_get_version(proxy), WL_MARSHAL_FLAG_DESTROY);
}

} // namespace

// One pending sync(). It lives on the heap because libwayland holds its address as listener data
// while m_syncs grows and shrinks.
struct DataControl::SyncCall {
    DataControl* owner = nullptr;
    wl_callback* callback = nullptr;
    std::function<void()> done;
};

// The event handlers, laid out as the protocols' listener tables (every object is a proxy).
struct DataControl::Listeners {
    struct Registry {
        void (*global)(void*, wl_registry*, uint32_t, const char*, uint32_t);
        void (*globalRemove)(void*, wl_registry*, uint32_t);
    };
    struct Device {
        void (*dataOffer)(void*, wl_proxy*, wl_proxy*);
        void (*selection)(void*, wl_proxy*, wl_proxy*);
        void (*finished)(void*, wl_proxy*);
        void (*primarySelection)(void*, wl_proxy*, wl_proxy*);
    };
    struct Source {
        void (*send)(void*, wl_proxy*, const char*, int32_t);
        void (*cancelled)(void*, wl_proxy*);
    };
    struct Offer {
        void (*offer)(void*, wl_proxy*, const char*);
    };
    struct Callback {
        void (*done)(void*, wl_callback*, uint32_t);
    };

    // What the registry shows, before anything is bound.
    struct Globals {
        // A name of 0 means that the global has not been announced.
        uint32_t seat = 0;
        uint32_t ext = 0;
        uint32_t extVersion = 0;
        uint32_t wlr = 0;
        uint32_t wlrVersion = 0;
    };

    static constexpr Registry registry{
        [](void* data, wl_registry*, uint32_t name, const char* interface, uint32_t version) {
            auto* globals = static_cast<Globals*>(data);
            // The first seat announced wins; a further one matches none of the branches and is
            // ignored.
            if (std::strcmp(interface, wl_seat_interface.name) == 0 && globals->seat == 0)
                globals->seat = name;
            else if (std::strcmp(interface, kExt.manager->name) == 0)
                *globals = {globals->seat, name, version, globals->wlr, globals->wlrVersion};
            else if (std::strcmp(interface, kWlr.manager->name) == 0)
                *globals = {globals->seat, globals->ext, globals->extVersion, name, version};
        },
        [](void*, wl_registry*, uint32_t) {},
    };
    static constexpr Device device{
        [](void* data, wl_proxy*, wl_proxy* offer) { static_cast<DataControl*>(data)->adoptOffer(offer); },
        [](void* data, wl_proxy*, wl_proxy* offer) {
            auto* self = static_cast<DataControl*>(data);
            self->setCurrent(self->m_selection, offer);
        },
        [](void* data, wl_proxy*) { static_cast<DataControl*>(data)->m_finished = true; },
        [](void* data, wl_proxy*, wl_proxy* offer) {
            auto* self = static_cast<DataControl*>(data);
            self->setCurrent(self->m_primary, offer);
        },
    };
    static constexpr Source source{
        [](void* data, wl_proxy* source, const char* mimeType, int32_t fd) {
            auto* self = static_cast<DataControl*>(data);
            // The descriptor is ours either way. Left open without a handler, it would leak and
            // keep the reader waiting for an end of data.
            if (self->m_handlers.send)
                self->m_handlers.send(source, QByteArray(mimeType), fd);
            else
                ::close(fd);
        },
        [](void* data, wl_proxy* source) {
            auto* self = static_cast<DataControl*>(data);
            if (self->m_handlers.cancelled)
                self->m_handlers.cancelled(source);
            // Destroyed only after the handler ran, so that the handler can still compare the
            // pointer with the sources it knows.
            self->destroySource(source);
        },
    };
    static constexpr Offer offer{
        [](void* data, wl_proxy*, const char* mimeType) {
            auto* offer = static_cast<DataControl::Offer*>(data);
            const QByteArray type(mimeType);
            // A type announced twice is kept once, at its first position.
            if (std::find(offer->mimeTypes.begin(), offer->mimeTypes.end(), type) == offer->mimeTypes.end())
                offer->mimeTypes.push_back(type);
        },
    };
    static constexpr Callback callback{
        [](void* data, wl_callback*, uint32_t) {
            auto* call = static_cast<SyncCall*>(data);
            DataControl* self = call->owner;
            const auto it = std::find_if(self->m_syncs.begin(), self->m_syncs.end(),
                                         [&](const auto& held) { return held.get() == call; });
            if (it == self->m_syncs.end())
                return;
            // The function is moved out first because the erase frees `call`. It runs last because
            // it may call sync() again, which changes m_syncs and would invalidate the iterator.
            std::function<void()> done = std::move(call->done);
            wl_callback_destroy(call->callback);
            self->m_syncs.erase(it);
            if (done)
                done();
        },
    };
};

DataControl::DataControl() = default;

// Also cleans up after an open() that failed halfway, hence the check of each member. The proxies
// have to go before the disconnect, which frees the display they belong to.
DataControl::~DataControl()
{
    if (!m_display)
        return;
    dropSyncs();
    for (auto& [proxy, offer] : m_announced)
        destroyProxy(proxy, ZWLR_DATA_CONTROL_OFFER_V1_DESTROY);
    m_announced.clear();
    if (m_selection && m_selection->proxy)
        destroyProxy(m_selection->proxy, ZWLR_DATA_CONTROL_OFFER_V1_DESTROY);
    // Both slots may share one proxy, which must be destroyed only once.
    if (m_primary && m_primary->proxy && (!m_selection || m_primary->proxy != m_selection->proxy))
        destroyProxy(m_primary->proxy, ZWLR_DATA_CONTROL_OFFER_V1_DESTROY);
    if (m_device)
        destroyProxy(m_device, ZWLR_DATA_CONTROL_DEVICE_V1_DESTROY);
    if (m_manager)
        destroyProxy(m_manager, ZWLR_DATA_CONTROL_MANAGER_V1_DESTROY);
    // A seat bound at version 1 has no release request, and the registry has none at all, so these
    // two are freed on our side only.
    if (m_seat)
        wl_proxy_destroy(m_seat);
    if (m_registry)
        wl_proxy_destroy(m_registry);
    // The destroy requests above are only buffered; without this they could be lost with the
    // connection.
    wl_display_flush(m_display);
    wl_display_disconnect(m_display);
}

bool DataControl::open(const QByteArray& displayName, Handlers handlers)
{
    m_handlers = std::move(handlers);
    m_display = wl_display_connect(displayName.isEmpty() ? nullptr : displayName.constData());
    if (!m_display)
        return false;
    // A false return from here on leaves the connection half set up; the destructor releases it.
    Listeners::Globals globals;
    auto* registry = wl_display_get_registry(m_display);
    m_registry = reinterpret_cast<wl_proxy*>(registry);
    wl_registry_add_listener(registry, reinterpret_cast<const wl_registry_listener*>(&Listeners::registry), &globals);
    // The compositor answers in order, so the globals have all been reported when the round trip
    // ends. Both a seat and a manager are needed.
    if (!roundtrip(kRoundtripMs) || globals.seat == 0 || (globals.ext == 0 && globals.wlr == 0))
        return false;
    m_protocol = globals.ext != 0 ? &kExt : &kWlr;
    const uint32_t name = globals.ext != 0 ? globals.ext : globals.wlr;
    // Binding above either side's version is a protocol error. A zwlr manager announced at 3 is
    // bound at min(2, 3) = 2 and has the primary selection; one announced at 1 is bound at 1 and
    // has not.
    const uint32_t version = std::min(m_protocol->version, globals.ext != 0 ? globals.extVersion : globals.wlrVersion);
    m_primaryOffered = version >= m_protocol->primarySince;
    m_seat = static_cast<wl_proxy*>(wl_registry_bind(registry, globals.seat, &wl_seat_interface, 1));
    m_manager = static_cast<wl_proxy*>(wl_registry_bind(registry, name, m_protocol->manager, version));
    // The null holds the place of the new device's id, which libwayland fills in; arguments are
    // matched to the request's signature by position.
    m_device = wl_proxy_marshal_flags(m_manager, ZWLR_DATA_CONTROL_MANAGER_V1_GET_DATA_DEVICE, m_protocol->device,
                                      version, 0, nullptr, m_seat);
    wl_proxy_add_listener(m_device, reinterpret_cast<void (**)(void)>(const_cast<Listeners::Device*>(&Listeners::device)),
                          this);
    // The device tells the clipboard as it is before this answers.
    return roundtrip(kRoundtripMs) && usable();
}

bool DataControl::offered(const QByteArray& displayName)
{
    // The probe's destructor closes the connection on return.
    DataControl probe;
    return probe.open(displayName, {});
}

bool DataControl::usable() const
{
    return m_display && m_device && !m_finished && wl_display_get_error(m_display) == 0;
}

int DataControl::fd() const
{
    return m_display ? wl_display_get_fd(m_display) : -1;
}

wl_proxy* DataControl::createSource(const std::vector<QByteArray>& mimeTypes)
{
    // Needs an opened connection. The source is not recorded here: it lives until destroySource()
    // or its cancelled event.
    wl_proxy* source = wl_proxy_marshal_flags(m_manager, ZWLR_DATA_CONTROL_MANAGER_V1_CREATE_DATA_SOURCE,
                                              m_protocol->source, wl_proxy_get_version(m_manager), 0, nullptr);
    wl_proxy_add_listener(source, reinterpret_cast<void (**)(void)>(const_cast<Listeners::Source*>(&Listeners::source)),
                          this);
    // The types must be offered before the source is set as a selection; the protocol forbids
    // adding any later.
    for (const QByteArray& type : mimeTypes)
        wl_proxy_marshal_flags(source, ZWLR_DATA_CONTROL_SOURCE_V1_OFFER, nullptr, wl_proxy_get_version(source), 0,
                               type.constData());
    return source;
}

void DataControl::destroySource(wl_proxy* source)
{
    destroyProxy(source, ZWLR_DATA_CONTROL_SOURCE_V1_DESTROY);
}

void DataControl::setSelection(wl_proxy* source)
{
    wl_proxy_marshal_flags(m_device, ZWLR_DATA_CONTROL_DEVICE_V1_SET_SELECTION, nullptr, wl_proxy_get_version(m_device),
                           0, source);
}

void DataControl::setPrimarySelection(wl_proxy* source)
{
    // Below that version the device does not know this request, and sending it would be a protocol
    // error that ends the connection.
    if (m_primaryOffered)
        wl_proxy_marshal_flags(m_device, ZWLR_DATA_CONTROL_DEVICE_V1_SET_PRIMARY_SELECTION, nullptr,
                               wl_proxy_get_version(m_device), 0, source);
}

// The caller must close the returned descriptor, and must flush() before it can expect data on it.
int DataControl::receive(const Offer& offer, const QByteArray& mimeType)
{
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return -1;
    // Only our end waits for nobody: the owner may well write as if its end blocked.
    ::fcntl(ends[0], F_SETFL, O_NONBLOCK);
    // The request carries a copy of the writing end: ours is closed at once, so that the read
    // ends when the owner closes its copy.
    wl_proxy_marshal_flags(offer.proxy, ZWLR_DATA_CONTROL_OFFER_V1_RECEIVE, nullptr, wl_proxy_get_version(offer.proxy),
                           0, mimeType.constData(), ends[1]);
    ::close(ends[1]);
    return ends[0];
}

void DataControl::sync(std::function<void()> done)
{
    auto call = std::make_unique<SyncCall>();
    call->owner = this;
    call->done = std::move(done);
    call->callback = wl_display_sync(m_display);
    wl_callback_add_listener(call->callback, reinterpret_cast<const wl_callback_listener*>(&Listeners::callback),
                             call.get());
    m_syncs.push_back(std::move(call));
}

void DataControl::dropSyncs()
{
    // The list is emptied first, then each callback is destroyed so that libwayland can no longer
    // call into the freed SyncCall. The `done` functions are discarded without being run.
    for (auto& held : std::exchange(m_syncs, {}))
        wl_callback_destroy(held->callback);
}

bool DataControl::prepareRead()
{
    // Fails while events are queued. Success announces a read that must be ended by reading or
    // cancelling, which m_reading remembers for readEvents().
    if (wl_display_prepare_read(m_display) != 0)
        return false;
    m_reading = true;
    return true;
}

void DataControl::readEvents(bool readable)
{
    if (!m_reading)
        return;
    m_reading = false;
    if (readable)
        wl_display_read_events(m_display);
    else
        wl_display_cancel_read(m_display);
}

void DataControl::dispatchPending()
{
    // Handlers may replace m_selection and m_primary here, so a pointer from selection() or
    // primarySelection() must not be kept across this call.
    wl_display_dispatch_pending(m_display);
}

bool DataControl::flush()
{
    // Only a full socket gives false. Other errors give true, since waiting for room would not
    // cure them.
    return wl_display_flush(m_display) >= 0 || errno != EAGAIN;
}

// Runs the poll loop by itself until the compositor answers a sync; false on timeout or a broken
// connection.
bool DataControl::roundtrip(int timeoutMs)
{
    bool done = false;
    sync([&done] { done = true; });
    const Steady::time_point giveUpAt = Steady::now() + std::chrono::milliseconds(timeoutMs);
    while (!done && wl_display_get_error(m_display) == 0) {
        // Flushing comes before the poll, or the sync request might never leave and the answer
        // never come.
        const bool flushed = flush();
        if (!prepareRead()) {
            dispatchPending();
            continue;
        }
        // Rounded up, so that 0.3 ms left polls for 1 ms instead of counting as expired.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(giveUpAt - Steady::now()).count();
        if (left <= 0) {
            // The prepared read must be cancelled before leaving.
            readEvents(false);
            break;
        }
        pollfd socket{fd(), short(POLLIN | (flushed ? 0 : POLLOUT)), 0};
        const int ready = ::poll(&socket, 1, int(left));
        // Errors and hangups are read too: the read makes libwayland record the failure, which
        // ends the loop. A wake for POLLOUT alone, a timeout or an interrupted poll cancels the
        // read instead.
        readEvents(ready > 0 && (socket.revents & (POLLIN | POLLERR | POLLHUP)) != 0);
        dispatchPending();
    }
    return done;
}

void DataControl::adoptOffer(wl_proxy* proxy)
{
    // The listener is attached at once because the offer's types arrive as the events that follow.
    // Its data is the heap object, whose address stays the same when ownership moves to a slot.
    auto offer = std::make_unique<Offer>();
    offer->proxy = proxy;
    wl_proxy_add_listener(proxy, reinterpret_cast<void (**)(void)>(const_cast<Listeners::Offer*>(&Listeners::offer)),
                          offer.get());
    m_announced[proxy] = std::move(offer);
}

void DataControl::setCurrent(std::unique_ptr<Offer>& current, wl_proxy* proxy)
{
    // Comparing addresses tells which slot is being set; the old proxy is spared while the other
    // slot still uses it.
    std::unique_ptr<Offer>& other = &current == &m_selection ? m_primary : m_selection;
    if (current && current->proxy && (!other || other->proxy != current->proxy))
        destroyProxy(current->proxy, ZWLR_DATA_CONTROL_OFFER_V1_DESTROY);
    current.reset();
    if (!proxy)
        return;
    // An offer named for the first time moves out of m_announced. If the other slot already took
    // it, the branch below copies that entry, and both then hold the same proxy. A proxy found in
    // neither place leaves the slot empty.
    if (const auto it = m_announced.find(proxy); it != m_announced.end()) {
        current = std::move(it->second);
        m_announced.erase(it);
    } else if (other && other->proxy == proxy) {
        current = std::make_unique<Offer>(*other);
    }
}

} // namespace zelk
