#pragma once

// What the clipboards' worker threads share: the thread with its queue of jobs, and the book of
// our writes with what each keeps of the clipboard it replaced. Used by their .cpp files only.

#include "Pasteboard.h"

#include "Platform/Log/Log.h"

#include <QString>

#include <algorithm>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace zelk {

// The bounds both clipboards keep.
namespace PasteboardBounds {
// A read or a transfer that makes no progress for this long is given up.
inline constexpr std::chrono::seconds kIdleLimit{3};
// A read of the clipboard ends after this long, or once it holds this much, with the formats
// complete by then: an owner whose transfer never ends must neither hold up the restores
// waiting for what the read keeps nor fill our memory.
inline constexpr std::chrono::seconds kReadingLimit{10};
inline constexpr qsizetype kKeptBytes = 128 * 1024 * 1024;
} // namespace PasteboardBounds

// A thread of its own that runs jobs posted from anywhere, woken through an eventfd that its
// poll loop watches beside its connection.
class JobThread {
public:
    JobThread();
    ~JobThread();
    JobThread(const JobThread&) = delete;
    JobThread& operator=(const JobThread&) = delete;

    // Runs `loop` on the thread; it returns once takeJobs() says so.
    void start(std::function<void()> loop);
    // Makes takeJobs() say stop, and waits until the loop returned. Call it before anything the
    // loop uses goes.
    void stop();
    void post(std::function<void()> job);

    // On the thread: the jobs posted since the last call; false once stopping.
    bool takeJobs(std::deque<std::function<void()>>& jobs);
    // The descriptor to poll for new jobs, and the call that clears it after a poll.
    int wakeFd() const { return m_wakeFd; }
    void clearWake();

private:
    void wake();

    int m_wakeFd = -1;
    std::thread m_thread;
    std::mutex m_mutex;
    bool m_stopping = false;
    std::deque<std::function<void()>> m_jobs;
};

// Jobs due at given times on a worker thread, and how long its poll may sleep for them.
class Timers {
public:
    using Clock = std::chrono::steady_clock;

    void add(Clock::time_point at, std::function<void()> job) { m_timers.emplace_back(at, std::move(job)); }
    void clear() { m_timers.clear(); }

    // The earliest of `next` and every job's time.
    std::optional<Clock::time_point> next(std::optional<Clock::time_point> next) const
    {
        for (const auto& timer : m_timers)
            next = next ? std::min(*next, timer.first) : timer.first;
        return next;
    }

    // Runs (and forgets) the jobs due by `now`, or every job when the worker can no longer wait.
    void runDue(Clock::time_point now = Clock::time_point::max())
    {
        std::vector<std::function<void()>> due;
        std::erase_if(m_timers, [&](const auto& timer) {
            if (timer.first > now)
                return false;
            due.push_back(timer.second);
            return true;
        });
        for (const auto& job : due)
            job();
    }

    // A poll's timeout in milliseconds until `at` (-1: no end), at most a second.
    static int pollTimeout(std::optional<Clock::time_point> at)
    {
        if (!at)
            return -1;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(*at - Clock::now()).count();
        return int(std::clamp<qint64>(left, 0, 1000));
    }

private:
    std::vector<std::pair<Clock::time_point, std::function<void()>>> m_timers;
};

// A clipboard worker's deadlines: each reading ends when it stops making progress (`deadline`)
// or at its bound whatever it does (`giveUpAt`), each transfer to a requestor at its
// `deadline`. The poll's timeout is until the soonest of those and the timers.
template <typename Readings, typename Transfers>
int pollTimeoutFor(const Readings& readings, const Transfers& transfers, const Timers& timers)
{
    std::optional<Timers::Clock::time_point> next;
    const auto consider = [&next](Timers::Clock::time_point at) { next = next ? std::min(*next, at) : at; };
    for (const auto& reading : readings)
        consider(std::min(reading->deadline, reading->giveUpAt));
    for (const auto& transfer : transfers)
        consider(transfer.deadline);
    return Timers::pollTimeout(timers.next(next));
}

// Takes out of `readings`, in order, those that have ended by `now`.
template <typename Reading>
std::vector<std::shared_ptr<Reading>> takeEndedReadings(std::vector<std::shared_ptr<Reading>>& readings,
                                                        Timers::Clock::time_point now)
{
    std::vector<std::shared_ptr<Reading>> ended;
    std::erase_if(readings, [&](const std::shared_ptr<Reading>& reading) {
        if (reading->deadline > now && reading->giveUpAt > now)
            return false;
        ended.push_back(reading);
        return true;
    });
    return ended;
}

// One of our writes: its text and what it keeps of the clipboard it replaced.
template <typename Contents>
struct WriteRecord {
    Pasteboard::Write id = 0;
    QString text;
    // The earlier write whose kept contents are this one's too.
    std::shared_ptr<WriteRecord> carried;
    bool ready = false;
    // Null when the clipboard could not be read.
    std::shared_ptr<const Contents> kept;
    std::vector<std::function<void()>> onReady;
    // Whether the paste key was sent, to `target` (an X window; 0: whatever had the focus).
    bool keyed = false;
    quint64 target = 0;
    // Whether the key's target read the text from us since.
    bool read = false;
    std::vector<std::function<void()>> onRead;

    void setRead()
    {
        read = true;
        for (const auto& handler : std::exchange(onRead, {}))
            handler();
    }

    void setReady()
    {
        ready = true;
        for (const auto& handler : std::exchange(onReady, {}))
            handler();
    }

    // Calls `then` with what `record` keeps, once it is all there.
    static void withKept(const std::shared_ptr<WriteRecord>& record,
                         std::function<void(std::shared_ptr<const Contents>)> then)
    {
        if (!record->ready) {
            record->onReady.push_back([record, then] { withKept(record, then); });
            return;
        }
        if (record->carried) {
            withKept(record->carried, std::move(then));
            return;
        }
        then(record->kept);
    }

    // Calls `then` once the paste key's target has read the text of `record`, or at once when
    // no key was sent, or after `bound` when it does not. While we serve the text (`serving`)
    // we see the read; a clipboard manager that took the text over serves it to the target in
    // our place, where we cannot: then the whole while is waited, unless `holds` finds that the
    // clipboard no longer holds the text at all.
    static void afterRead(const std::shared_ptr<WriteRecord>& record, bool serving, Timers& timers,
                          std::chrono::milliseconds bound, const std::function<void(std::function<void(bool)>)>& holds,
                          std::function<void()> then)
    {
        if (record->read || !record->keyed) {
            then();
            return;
        }
        auto once = std::make_shared<std::function<void()>>(std::move(then));
        const auto fire = [once] {
            if (*once)
                std::exchange(*once, nullptr)();
        };
        timers.add(Timers::Clock::now() + bound, [once, fire, bound] {
            if (*once)
                Log::inject().info("the paste's target read nothing from us within %lld ms; the clipboard is put back now",
                                   static_cast<long long>(bound.count()));
            fire();
        });
        if (serving) {
            record->onRead.push_back(fire);
            return;
        }
        holds([fire](bool held) {
            if (!held)
                fire();
        });
    }
};

// The writes a worker knows of. Only the newest write is ever restored; older ones live on as
// long as a newer one carries what they kept.
template <typename Contents>
class WriteBook {
public:
    using Record = WriteRecord<Contents>;

    // A new write, and our write just before it: a clipboard read that turns out to hold the
    // earlier one's text (a clipboard manager took it over) keeps what that write kept.
    std::pair<std::shared_ptr<Record>, std::shared_ptr<Record>> begin(Pasteboard::Write id, const QString& text)
    {
        auto record = std::make_shared<Record>();
        record->id = id;
        record->text = text;
        std::shared_ptr<Record> before = std::exchange(m_latest, record);
        m_records.clear();
        m_records.emplace(id, record);
        std::erase_if(m_everyRecord, [](const std::weak_ptr<Record>& r) { return r.expired(); });
        m_everyRecord.push_back(record);
        return {record, std::move(before)};
    }

    // The write `id` while it is the newest, else null.
    std::shared_ptr<Record> find(Pasteboard::Write id) const
    {
        const auto it = m_records.find(id);
        return it != m_records.end() ? it->second : nullptr;
    }

    // At quit: what still waits on a write is dropped (its awaiters hear of a broken promise;
    // the handlers a record keeps hold the record itself), and so are the writes.
    void dropHandlers()
    {
        for (const auto& weak : std::exchange(m_everyRecord, {})) {
            if (const auto record = weak.lock()) {
                record->onReady.clear();
                record->onRead.clear();
            }
        }
    }

    void clear()
    {
        m_records.clear();
        m_latest.reset();
    }

private:
    std::map<Pasteboard::Write, std::shared_ptr<Record>> m_records;
    // Every record still alive, so that quitting can drop the handlers they keep.
    std::vector<std::weak_ptr<Record>> m_everyRecord;
    std::shared_ptr<Record> m_latest;
};

} // namespace zelk
