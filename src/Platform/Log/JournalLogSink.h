#pragma once

#include "LogSink.h"

namespace zelk {

// Writes records to the systemd journal: SYSLOG_IDENTIFIER is the subsystem, ZELK_CATEGORY
// the category, PRIORITY info or error. Only the stored (redacted) text is sent.
class JournalLogSink final : public LogSink {
public:
    // Whether a journal is there to receive messages.
    static bool isReachable();

    void write(const LogRecord& record) override;
};

} // namespace zelk
