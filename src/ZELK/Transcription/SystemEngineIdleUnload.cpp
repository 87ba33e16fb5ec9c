/*
 * Holds the handle of one countdown behind a mutex; holdOff() and restart() both cancel the
 * previous count before anything else, and a count that runs out asks the speech framework to
 * unload its models.
 */
#include "SystemEngineIdleUnload.h"

#include "Platform/SpeechFramework/SpeechFramework.h"
#include "Runtime/Sleep.h"
#include "Runtime/TaskContext.h"
#include "Runtime/ThreadPool.h"

#include <algorithm>
#include <chrono>

namespace zelk {

SystemEngineIdleUnload& SystemEngineIdleUnload::shared()
{
    static SystemEngineIdleUnload instance;
    return instance;
}

std::optional<Duration> SystemEngineIdleUnload::delay(qint64 minutes, const QByteArray& override)
{
    bool isNumber = false;
    // Blank, negative or non-numeric text falls through to the minutes, while "0" counts as an
    // override with no wait.
    const qint64 seconds = override.trimmed().toLongLong(&isNumber);
    if (isNumber && seconds >= 0)
        return std::chrono::seconds(seconds);
    if (minutes < 1)
        return std::nullopt;
    constexpr qint64 kLongest = std::chrono::duration_cast<std::chrono::minutes>(Duration::max()).count();
    return std::chrono::minutes(std::min(minutes, kLongest));
}

void SystemEngineIdleUnload::holdOff()
{
    std::lock_guard lock(m_mutex);
    if (m_timer.isValid())
        m_timer.cancel();
    m_timer = {};
}

void SystemEngineIdleUnload::restart(qint64 minutes)
{
    std::lock_guard lock(m_mutex);
    if (m_timer.isValid())
        m_timer.cancel();
    m_timer = {};
    const std::optional<Duration> wait = delay(minutes, qgetenv(kSecondsVariable));
    if (!wait)
        return;
    auto timer = [wait = *wait]() -> Task<void> {
        co_await sleepFor(wait);
        // Keeps a count that was cancelled during its sleep from unloading models a dictation may
        // have just started to need.
        if (!isCancelled())
            SpeechFramework::shared().unloadModels();
    };
    m_timer = spawn(sharedPool(), std::move(timer));
}

} // namespace zelk
