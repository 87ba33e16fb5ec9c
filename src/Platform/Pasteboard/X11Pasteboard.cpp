#include "X11Pasteboard.h"

#include "PasteboardWorker.h"
#include "Platform/Log/Log.h"
#include "Platform/X11/X11Connection.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <QHash>
#include <QList>

#include <algorithm>
#include <chrono>
#include <climits>
#include <deque>
#include <functional>
#include <optional>
#include <poll.h>
#include <unistd.h>
#include <vector>

namespace zelk {

namespace {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

// How long the owner may take to list its formats before we take the clipboard over anyway,
// keeping nothing to put back. Taking it over before the list came would lose the user's
// clipboard for good, so a slow owner (a virtual machine's clipboard agent) delays the paste
// instead; beyond this, an owner that does not answer has nothing anybody could read.
constexpr auto kListingWait = 3s;
// A listing slower than this delays the paste noticeably, and says so in the log.
constexpr auto kSlowListing = 250ms;
using PasteboardBounds::kIdleLimit;
using PasteboardBounds::kKeptBytes;
using PasteboardBounds::kReadingLimit;
// Larger data goes to a requestor in increments of this size.
constexpr long kChunkBytes = 256 * 1024;
// How long quitting waits at most for the clipboard manager to take over what we serve.
constexpr auto kHandOverWait = 2s;

// One format as its owner gave it, its items kept the way Xlib hands them out (a char, short or
// long each for 8, 16 or 32 bits).
struct Format {
    Atom target = None;
    Atom type = None;
    int bits = 8;
    QByteArray data;
};
using Contents = std::vector<Format>;

int itemSize(int bits)
{
    return bits == 32 ? int(sizeof(long)) : bits == 16 ? int(sizeof(short)) : 1;
}

using Record = WriteRecord<Contents>;

// One conversion asked of the owner, answered into `property` on our window.
struct Conversion {
    Atom target = None;
    Atom property = None;
    bool incremental = false;
    Format format;
};

// A read of the clipboard's owner: the listed formats (or given ones), all asked at once.
struct Reading {
    std::vector<Conversion> pending;
    Contents got;
    bool listed = false;
    // Ends a reading that makes no progress; `giveUpAt` ends it however it goes.
    Steady::time_point deadline;
    Steady::time_point started = Steady::now();
    Steady::time_point giveUpAt = Steady::now() + kReadingLimit;
    qsizetype bytes = 0;
    std::function<void()> onListed;
    std::function<void(std::shared_ptr<const Contents>)> onDone;
};

// A large format going to a requestor in increments: each time the requestor deletes the
// property, the next part follows; an empty part ends it.
struct Transfer {
    Window requestor = None;
    Atom property = None;
    std::shared_ptr<const Contents> holder;
    const Format* format = nullptr;
    qsizetype offset = 0;
    Steady::time_point deadline;
};

} // namespace

class X11Pasteboard::Worker {
public:
    explicit Worker(QByteArray displayName)
        : m_displayName(std::move(displayName))
    {
        m_thread.start([this] { run(); });
    }

    ~Worker() { m_thread.stop(); }

    void post(std::function<void()> job) { m_thread.post(std::move(job)); }

    // On the worker thread from here on.

    void put(Write id, const QString& text, const Promise<bool>& written)
    {
        if (!usable()) {
            written.resolve(false);
            return;
        }
        const auto [record, before] = m_book.begin(id, text);

        const Window owner = XGetSelectionOwner(m_display, m_clipboard);
        if (owner == m_window && m_owned) {
            if (m_servingWrite)
                record->carried = m_servingWrite;
            else
                record->kept = m_served;
            record->setReady();
            written.resolve(takeOwnership(record, textContents(text)));
            return;
        }
        if (owner == None) {
            record->kept = std::make_shared<const Contents>();
            record->setReady();
            written.resolve(takeOwnership(record, textContents(text)));
            return;
        }
        auto reading = startReading({});
        reading->onListed = [this, record, written, text, started = reading->started] {
            const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Steady::now() - started);
            if (took > kSlowListing)
                Log::inject().info("the clipboard's owner took %lld ms to list its formats; the paste waited for it",
                                   static_cast<long long>(took.count()));
            written.resolve(takeOwnership(record, textContents(text)));
        };
        reading->onDone = [this, record, before](std::shared_ptr<const Contents> contents) {
            if (before && contents && textIn(*contents) == before->text)
                record->carried = before;
            else
                record->kept = std::move(contents);
            record->setReady();
        };
    }

    void restore(Write id, const Promise<void>& done)
    {
        const std::shared_ptr<Record> record = m_book.find(id);
        if (!usable() || !record) {
            done.resolve();
            return;
        }
        Record::withKept(record, [this, record, done](std::shared_ptr<const Contents> kept) {
            if (!kept || kept->empty()) {
                afterRead(record, [this, record, done] {
                    dropPrimary(record);
                    done.resolve();
                });
                return;
            }
            afterRead(record, [this, record, kept, done] {
                dropPrimary(record);
                holds(record, [this, kept, done](bool held) {
                    if (held)
                        takeOwnership(nullptr, kept);
                    done.resolve();
                });
            });
        });
    }

    void pasteKeyFollows(Write id, Window window, const Promise<void>& done)
    {
        if (const std::shared_ptr<Record> record = m_book.find(id); usable() && record) {
            Window target = window;
            if (target == None) {
                int revert = 0;
                XGetInputFocus(m_display, &target, &revert);
                if (target == PointerRoot)
                    target = None;
            }
            record->keyed = true;
            record->target = target;
            record->read = false;
        }
        done.resolve();
    }

    // At quit: hands what we serve to the session's clipboard manager (ICCCM's SAVE_TARGETS),
    // serving its reads until it says it is done, for a while at most. Without a manager, or
    // with nothing of ours on the clipboard, there is nothing to do.
    void handOver()
    {
        if (!usable() || !m_owned || !m_served || m_served->empty())
            return;
        const Atom manager = atom("CLIPBOARD_MANAGER");
        if (XGetSelectionOwner(m_display, manager) == None)
            return;
        const Atom property = atom("ZELK_SAVE_TARGETS");
        std::vector<long> targets;
        for (const Format& format : *m_served)
            targets.push_back(long(format.target));
        XChangeProperty(m_display, m_window, property, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(targets.data()), int(targets.size()));
        XConvertSelection(m_display, manager, atom("SAVE_TARGETS"), property, m_window, serverTime());
        XFlush(m_display);
        const Steady::time_point giveUpAt = Steady::now() + kHandOverWait;
        for (;;) {
            while (XPending(m_display) > 0 && !m_connection->isLost()) {
                XEvent event;
                XNextEvent(m_display, &event);
                if (event.type == SelectionNotify && event.xselection.selection == manager
                    && event.xselection.requestor == m_window)
                    return;
                dispatch(event);
            }
            XFlush(m_display);
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(giveUpAt - Steady::now()).count();
            if (!usable() || !m_owned || left <= 0) {
                if (m_owned)
                    Log::inject().info("the clipboard manager did not take the clipboard over at quit");
                return;
            }
            pollfd display{ConnectionNumber(m_display), POLLIN, 0};
            ::poll(&display, 1, QLength(m_display) > 0 ? 0 : int(left));
        }
    }

    void putPrimary(Write id, const Promise<bool>& done)
    {
        const std::shared_ptr<Record> record = m_book.find(id);
        if (!usable() || !record) {
            done.resolve(false);
            return;
        }
        const Time now = serverTime();
        XSetSelectionOwner(m_display, XA_PRIMARY, m_window, now);
        const bool owned = XGetSelectionOwner(m_display, XA_PRIMARY) == m_window;
        m_primarySince = now;
        m_primaryWrite = owned ? record : nullptr;
        m_primaryServed = owned ? textContents(record->text) : nullptr;
        done.resolve(owned);
    }

private:
    // Gives the primary selection up when it still holds the text of `record`.
    void dropPrimary(const std::shared_ptr<Record>& record)
    {
        if (!m_primaryWrite || m_primaryWrite != record)
            return;
        XSetSelectionOwner(m_display, XA_PRIMARY, None, CurrentTime);
        XFlush(m_display);
        m_primaryWrite.reset();
        m_primaryServed.reset();
    }

    bool usable() const { return m_connection && m_connection->isOpen() && !m_connection->isLost(); }

    Atom atom(const char* name) { return XInternAtom(m_display, name, False); }

    void run()
    {
        m_connection = std::make_unique<X11Connection>(m_displayName);
        if (m_connection->isOpen()) {
            m_display = m_connection->display();
            m_window = XCreateSimpleWindow(m_display, DefaultRootWindow(m_display), 0, 0, 1, 1, 0, 0, 0);
            XSelectInput(m_display, m_window, PropertyChangeMask);
            m_clipboard = atom("CLIPBOARD");
            m_targets = atom("TARGETS");
            m_timestamp = atom("TIMESTAMP");
            m_incr = atom("INCR");
            m_utf8 = atom("UTF8_STRING");
            m_plainUtf8 = atom("text/plain;charset=utf-8");
            m_plain = atom("text/plain");
            m_text = atom("TEXT");
            m_timeProperty = atom("ZELK_TIME");
            for (const char* name : {"TARGETS", "MULTIPLE", "TIMESTAMP", "SAVE_TARGETS", "DELETE", "INSERT_SELECTION",
                                     "INSERT_PROPERTY"})
                m_notData.push_back(atom(name));
            // Every client's resource ids carry the client's own bits above this mask (the
            // server hands each connection its base, and refuses ids outside it), and the mask
            // is the same for every client of the server.
            m_clientBits = ~XID(reinterpret_cast<_XPrivDisplay>(m_display)->private4) & XID(0x1fffffff);
            m_chunkBytes = std::min(kChunkBytes, (std::max(XExtendedMaxRequestSize(m_display), XMaxRequestSize(m_display)) - 64) * 4);
            XFlush(m_display);
        }
        for (;;) {
            std::deque<std::function<void()>> jobs;
            if (!m_thread.takeJobs(jobs))
                break;
            for (const auto& job : jobs)
                job();
            if (!usable()) {
                waitForWork(-1, false);
                continue;
            }
            while (XPending(m_display) > 0 && !m_connection->isLost()) {
                XEvent event;
                XNextEvent(m_display, &event);
                dispatch(event);
            }
            expire();
            XFlush(m_display);
            waitForWork(nextTimeout(), true);
        }
        // None of what still waits on us may run while the clipboard is handed over.
        m_book.dropHandlers();
        m_readings.clear();
        m_timers.clear();
        handOver();
        m_book.clear();
        m_transfers.clear();
        m_servingWrite.reset();
        m_served.reset();
        m_primaryWrite.reset();
        m_primaryServed.reset();
        if (usable())
            XDestroyWindow(m_display, m_window);
        m_connection.reset();
    }

    void waitForWork(int timeoutMs, bool withDisplay)
    {
        // A flush that had to wait for the server (a large part sent) reads the events that
        // came meanwhile into Xlib's queue, where the socket no longer shows them.
        if (withDisplay && QLength(m_display) > 0)
            timeoutMs = 0;
        pollfd fds[2] = {{m_thread.wakeFd(), POLLIN, 0}, {withDisplay ? ConnectionNumber(m_display) : -1, POLLIN, 0}};
        ::poll(fds, withDisplay ? 2 : 1, timeoutMs);
        m_thread.clearWake();
    }

    int nextTimeout() const { return pollTimeoutFor(m_readings, m_transfers, m_timers); }

    void expire()
    {
        const Steady::time_point now = Steady::now();
        for (const std::shared_ptr<Reading>& reading : takeEndedReadings(m_readings, now)) {
            // The properties of what is still pending are never used again: a late answer
            // would land in another read.
            if (reading->listed && !reading->pending.empty())
                Log::inject().info("the clipboard's owner did not give %d of its formats in time; the rest is kept",
                                   int(reading->pending.size()));
            finish(*reading, reading->listed);
        }
        std::erase_if(m_transfers, [&](const Transfer& transfer) { return transfer.deadline <= now; });
        m_timers.runDue(now);
    }

    // Ends a reading: with what came (whatever is still missing is left out) or with nothing.
    void finish(Reading& reading, bool withWhatCame)
    {
        if (!reading.listed) {
            reading.listed = true;
            if (reading.onListed)
                reading.onListed();
        }
        if (reading.onDone) {
            reading.onDone(withWhatCame ? std::make_shared<const Contents>(std::move(reading.got)) : nullptr);
            reading.onDone = nullptr;
        }
    }

    Atom freeProperty()
    {
        if (!m_freeProperties.empty()) {
            const Atom property = m_freeProperties.back();
            m_freeProperties.pop_back();
            return property;
        }
        return atom(QByteArray("ZELK_CLIPBOARD_" + QByteArray::number(m_propertyCount++)).constData());
    }

    void convert(Reading& reading, Atom target)
    {
        Conversion conversion;
        conversion.target = target;
        conversion.property = freeProperty();
        XDeleteProperty(m_display, m_window, conversion.property);
        XConvertSelection(m_display, m_clipboard, target, conversion.property, m_window, CurrentTime);
        reading.pending.push_back(std::move(conversion));
    }

    // Asks the owner for `targets`, or for the list of its formats first when none are given.
    std::shared_ptr<Reading> startReading(const std::vector<Atom>& targets)
    {
        auto reading = std::make_shared<Reading>();
        if (targets.empty()) {
            convert(*reading, m_targets);
            reading->deadline = Steady::now() + kListingWait;
        } else {
            reading->listed = true;
            for (Atom target : targets)
                convert(*reading, target);
            reading->deadline = Steady::now() + kIdleLimit;
        }
        XFlush(m_display);
        m_readings.push_back(reading);
        return reading;
    }

    void dispatch(XEvent& event)
    {
        switch (event.type) {
        case SelectionNotify:
            if (event.xselection.requestor == m_window)
                onConverted(event.xselection);
            return;
        case PropertyNotify:
            if (event.xproperty.window == m_window && event.xproperty.state == PropertyNewValue)
                onIncrement(event.xproperty.atom);
            else if (event.xproperty.window != m_window && event.xproperty.state == PropertyDelete)
                onIncrementTaken(event.xproperty.window, event.xproperty.atom);
            return;
        case SelectionRequest:
            serve(event.xselectionrequest);
            return;
        case SelectionClear:
            if (event.xselectionclear.selection == XA_PRIMARY && event.xselectionclear.window == m_window) {
                m_primaryServed.reset();
                m_primaryWrite.reset();
            }
            if (event.xselectionclear.selection == m_clipboard && event.xselectionclear.window == m_window) {
                m_owned = false;
                m_servingWrite.reset();
                m_served.reset();
            }
            return;
        default:
            return;
        }
    }

    // The conversion of one reading that `property` (or, refused, `target`) belongs to.
    std::pair<std::shared_ptr<Reading>, std::vector<Conversion>::iterator> findConversion(Atom property, Atom target)
    {
        for (const auto& reading : m_readings) {
            for (auto it = reading->pending.begin(); it != reading->pending.end(); ++it) {
                if (it->target == target && !it->incremental && (property == None || it->property == property))
                    return {reading, it};
            }
        }
        return {nullptr, {}};
    }

    // Reads a property of our window and deletes it; false when it cannot be read.
    bool take(Atom property, Format& format)
    {
        Atom type = None;
        int bits = 0;
        unsigned long items = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(m_display, m_window, property, 0, LONG_MAX / 4, True, AnyPropertyType, &type, &bits, &items,
                               &after, &data)
                != Success
            || type == None) {
            if (data)
                XFree(data);
            return false;
        }
        format.type = type;
        format.bits = bits;
        format.data.append(reinterpret_cast<const char*>(data), qsizetype(items) * itemSize(bits));
        XFree(data);
        return true;
    }

    void onConverted(const XSelectionEvent& event)
    {
        auto [reading, it] = findConversion(event.property, event.target);
        if (!reading)
            return;
        reading->deadline = Steady::now() + kIdleLimit;
        Conversion& conversion = *it;
        Format format;
        const bool read = event.property != None && take(conversion.property, format);
        if (read && format.type == m_incr) {
            // Deleting the property (done by reading it) asks for the first part.
            conversion.incremental = true;
            conversion.format.target = conversion.target;
            XFlush(m_display);
            return;
        }
        const Conversion done = std::move(conversion);
        reading->pending.erase(it);
        m_freeProperties.push_back(done.property);
        if (done.target == m_targets) {
            onListed(reading, read && format.type == XA_ATOM ? format : Format{});
            return;
        }
        if (read && keepable(format.type)) {
            format.target = done.target;
            reading->bytes += format.data.size();
            reading->got.push_back(std::move(format));
        }
        completeIfDone(reading);
    }

    void onListed(const std::shared_ptr<Reading>& reading, const Format& list)
    {
        const auto* atoms = reinterpret_cast<const long*>(list.data.constData());
        const qsizetype count = list.data.size() / qsizetype(sizeof(long));
        std::vector<Atom> asked;
        for (qsizetype i = 0; i < count; ++i) {
            const Atom target = Atom(atoms[i]);
            if (target == None || std::find(m_notData.begin(), m_notData.end(), target) != m_notData.end()
                || std::find(asked.begin(), asked.end(), target) != asked.end())
                continue;
            asked.push_back(target);
            convert(*reading, target);
        }
        XFlush(m_display);
        reading->deadline = Steady::now() + kIdleLimit;
        if (count == 0) {
            // Nothing listed: the clipboard cannot be read.
            m_readings.erase(std::find(m_readings.begin(), m_readings.end(), reading));
            finish(*reading, false);
            return;
        }
        reading->listed = true;
        if (reading->onListed)
            reading->onListed();
        completeIfDone(reading);
    }

    void completeIfDone(const std::shared_ptr<Reading>& reading)
    {
        if (!reading->listed || !reading->pending.empty())
            return;
        const auto it = std::find(m_readings.begin(), m_readings.end(), reading);
        if (it != m_readings.end())
            m_readings.erase(it);
        finish(*reading, true);
    }

    void onIncrement(Atom property)
    {
        for (const auto& reading : m_readings) {
            for (auto it = reading->pending.begin(); it != reading->pending.end(); ++it) {
                if (it->property != property || !it->incremental)
                    continue;
                reading->deadline = Steady::now() + kIdleLimit;
                const qsizetype before = it->format.data.size();
                if (!take(property, it->format))
                    return;
                const qsizetype added = it->format.data.size() - before;
                reading->bytes += added;
                if (reading->bytes > kKeptBytes) {
                    // Too much, or never ending: this format is left out, and its property
                    // never used again (its owner may go on writing to it).
                    Log::inject().info("a clipboard format passed %lld bytes; it is left out",
                                       static_cast<long long>(kKeptBytes));
                    reading->bytes -= it->format.data.size();
                    reading->pending.erase(it);
                    const std::shared_ptr<Reading> self = reading;
                    completeIfDone(self);
                    return;
                }
                if (added > 0) {
                    // Deleting the property (done by reading it) asks for the next part.
                    XFlush(m_display);
                    return;
                }
                // An empty part ends the transfer.
                Format format = std::move(it->format);
                m_freeProperties.push_back(it->property);
                reading->pending.erase(it);
                if (keepable(format.type))
                    reading->got.push_back(std::move(format));
                const std::shared_ptr<Reading> self = reading;
                completeIfDone(self);
                return;
            }
        }
    }

    // Data that names resources of its owner's (pixmaps, windows) means nothing once it is gone.
    bool keepable(Atom type) const
    {
        return type != XA_PIXMAP && type != XA_BITMAP && type != XA_DRAWABLE && type != XA_WINDOW && type != XA_COLORMAP
            && type != m_incr;
    }

    static QString textOf(const Contents& contents)
    {
        for (const Format& format : contents) {
            if (format.bits == 8 && (format.type == XA_STRING))
                return QString::fromLatin1(format.data);
        }
        return {};
    }

    QString textIn(const Contents& contents) const
    {
        for (const Format& format : contents) {
            if (format.bits == 8 && (format.target == m_utf8 || format.target == m_plainUtf8))
                return QString::fromUtf8(format.data);
        }
        return textOf(contents);
    }

    std::shared_ptr<const Contents> textContents(const QString& text) const
    {
        const QByteArray utf8 = text.toUtf8();
        auto contents = std::make_shared<Contents>();
        contents->push_back({m_utf8, m_utf8, 8, utf8});
        contents->push_back({m_plainUtf8, m_plainUtf8, 8, utf8});
        contents->push_back({m_plain, m_plain, 8, utf8});
        contents->push_back({m_text, m_utf8, 8, utf8});
        contents->push_back({XA_STRING, XA_STRING, 8, text.toLatin1()});
        return contents;
    }

    void afterRead(const std::shared_ptr<Record>& record, std::function<void()> then)
    {
        Record::afterRead(record, m_owned && m_servingWrite == record, m_timers, kReadWait,
                          [this, record](std::function<void(bool)> answer) { holds(record, std::move(answer)); }, std::move(then));
    }

    // Whether `requestor` belongs to the program the paste key of `record` went to: a window
    // made by the same X client, told by the client bits of its id. A program that reads the
    // clipboard through another connection of its own is not recognized; its restore waits
    // the whole while instead.
    bool fromTarget(Window requestor, const Record& record) const
    {
        return record.target == None || (requestor & m_clientBits) == (record.target & m_clientBits);
    }

    // Whether the clipboard holds the text of `record`: ours still, or somebody's with the same
    // text (a clipboard manager's copy).
    void holds(const std::shared_ptr<Record>& record, std::function<void(bool)> then)
    {
        if (m_owned) {
            then(m_servingWrite == record);
            return;
        }
        if (XGetSelectionOwner(m_display, m_clipboard) == None) {
            then(false);
            return;
        }
        auto reading = startReading({m_utf8});
        reading->onDone = [this, record, then](std::shared_ptr<const Contents> contents) {
            then(contents && textIn(*contents) == record->text);
        };
        reading->onListed = nullptr;
    }

    // The server's time now, from a change to a property of our window.
    Time serverTime()
    {
        const unsigned char nothing = 0;
        XChangeProperty(m_display, m_window, m_timeProperty, XA_STRING, 8, PropModeAppend, &nothing, 0);
        XSync(m_display, False);
        XEvent event;
        struct Match {
            Window window;
            Atom property;
        } match{m_window, m_timeProperty};
        const auto isTime = [](Display*, XEvent* e, XPointer arg) -> Bool {
            const auto* m = reinterpret_cast<const Match*>(arg);
            return e->type == PropertyNotify && e->xproperty.window == m->window && e->xproperty.atom == m->property;
        };
        if (XCheckIfEvent(m_display, &event, isTime, reinterpret_cast<XPointer>(&match)))
            return event.xproperty.time;
        return CurrentTime;
    }

    bool takeOwnership(std::shared_ptr<Record> write, std::shared_ptr<const Contents> contents)
    {
        const Time now = serverTime();
        XSetSelectionOwner(m_display, m_clipboard, m_window, now);
        m_owned = XGetSelectionOwner(m_display, m_clipboard) == m_window;
        m_ownedSince = now;
        m_servingWrite = m_owned ? std::move(write) : nullptr;
        m_served = m_owned ? std::move(contents) : nullptr;
        return m_owned;
    }

    void serve(const XSelectionRequestEvent& request)
    {
        XSelectionEvent reply{};
        reply.type = SelectionNotify;
        reply.display = m_display;
        reply.requestor = request.requestor;
        reply.selection = request.selection;
        reply.target = request.target;
        reply.time = request.time;
        reply.property = None;
        const Atom property = request.property == None ? request.target : request.property;
        const bool primary = request.selection == XA_PRIMARY;
        const std::shared_ptr<const Contents> served = primary ? m_primaryServed : m_owned ? m_served : nullptr;
        const std::shared_ptr<Record> write = primary ? m_primaryWrite : m_servingWrite;
        const Time since = primary ? m_primarySince : m_ownedSince;
        const bool current = request.time == CurrentTime || request.time >= since;
        if (served && (primary || request.selection == m_clipboard) && current) {
            if (request.target == m_targets) {
                std::vector<long> atoms{long(m_targets), long(m_timestamp)};
                for (const Format& format : *served)
                    atoms.push_back(long(format.target));
                XChangeProperty(m_display, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(atoms.data()), int(atoms.size()));
                reply.property = property;
            } else if (request.target == m_timestamp) {
                const long time = long(since);
                XChangeProperty(m_display, request.requestor, property, XA_INTEGER, 32, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(&time), 1);
                reply.property = property;
            } else {
                const auto format = std::find_if(served->begin(), served->end(),
                                                 [&](const Format& f) { return f.target == request.target; });
                if (format != served->end()) {
                    send(request.requestor, property, served, *format);
                    reply.property = property;
                    if (write && write->keyed && !write->read && fromTarget(request.requestor, *write)) {
                        XSendEvent(m_display, request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
                        XFlush(m_display);
                        write->setRead();
                        return;
                    }
                }
            }
        }
        XSendEvent(m_display, request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
    }

    void send(Window requestor, Atom property, const std::shared_ptr<const Contents>& holder, const Format& format)
    {
        if (format.data.size() / itemSize(format.bits) * (format.bits / 8) <= m_chunkBytes) {
            XChangeProperty(m_display, requestor, property, format.type, format.bits, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(format.data.constData()),
                            int(format.data.size() / itemSize(format.bits)));
            return;
        }
        XSelectInput(m_display, requestor, PropertyChangeMask);
        const long size = long(format.data.size() / itemSize(format.bits) * (format.bits / 8));
        XChangeProperty(m_display, requestor, property, m_incr, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&size), 1);
        m_transfers.push_back({requestor, property, holder, &format, 0, Steady::now() + kIdleLimit});
    }

    void onIncrementTaken(Window requestor, Atom property)
    {
        const auto it = std::find_if(m_transfers.begin(), m_transfers.end(), [&](const Transfer& t) {
            return t.requestor == requestor && t.property == property;
        });
        if (it == m_transfers.end())
            return;
        const Format& format = *it->format;
        const int size = itemSize(format.bits);
        const qsizetype items = std::min<qsizetype>((format.data.size() - it->offset) / size,
                                                    m_chunkBytes / (format.bits / 8));
        XChangeProperty(m_display, requestor, property, format.type, format.bits, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(format.data.constData() + it->offset), int(items));
        if (items == 0) {
            XSelectInput(m_display, requestor, NoEventMask);
            m_transfers.erase(it);
            return;
        }
        it->offset += items * size;
        it->deadline = Steady::now() + kIdleLimit;
    }

    QByteArray m_displayName;
    JobThread m_thread;

    std::unique_ptr<X11Connection> m_connection;
    Display* m_display = nullptr;
    Window m_window = None;
    Atom m_clipboard = None;
    Atom m_targets = None;
    Atom m_timestamp = None;
    Atom m_incr = None;
    Atom m_utf8 = None;
    Atom m_plainUtf8 = None;
    Atom m_plain = None;
    Atom m_text = None;
    Atom m_timeProperty = None;
    std::vector<Atom> m_notData;
    long m_chunkBytes = kChunkBytes;
    std::vector<Atom> m_freeProperties;
    int m_propertyCount = 0;

    XID m_clientBits = 0;

    WriteBook<Contents> m_book;
    std::vector<std::shared_ptr<Reading>> m_readings;
    std::vector<Transfer> m_transfers;
    Timers m_timers;

    bool m_owned = false;
    Time m_ownedSince = CurrentTime;
    // What we serve while we own the clipboard, and the write it is the text of (none for a
    // restored clipboard).
    std::shared_ptr<const Contents> m_served;
    std::shared_ptr<Record> m_servingWrite;
    // The primary selection, while it holds the text of one of our writes.
    std::shared_ptr<const Contents> m_primaryServed;
    std::shared_ptr<Record> m_primaryWrite;
    Time m_primarySince = CurrentTime;
};

X11Pasteboard::X11Pasteboard(QByteArray displayName)
    : m_worker(std::make_shared<Worker>(std::move(displayName)))
{
}

X11Pasteboard::~X11Pasteboard() = default;

void X11Pasteboard::postPut(Write write, const QString& text, Promise<bool> written)
{
    m_worker->post([worker = m_worker.get(), write, text, written] { worker->put(write, text, written); });
}

void X11Pasteboard::postPrimary(Write write, Promise<bool> done)
{
    m_worker->post([worker = m_worker.get(), write, done] { worker->putPrimary(write, done); });
}

void X11Pasteboard::postKeyFollows(Write write, quint64 window, Promise<void> done)
{
    m_worker->post([worker = m_worker.get(), write, window, done] { worker->pasteKeyFollows(write, Window(window), done); });
}

void X11Pasteboard::postRestore(Write write, Promise<void> done)
{
    m_worker->post([worker = m_worker.get(), write, done] { worker->restore(write, done); });
}

} // namespace zelk
