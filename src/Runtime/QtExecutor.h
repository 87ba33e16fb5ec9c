#pragma once

#include "Executor.h"

#include <QSocketNotifier>

#include <deque>
#include <memory>
#include <mutex>

namespace zelk {

// Runs jobs on the event loop of the thread that created it (the GUI thread for the main
// actor). Jobs still queued when the executor is destroyed are dropped.
//
// Jobs wait in a queue of our own behind a std::mutex, and an eventfd wakes the loop: Qt's
// own event posting synchronises through primitives that ThreadSanitizer cannot see, so a job
// handed over through it would look like a race.
class QtExecutor final : public LoopExecutor {
public:
    QtExecutor();
    ~QtExecutor() override;

    void enqueue(Job job) override;
    std::size_t runQueued() override;

private:
    std::size_t drain();

    int m_wakeFd;
    std::unique_ptr<QSocketNotifier> m_notifier;
    std::mutex m_mutex;
    std::deque<Job> m_jobs;
    bool m_woken = false;
};

} // namespace zelk
