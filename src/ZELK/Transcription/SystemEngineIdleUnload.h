#pragma once

#include "Runtime/Clock.h"
#include "Runtime/TaskHandle.h"

#include <QByteArray>

#include <mutex>
#include <optional>

namespace zelk {

// Lets the system speech engine's model go after idle time, as the Nemotron model goes: a
// dictation's start holds the unload off, and its end (or the load at launch) starts the count
// again. Any thread.
class SystemEngineIdleUnload {
public:
    // The environment variable that, set to a whole number of seconds, replaces the minutes of
    // every count (benchmarks measure the memory after the unload without waiting minutes).
    static constexpr const char* kSecondsVariable = "ZELK_MODEL_UNLOAD_SECONDS";

    static SystemEngineIdleUnload& shared();

    // Cancels a running count.
    void holdOff();
    // Cancels a running count and, when `minutes` >= 1, starts one after which the speech
    // framework unloads its models (a model a dictation holds is kept).
    void restart(qint64 minutes);

    // The count for `minutes`: the seconds of `override` when it holds a whole number of them,
    // else the minutes; none for a count that never ends (minutes < 1 and no override).
    static std::optional<Duration> delay(qint64 minutes, const QByteArray& override);

private:
    std::mutex m_mutex;
    TaskHandle<void> m_timer;
};

} // namespace zelk
