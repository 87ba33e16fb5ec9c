#pragma once

#include "Logger.h"

namespace zelk {

// The application's loggers, one per category, all under the bundle identifier. Each is
// made once, on first use, from any thread, and lives until the process ends.
//
// Messages go to the systemd journal when one is reachable, and nowhere else; with no
// journal and no test sink, both levels are off and nothing is formatted. With the
// environment variable ZELK_LOG_STDERR=1 each line is also written to standard error as
// "<category> <info|error>: <message>".
class Log {
public:
    Log() = delete;

    static const Logger& audio();
    static const Logger& speech();
    static const Logger& hotkey();
    static const Logger& inject();
    static const Logger& app();

    static const QString& subsystem();

    // Whether messages of `level` are formatted and written at all.
    static bool isEnabled(LogLevel level) noexcept;

    // Sends every message to `sink` instead of the journal, or back to the journal when
    // null (tests). Returns once no write is using the sink it replaced, so that sink may go
    // right after; never call it from inside a sink's write().
    static void installSink(LogSink* sink) noexcept;
    // Writes `record` to the active sink, if there is one.
    static void write(const LogRecord& record);
    // The sink messages go to now: the installed one, else the journal when reachable,
    // else null.
    static LogSink* activeSink() noexcept;
};

} // namespace zelk
