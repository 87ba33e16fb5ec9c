#pragma once

#include <QByteArray>

#include <functional>
#include <map>
#include <memory>
#include <vector>

struct wl_display;
struct wl_proxy;

namespace zelk {

// A Wayland connection of our own (never Qt's) that sees and sets the session's clipboard
// through the data-control protocol: `ext_data_control_v1` where the compositor offers it,
// else `zwlr_data_control_manager_v1` (KWin). Both have the same requests and events, so one
// code speaks either. Used from one thread; nothing here blocks for longer than a bounded
// round trip.
class DataControl {
public:
    // What the clipboard (or the primary selection) holds now, as the compositor describes it.
    struct Offer {
        wl_proxy* proxy = nullptr;
        std::vector<QByteArray> mimeTypes;
    };

    struct Handlers {
        // A reader asks `source` for `mimeType`, to be written into `fd` (ours to close).
        std::function<void(wl_proxy* source, const QByteArray& mimeType, int fd)> send;
        // `source` is no longer the selection it was set as; it is destroyed once this returns.
        std::function<void(wl_proxy* source)> cancelled;
    };

    DataControl();
    ~DataControl();
    DataControl(const DataControl&) = delete;
    DataControl& operator=(const DataControl&) = delete;

    // Connects to `displayName` (a socket name or path; $WAYLAND_DISPLAY when empty) and learns
    // the clipboard as it is. False without a compositor, or when it offers no data-control.
    bool open(const QByteArray& displayName, Handlers handlers);
    // Whether the compositor offers data-control, asked on a short connection of its own.
    static bool offered(const QByteArray& displayName);

    // Whether the connection is open and unbroken.
    bool usable() const;
    bool hasPrimarySelection() const { return m_primaryOffered; }
    int fd() const;

    // The clipboard's offer, or null when it is empty.
    const Offer* selection() const { return m_selection.get(); }
    const Offer* primarySelection() const { return m_primary.get(); }

    // A source offering `mimeTypes`, to set as the selection.
    wl_proxy* createSource(const std::vector<QByteArray>& mimeTypes);
    void destroySource(wl_proxy* source);
    // Makes `source` (null: nothing) the clipboard or the primary selection.
    void setSelection(wl_proxy* source);
    void setPrimarySelection(wl_proxy* source);
    // Asks the offer's owner for `mimeType`; returns the nonblocking end to read it from, or -1.
    int receive(const Offer& offer, const QByteArray& mimeType);
    // Calls `done` once the compositor has handled every request made before.
    void sync(std::function<void()> done);
    // Forgets every `done` not called yet (the connection broke: they never will be).
    void dropSyncs();

    // Reading the connection from a poll loop: prepare before polling its fd (false: events
    // are queued already, dispatch them first), then read (or cancel) and dispatch.
    bool prepareRead();
    void readEvents(bool readable);
    void dispatchPending();
    // Sends what is buffered; false when the socket is full and the rest waits for POLLOUT.
    bool flush();

    struct Listeners;
    struct SyncCall;

private:
    bool roundtrip(int timeoutMs);
    void adoptOffer(wl_proxy* proxy);
    void setCurrent(std::unique_ptr<Offer>& current, wl_proxy* proxy);

    wl_display* m_display = nullptr;
    wl_proxy* m_registry = nullptr;
    wl_proxy* m_seat = nullptr;
    wl_proxy* m_manager = nullptr;
    wl_proxy* m_device = nullptr;
    const struct Protocol* m_protocol = nullptr;
    bool m_primaryOffered = false;
    bool m_finished = false;
    bool m_reading = false;
    Handlers m_handlers;
    // Offers announced and not yet shown as a selection, with their types so far.
    std::map<wl_proxy*, std::unique_ptr<Offer>> m_announced;
    std::unique_ptr<Offer> m_selection;
    std::unique_ptr<Offer> m_primary;
    std::vector<std::unique_ptr<SyncCall>> m_syncs;
};

} // namespace zelk
