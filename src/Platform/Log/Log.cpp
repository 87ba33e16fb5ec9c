#include "Log.h"

#include "JournalLogSink.h"

#include <atomic>

namespace zelk {

namespace {

std::atomic<LogSink*> g_installedSink{nullptr};

LogSink* journalSink()
{
    static JournalLogSink* const sink = [] {
        static JournalLogSink journal;
        return JournalLogSink::isReachable() ? &journal : nullptr;
    }();
    return sink;
}

} // namespace

const QString& Log::subsystem()
{
    static const QString identifier = QStringLiteral("org.zelk.ZELK");
    return identifier;
}

const Logger& Log::audio()
{
    static const Logger logger(subsystem(), QStringLiteral("audio"));
    return logger;
}

const Logger& Log::speech()
{
    static const Logger logger(subsystem(), QStringLiteral("speech"));
    return logger;
}

const Logger& Log::hotkey()
{
    static const Logger logger(subsystem(), QStringLiteral("hotkey"));
    return logger;
}

const Logger& Log::inject()
{
    static const Logger logger(subsystem(), QStringLiteral("inject"));
    return logger;
}

const Logger& Log::app()
{
    static const Logger logger(subsystem(), QStringLiteral("app"));
    return logger;
}

bool Log::isEnabled(LogLevel) noexcept
{
    return activeSink() != nullptr;
}

void Log::installSink(LogSink* sink) noexcept
{
    g_installedSink.store(sink, std::memory_order_release);
}

LogSink* Log::activeSink() noexcept
{
    if (LogSink* sink = g_installedSink.load(std::memory_order_acquire))
        return sink;
    return journalSink();
}

} // namespace zelk
