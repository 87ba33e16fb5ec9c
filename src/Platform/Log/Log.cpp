#include "Log.h"

#include "JournalLogSink.h"

#include <atomic>
#include <cstdio>
#include <thread>

namespace zelk {

namespace {

std::atomic<LogSink*> g_installedSink{nullptr};
// Writes in progress. A write counts itself before it reads the sink, so installSink() sees
// every write that may still use the sink it replaced.
std::atomic<int> g_writers{0};

LogSink* journalSink()
{
    static JournalLogSink* const sink = [] {
        static JournalLogSink journal;
        return JournalLogSink::isReachable() ? &journal : nullptr;
    }();
    return sink;
}

// ZELK_LOG_STDERR=1 also writes each line to standard error, for tests and troubleshooting.
bool copiesToStandardError()
{
    static const bool copies = qgetenv("ZELK_LOG_STDERR") == "1";
    return copies;
}

void writeToStandardError(const LogRecord& record)
{
    const QByteArray line = (record.category + (record.level == LogLevel::error ? QStringLiteral(" error: ")
                                                                                  : QStringLiteral(" info: "))
                             + record.message + u'\n')
                                .toUtf8();
    // One write per line, so that lines from several threads do not interleave.
    std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
    std::fflush(stderr);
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
    return activeSink() != nullptr || copiesToStandardError();
}

void Log::installSink(LogSink* sink) noexcept
{
    g_installedSink.store(sink, std::memory_order_seq_cst);
    while (g_writers.load(std::memory_order_seq_cst) != 0)
        std::this_thread::yield();
}

void Log::write(const LogRecord& record)
{
    struct Counted {
        Counted() { g_writers.fetch_add(1, std::memory_order_seq_cst); }
        ~Counted() { g_writers.fetch_sub(1, std::memory_order_seq_cst); }
    } counted;
    if (LogSink* sink = activeSink())
        sink->write(record);
    if (copiesToStandardError())
        writeToStandardError(record);
}

LogSink* Log::activeSink() noexcept
{
    if (LogSink* sink = g_installedSink.load(std::memory_order_seq_cst))
        return sink;
    return journalSink();
}

} // namespace zelk
