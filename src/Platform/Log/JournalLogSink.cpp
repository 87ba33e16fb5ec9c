#include "JournalLogSink.h"

#include <syslog.h>
#include <systemd/sd-journal.h>
#include <unistd.h>

namespace zelk {

bool JournalLogSink::isReachable()
{
    return ::access("/run/systemd/journal/socket", W_OK) == 0;
}

void JournalLogSink::write(const LogRecord& record)
{
    const QByteArray message = record.message.toUtf8();
    const QByteArray identifier = record.subsystem.toUtf8();
    const QByteArray category = record.category.toUtf8();
    const int priority = record.level == LogLevel::error ? LOG_ERR : LOG_INFO;
    sd_journal_send("MESSAGE=%s", message.constData(), "PRIORITY=%i", priority, "SYSLOG_IDENTIFIER=%s",
                    identifier.constData(), "ZELK_CATEGORY=%s", category.constData(), nullptr);
}

} // namespace zelk
