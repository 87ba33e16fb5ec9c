#pragma once

#include <QString>

namespace zelk {

enum class LogLevel { info, error };

// One message as it leaves a logger.
struct LogRecord {
    QString subsystem;
    QString category;
    LogLevel level = LogLevel::info;
    // The text as the stored log keeps it: text arguments without "{public}" read "<private>".
    QString message;
    // The same text with every argument shown (what a developer sees attached to the process).
    QString revealed;
};

// Where formatted messages go. write() is called from any thread, concurrently.
class LogSink {
public:
    virtual ~LogSink() = default;
    virtual void write(const LogRecord& record) = 0;
};

} // namespace zelk
