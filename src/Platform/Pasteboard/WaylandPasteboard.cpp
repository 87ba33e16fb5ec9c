/*
 * Serves the Wayland clipboard from one worker thread, which owns the compositor connection and
 * the pipes; the public calls only post jobs to it. A put saves what the clipboard had, reading
 * the owner's types through pipes, and takes ownership with a source that serves the new text. A
 * restore waits for the saved contents, then for the text to be read, and takes ownership again
 * with those contents if the clipboard still has the text. The loop in run() takes turns between
 * jobs, compositor events, deadlines and a poll over the descriptors.
 */
#include "WaylandPasteboard.h"

#include "DataControl.h"
#include "PasteboardWorker.h"
#include "Platform/Log/Log.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <deque>
#include <fcntl.h>
#include <functional>
#include <optional>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>
#include <vector>

namespace zelk {

namespace {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

using PasteboardBounds::kIdleLimit;
using PasteboardBounds::kKeptBytes;
using PasteboardBounds::kReadingLimit;
// The most that one read takes from a pipe. The buffer lies on the worker's stack, so a larger
// value costs stack space.
constexpr qsizetype kReadChunk = 64 * 1024;

// The types our text goes under: what Wayland programs ask for, and the X11 names that
// XWayland's programs ask for.
const QByteArray kUtf8Text = QByteArrayLiteral("text/plain;charset=utf-8");
const QByteArray kPlainText = QByteArrayLiteral("text/plain");
const QByteArray kX11Utf8 = QByteArrayLiteral("UTF8_STRING");
const QByteArray kX11Text = QByteArrayLiteral("TEXT");
const QByteArray kX11String = QByteArrayLiteral("STRING");

struct Format {
    QByteArray mimeType;
    QByteArray data;
};
using Contents = std::vector<Format>;

using Record = WriteRecord<Contents>;

// A read of the clipboard's owner: every type asked at once, each into a pipe.
struct Reading {
    struct Pipe {
        QByteArray mimeType;
        // Belongs to this entry: the code that removes the entry closes it.
        int fd = -1;
        QByteArray data;
    };
    std::vector<Pipe> pending;
    Contents got;
    // Ends a reading that makes no progress; `giveUpAt` ends it however it goes.
    Steady::time_point deadline = Steady::now() + kIdleLimit;
    Steady::time_point giveUpAt = Steady::now() + kReadingLimit;
    // The total over all types, complete or pending; a type dropped for its size is taken off
    // again.
    qsizetype bytes = 0;
    // Called at most once, by finish, with contents that may be empty but are not null.
    std::function<void(std::shared_ptr<const Contents>)> onDone;
};

// One type going to a reader through its pipe, as fast as the reader takes it.
struct Transfer {
    int fd = -1;
    // Keeps alive the contents that `format` points into, also after the clipboard has changed
    // hands.
    std::shared_ptr<const Contents> holder;
    const Format* format = nullptr;
    qsizetype offset = 0;
    Steady::time_point deadline;
    // The write whose text this is, when its reading may be the paste's.
    std::shared_ptr<Record> write;
};

// The types whose data is the text, best first.
const QByteArray kTextTypes[] = {kUtf8Text, kX11Utf8, kPlainText};

// The order of kTextTypes decides, not that of the contents: with text/plain listed before
// UTF8_STRING, the UTF8_STRING data is still the one taken. The first type present wins even if
// its data is empty, and contents without any of the types give a null string.
QString textIn(const Contents& contents)
{
    for (const QByteArray& type : kTextTypes) {
        const auto it = std::find_if(contents.begin(), contents.end(), [&](const Format& f) { return f.mimeType == type; });
        if (it != contents.end())
            return QString::fromUtf8(it->data);
    }
    return {};
}

// STRING is Latin-1, the other types are UTF-8: "é" goes out as the single byte E9 under STRING
// and as C3 A9 under the rest. Characters outside Latin-1 do not survive in STRING.
std::shared_ptr<const Contents> textContents(const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    return std::make_shared<const Contents>(Contents{
        {kUtf8Text, utf8}, {kPlainText, utf8}, {kX11Utf8, utf8}, {kX11Text, utf8}, {kX11String, text.toLatin1()}});
}

std::vector<QByteArray> typesOf(const Contents& contents)
{
    std::vector<QByteArray> types;
    for (const Format& format : contents)
        types.push_back(format.mimeType);
    return types;
}

} // namespace

class WaylandPasteboard::Worker {
public:
    Worker(QByteArray displayName, std::chrono::milliseconds readWait)
        : m_displayName(std::move(displayName))
        , m_readWait(readWait)
    {
        // Started in the body, when all the members are initialized, because run() uses them from
        // its first line.
        m_thread.start([this] { run(); });
    }

    ~Worker() { m_thread.stop(); }

    void post(std::function<void()> job) { m_thread.post(std::move(job)); }

    // On the worker thread from here on.

    void put(Write id, const QString& text, const Promise<bool>& written)
    {
        if (!m_control.usable()) {
            written.resolve(false);
            return;
        }
        const auto [record, before] = m_book.begin(id, text);

        // Settles what a later restore puts back. While our own source has the clipboard there is
        // nothing to read: if it serves a write, the new record points to that write instead of
        // keeping its text, and if it serves restored contents, those are shared. An empty
        // clipboard gives empty contents. In these cases the record is ready at once; otherwise it
        // becomes ready when the reading of the owner's types ends.
        if (m_source) {
            if (m_servingWrite)
                record->carried = m_servingWrite;
            else
                record->kept = m_served;
            record->setReady();
        } else if (const DataControl::Offer* offer = m_control.selection(); !offer || offer->mimeTypes.empty()) {
            record->kept = std::make_shared<const Contents>();
            record->setReady();
        } else {
            auto reading = startReading(*offer, offer->mimeTypes);
            // Another program may own the clipboard and still hold our own earlier text. Say write
            // 1 put "a", a clipboard manager took it over, and write 2 puts "b": the reading gives
            // "a", equal to before->text, so write 2 carries write 1 and does not keep "a" as if
            // it were the user's.
            reading->onDone = [record, before](std::shared_ptr<const Contents> contents) {
                if (before && contents && textIn(*contents) == before->text)
                    record->carried = before;
                else
                    record->kept = std::move(contents);
                record->setReady();
            };
        }
        // The owner has every request for its data before it learns that it lost the clipboard.
        wl_proxy* source = takeOwnership(record, textContents(text));
        // A cancellation or a newer put that came in before the answer has changed m_source, so
        // the comparison tells whether this write still has the clipboard.
        m_control.sync([this, source, written] { written.resolve(m_source == source); });
    }

    // Runs as a chain in which each step starts when the one before has ended: the saved contents
    // are complete, the text has been read or the wait is over, the primary selection is given up,
    // and the clipboard is found to hold our text still. `done` is resolved on the paths that put
    // nothing back too, since the caller only waits for the end.
    void restore(Write id, const Promise<void>& done)
    {
        const std::shared_ptr<Record> record = m_book.find(id);
        if (!m_control.usable() || !record) {
            done.resolve();
            return;
        }
        Record::withKept(record, [this, record, done](std::shared_ptr<const Contents> kept) {
            afterRead(record, [this, record, kept, done] {
                dropPrimary(record);
                // With nothing saved the clipboard stays as it is; only the primary selection has
                // been given up.
                if (!kept || kept->empty()) {
                    done.resolve();
                    return;
                }
                holds(record, [this, kept, done](bool held) {
                    // Checked again because the answer may come after a reading, during which the
                    // connection can break. The null write marks restored contents, so that a
                    // later put keeps them instead of carrying a write.
                    if (held && m_control.usable())
                        takeOwnership(nullptr, kept);
                    done.resolve();
                });
            });
        });
    }

    void pasteKeyFollows(Write id, const Promise<void>& done)
    {
        // onWritable counts a finished transfer as the paste's read only for a keyed record, so a
        // clipboard manager that has fetched the text before the key does not end the wait.
        // Clearing `read` makes a repeated key wait for a read of its own.
        if (const std::shared_ptr<Record> record = m_book.find(id)) {
            record->keyed = true;
            record->read = false;
        }
        done.resolve();
    }

    void putPrimary(Write id, const Promise<bool>& done)
    {
        const std::shared_ptr<Record> record = m_book.find(id);
        if (!m_control.usable() || !m_control.hasPrimarySelection() || !record) {
            done.resolve(false);
            return;
        }
        auto served = textContents(record->text);
        wl_proxy* source = m_control.createSource(typesOf(*served));
        // The new source is set before the old one is destroyed, so the selection is not left
        // without a source in between.
        m_control.setPrimarySelection(source);
        if (m_primarySource)
            m_control.destroySource(m_primarySource);
        m_primarySource = source;
        m_primaryWrite = record;
        m_primaryServed = std::move(served);
        m_control.sync([this, source, done] { done.resolve(m_primarySource == source); });
    }

private:
    void run()
    {
        // A reader that closes its pipe early must not end the process: its write fails with
        // EPIPE instead, and the signal it raised for this thread is taken back.
        sigset_t pipeSignal;
        sigemptyset(&pipeSignal);
        sigaddset(&pipeSignal, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);

        DataControl::Handlers handlers;
        handlers.send = [this](wl_proxy* source, const QByteArray& mimeType, int fd) { serve(source, mimeType, fd); };
        handlers.cancelled = [this](wl_proxy* source) { onCancelled(source); };
        if (!m_control.open(m_displayName, std::move(handlers)))
            Log::inject().info("the Wayland compositor offers no data-control clipboard; the paste is unavailable");

        for (;;) {
            std::deque<std::function<void()>> jobs;
            if (!m_thread.takeJobs(jobs))
                break;
            for (const auto& job : jobs)
                job();
            // A connection that broke or never opened does not end the thread: it goes on taking
            // jobs so that requests still get their answer. Calling failEverything on each turn
            // does no harm, because it empties the lists it has dealt with. No deadline is left to
            // watch, hence the wait without a limit.
            if (!m_control.usable()) {
                failEverything();
                waitForWork(-1);
                continue;
            }
            m_control.dispatchPending();
            expire();
            waitForWork(nextTimeout());
        }
        // Unlike failEverything, this end closes the readings without calling their onDone.
        m_book.dropHandlers();
        for (const auto& reading : m_readings)
            for (const auto& pipe : reading->pending)
                ::close(pipe.fd);
        m_readings.clear();
        for (const Transfer& transfer : m_transfers)
            ::close(transfer.fd);
        m_transfers.clear();
        m_timers.clear();
        m_book.clear();
        for (wl_proxy* source : {m_source, m_primarySource})
            if (source && m_control.usable())
                m_control.destroySource(source);
        m_source = m_primarySource = nullptr;
    }

    // The connection broke: reads end with what they have, transfers stop, and the waits
    // that depended on the compositor end now.
    void failEverything()
    {
        for (const Transfer& transfer : std::exchange(m_transfers, {}))
            ::close(transfer.fd);
        // The list is emptied before it is walked: finish calls handlers, and these can lead to
        // startReading, which adds to m_readings.
        for (const auto& reading : std::exchange(m_readings, {}))
            finish(*reading);
        m_source = m_primarySource = nullptr;
        m_servingWrite.reset();
        m_primaryWrite.reset();
        m_control.dropSyncs();
        m_timers.runDue();
    }

    void waitForWork(int timeoutMs)
    {
        // The order matters below: entry 0 is the wake descriptor, entry 1 the compositor
        // connection, and the pipes start at 2.
        std::vector<pollfd> fds{{m_thread.wakeFd(), POLLIN, 0}};
        const bool connected = m_control.usable();
        bool reading = false;
        if (connected) {
            const bool flushed = m_control.flush();
            reading = m_control.prepareRead();
            // Events are queued already, so the poll only looks at the descriptors without
            // sleeping, and dispatchPending below handles the queue.
            if (!reading)
                timeoutMs = 0;
            // POLLOUT is asked for only while requests are left unsent. A socket is writable
            // nearly all the time, so asking without need would keep the loop spinning.
            fds.push_back({m_control.fd(), short(POLLIN | (flushed ? 0 : POLLOUT)), 0});
            for (const auto& each : m_readings)
                for (const auto& pipe : each->pending)
                    fds.push_back({pipe.fd, POLLIN, 0});
            for (const Transfer& transfer : m_transfers)
                fds.push_back({transfer.fd, POLLOUT, 0});
        }
        ::poll(fds.data(), nfds_t(fds.size()), timeoutMs);
        m_thread.clearWake();
        if (!connected)
            return;
        // Called even when nothing arrived, because libwayland wants each successful prepare
        // matched by a read or a cancel.
        if (reading)
            m_control.readEvents((fds[1].revents & (POLLIN | POLLERR | POLLHUP)) != 0);
        m_control.dispatchPending();
        // The descriptors are collected first and looked up again by number, since handling one
        // can add or remove readings and transfers. onReadable and onWritable ignore a number they
        // no longer find.
        std::vector<int> readable;
        std::vector<int> writable;
        for (std::size_t i = 2; i < fds.size(); ++i) {
            // A hang-up or an error counts as well, though it was not asked for: the read then
            // comes to the end of the pipe, or the write fails, and the entry is removed.
            if (fds[i].revents == 0)
                continue;
            (fds[i].events & POLLIN ? readable : writable).push_back(fds[i].fd);
        }
        for (int fd : readable)
            onReadable(fd);
        for (int fd : writable)
            onWritable(fd);
    }

    int nextTimeout() const { return pollTimeoutFor(m_readings, m_transfers, m_timers); }

    void expire()
    {
        const Steady::time_point now = Steady::now();
        for (const std::shared_ptr<Reading>& reading : takeEndedReadings(m_readings, now)) {
            Log::inject().info("the clipboard's owner did not give %d of its types in time; the rest is kept",
                               int(reading->pending.size()));
            finish(*reading);
        }
        // A transfer cut off here does not mark its write as read; only one that delivered all its
        // data does.
        std::erase_if(m_transfers, [&](const Transfer& transfer) {
            if (transfer.deadline > now)
                return false;
            ::close(transfer.fd);
            return true;
        });
        m_timers.runDue(now);
    }

    // Ends a reading with the types complete by now; what is still missing is left out.
    void finish(Reading& reading)
    {
        for (const auto& pipe : reading.pending)
            ::close(pipe.fd);
        reading.pending.clear();
        // The handler is taken out before it is called, so a path that leads back here cannot call
        // it twice.
        if (reading.onDone)
            std::exchange(reading.onDone, nullptr)(std::make_shared<const Contents>(std::move(reading.got)));
    }

    std::shared_ptr<Reading> startReading(const DataControl::Offer& offer, const std::vector<QByteArray>& types)
    {
        auto reading = std::make_shared<Reading>();
        for (const QByteArray& type : types) {
            const int fd = m_control.receive(offer, type);
            // A type that yields no descriptor is skipped. If none yields one, the reading is
            // complete at once, with empty contents.
            if (fd >= 0)
                reading->pending.push_back({type, fd, {}});
        }
        m_readings.push_back(reading);
        completeIfDone(reading);
        return reading;
    }

    void completeIfDone(const std::shared_ptr<Reading>& reading)
    {
        if (!reading->pending.empty())
            return;
        // Off the list, the reading is out of reach of expire and failEverything, which would
        // finish it too. The pointer in the posted job keeps it alive until then.
        const auto it = std::find(m_readings.begin(), m_readings.end(), reading);
        if (it != m_readings.end())
            m_readings.erase(it);
        // Done later, so that whoever started the reading has set its handler.
        post([this, reading] { finish(*reading); });
    }

    void onReadable(int fd)
    {
        for (const auto& reading : m_readings) {
            const auto it = std::find_if(reading->pending.begin(), reading->pending.end(),
                                         [fd](const Reading::Pipe& pipe) { return pipe.fd == fd; });
            if (it == reading->pending.end())
                continue;
            // Progress on one type extends the whole reading, while giveUpAt stays where it is. An
            // owner that trickles data can therefore not hold the reading open for good.
            reading->deadline = Steady::now() + kIdleLimit;
            char buffer[kReadChunk];
            // One read per turn, so that a fast owner does not keep the loop from its other work;
            // poll reports the pipe again if more is waiting.
            const ssize_t got = ::read(fd, buffer, sizeof buffer);
            if (got < 0 && (errno == EAGAIN || errno == EINTR))
                return;
            // The code below the branches, which closes the pipe, is reached when the limit is
            // passed, at the end of the data, or on a read error. After an error the bytes that
            // came are dropped with the entry, because the type is incomplete.
            if (got > 0) {
                it->data.append(buffer, got);
                reading->bytes += got;
                if (reading->bytes <= kKeptBytes)
                    return;
                // Too much, or never ending: this type is left out.
                Log::inject().info("a clipboard type passed %lld bytes; it is left out", static_cast<long long>(kKeptBytes));
                // The limit is for all types together, and the type that crosses it is the one
                // dropped. With a limit of 100, 60 bytes complete and 30 pending in this type, 20
                // more make 110: its 50 are taken off, and the count is back at 60 for the others.
                reading->bytes -= it->data.size();
            } else if (got == 0 && !it->data.isEmpty()) {
                // An owner that has nothing of a type closes the pipe at once: only what came
                // is kept.
                reading->got.push_back({it->mimeType, std::move(it->data)});
            }
            ::close(fd);
            reading->pending.erase(it);
            // A copy, because completeIfDone erases the list element that `reading` refers to. The
            // loop cannot go on after that either, hence the return.
            const std::shared_ptr<Reading> self = reading;
            completeIfDone(self);
            return;
        }
    }

    void onWritable(int fd)
    {
        const auto it = std::find_if(m_transfers.begin(), m_transfers.end(), [fd](const Transfer& t) { return t.fd == fd; });
        if (it == m_transfers.end())
            return;
        const QByteArray& data = it->format->data;
        // Writes until the data is out or the pipe is full. Empty data skips the loop, and the
        // reader sees the pipe close at once.
        while (it->offset < data.size()) {
            const ssize_t sent = ::write(fd, data.constData() + it->offset, std::size_t(data.size() - it->offset));
            if (sent < 0) {
                if (errno == EAGAIN || errno == EINTR) {
                    // The pipe is full: the reader gets a new time limit, and the transfer goes on
                    // at `offset` when poll reports room.
                    it->deadline = Steady::now() + kIdleLimit;
                    return;
                }
                if (errno == EPIPE)
                    takeBackPipeSignal();
                ::close(fd);
                m_transfers.erase(it);
                return;
            }
            it->offset += sent;
        }
        ::close(fd);
        // Moved out before the erase destroys the transfer. setRead comes last because what waits
        // for it may go on to change the clipboard.
        const std::shared_ptr<Record> write = std::move(it->write);
        m_transfers.erase(it);
        if (write && write->keyed && !write->read)
            write->setRead();
    }

    // With SIGPIPE blocked in this thread, a failed write leaves the signal pending. The zero
    // timeout makes each call take a pending signal without waiting, and the loop ends when there
    // is none.
    static void takeBackPipeSignal()
    {
        sigset_t pipeSignal;
        sigemptyset(&pipeSignal);
        sigaddset(&pipeSignal, SIGPIPE);
        const timespec now{0, 0};
        while (sigtimedwait(&pipeSignal, nullptr, &now) == SIGPIPE) {
        }
    }

    // Owns `fd` from here on: it is either closed or handed to a transfer. A source that is no
    // longer ours, or a type we do not have, gets a closed pipe without data.
    void serve(wl_proxy* source, const QByteArray& mimeType, int fd)
    {
        const bool primary = source == m_primarySource && source;
        const std::shared_ptr<const Contents> served = primary ? m_primaryServed : source == m_source ? m_served : nullptr;
        const auto format = served ? std::find_if(served->begin(), served->end(),
                                                  [&](const Format& f) { return f.mimeType == mimeType; })
                                   : Contents::const_iterator{};
        if (!served || format == served->end()) {
            ::close(fd);
            return;
        }
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        // `format` points into `served`, which the transfer shares for that reason. A transfer of
        // the primary selection carries no write, so reading it does not count as the paste's
        // read.
        m_transfers.push_back({fd, served, &*format, 0, Steady::now() + kIdleLimit, primary ? nullptr : m_servingWrite});
        // Tried at once: a short text normally fits into the pipe and is done without another turn
        // of the loop.
        onWritable(fd);
    }

    // Another owner has taken the selection. Transfers under way hold their own share of the
    // contents and go on, so a reader that asked earlier still gets the whole text. A source that
    // was replaced before matches neither case and is ignored.
    void onCancelled(wl_proxy* source)
    {
        if (source == m_source) {
            m_source = nullptr;
            m_servingWrite.reset();
            m_served.reset();
        } else if (source == m_primarySource) {
            m_primarySource = nullptr;
            m_primaryWrite.reset();
            m_primaryServed.reset();
        }
    }

    // Gives the primary selection up when it still holds the text of `record`.
    void dropPrimary(const std::shared_ptr<Record>& record)
    {
        // A selection that another program or a newer write has taken since is left alone.
        if (!m_primarySource || m_primaryWrite != record)
            return;
        m_control.setPrimarySelection(nullptr);
        m_control.destroySource(std::exchange(m_primarySource, nullptr));
        m_primaryWrite.reset();
        m_primaryServed.reset();
    }

    void afterRead(const std::shared_ptr<Record>& record, std::function<void()> then)
    {
        // Passes on what only the worker knows: whether our source serves this text now, the
        // timers, the longest wait, and a way to ask later who holds the text.
        Record::afterRead(record, m_source && m_servingWrite == record, m_timers, m_readWait,
                          [this, record](std::function<void(bool)> answer) { holds(record, std::move(answer)); }, std::move(then));
    }

    // Whether the clipboard holds the text of `record`: ours still, or somebody's with the same
    // text (a clipboard manager's copy).
    void holds(const std::shared_ptr<Record>& record, std::function<void(bool)> then)
    {
        // While the source is ours, the answer comes at once. Records are compared, not texts: a
        // newer write of the same text gives false.
        if (m_source) {
            then(m_servingWrite == record);
            return;
        }
        const DataControl::Offer* offer = m_control.selection();
        // One text type is enough for the comparison, so the first match in the owner's order is
        // read and the rest is not asked for.
        const auto text = offer ? std::find_first_of(offer->mimeTypes.begin(), offer->mimeTypes.end(),
                                                     std::begin(kTextTypes), std::end(kTextTypes))
                                : std::vector<QByteArray>::const_iterator{};
        if (!offer || text == offer->mimeTypes.end()) {
            then(false);
            return;
        }
        auto reading = startReading(*offer, {*text});
        // Data that did not come in time reads as a null string, which equals only an empty text.
        // A silent owner therefore normally counts as not holding it, and the restore leaves the
        // clipboard alone.
        reading->onDone = [record, then](std::shared_ptr<const Contents> contents) {
            then(contents && textIn(*contents) == record->text);
        };
    }

    // Transfers from the earlier source go on after the change, since each has its own descriptor
    // and share of the contents. A null `write` means that the contents are restored ones.
    wl_proxy* takeOwnership(std::shared_ptr<Record> write, std::shared_ptr<const Contents> contents)
    {
        wl_proxy* source = m_control.createSource(typesOf(*contents));
        m_control.setSelection(source);
        if (m_source)
            m_control.destroySource(m_source);
        m_source = source;
        m_servingWrite = std::move(write);
        m_served = std::move(contents);
        return source;
    }

    QByteArray m_displayName;
    const std::chrono::milliseconds m_readWait;
    JobThread m_thread;

    DataControl m_control;

    // Links a put with the later calls that name its id.
    WriteBook<Contents> m_book;
    // Shared pointers, because a completed reading lives on in its posted job after leaving this
    // list.
    std::vector<std::shared_ptr<Reading>> m_readings;
    std::vector<Transfer> m_transfers;
    Timers m_timers;

    // Our source while it is the clipboard, what it serves, and the write it is the text of
    // (none for a restored clipboard).
    wl_proxy* m_source = nullptr;
    std::shared_ptr<const Contents> m_served;
    std::shared_ptr<Record> m_servingWrite;
    // The primary selection, while it holds the text of one of our writes.
    wl_proxy* m_primarySource = nullptr;
    std::shared_ptr<const Contents> m_primaryServed;
    std::shared_ptr<Record> m_primaryWrite;
};

WaylandPasteboard::WaylandPasteboard(QByteArray displayName, std::chrono::milliseconds readWait)
    : m_worker(std::make_shared<Worker>(std::move(displayName), readWait))
{
}

WaylandPasteboard::~WaylandPasteboard() = default;

bool WaylandPasteboard::offered(const QByteArray& displayName)
{
    return DataControl::offered(displayName);
}

void WaylandPasteboard::postPut(Write write, const QString& text, Promise<bool> written)
{
    // The job holds a plain pointer: a shared one could make the job the last owner, and the
    // worker would then be destroyed, and its thread stopped, from that very thread.
    m_worker->post([worker = m_worker.get(), write, text, written] { worker->put(write, text, written); });
}

void WaylandPasteboard::postPrimary(Write write, Promise<bool> done)
{
    m_worker->post([worker = m_worker.get(), write, done] { worker->putPrimary(write, done); });
}

// The window is left unnamed because it is not used here: the paste is recognized by a transfer
// that ends after the key was announced.
void WaylandPasteboard::postKeyFollows(Write write, quint64, Promise<void> done)
{
    m_worker->post([worker = m_worker.get(), write, done] { worker->pasteKeyFollows(write, done); });
}

void WaylandPasteboard::postRestore(Write write, Promise<void> done)
{
    m_worker->post([worker = m_worker.get(), write, done] { worker->restore(write, done); });
}

} // namespace zelk
