/*
 * Collects log records in memory so that a test can read them back as records or as text lines.
 * Construction installs the object as the sink and destruction installs null, not the sink that
 * was there before, so captures do not nest. A mutex guards the list, and readers get a copy.
 */
#pragma once

#include "Platform/Log/Log.h"

#include <QStringList>

#include <mutex>
#include <vector>

namespace zelk::test {

// Captures every log record while it exists (installed as the log sink).
class LogCapture final : public LogSink {
public:
    LogCapture() { Log::installSink(this); }
    ~LogCapture() override { Log::installSink(nullptr); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    void write(const LogRecord& record) override
    {
        std::lock_guard lock(m_mutex);
        m_records.push_back(record);
    }

    std::vector<LogRecord> records() const
    {
        std::lock_guard lock(m_mutex);
        return m_records;
    }

    // "<category> <info|error>: <stored message>" per record, in order.
    QStringList lines() const
    {
        QStringList out;
        // Goes through records(), which locks for itself; holding the non-recursive mutex here
        // would deadlock.
        for (const LogRecord& r : records())
            out << r.category + (r.level == LogLevel::error ? QStringLiteral(" error: ") : QStringLiteral(" info: "))
                    + r.message;
        return out;
    }

    void clear()
    {
        std::lock_guard lock(m_mutex);
        m_records.clear();
    }

private:
    mutable std::mutex m_mutex;
    std::vector<LogRecord> m_records;
};

} // namespace zelk::test
