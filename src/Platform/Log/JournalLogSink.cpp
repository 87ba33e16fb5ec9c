/*
 * Turns each log record into named journal fields and passes them to a sender, by default one that
 * calls sd_journal_sendv. A sender given to the constructor takes the place of that call.
 */
#include "JournalLogSink.h"

#include <syslog.h>
#include <systemd/sd-journal.h>
#include <sys/uio.h>
#include <unistd.h>

#include <vector>

namespace zelk {

namespace {

void sendToJournal(const QList<QByteArray>& fields)
{
    // Each field goes with its length, so a message may hold line breaks.
    std::vector<iovec> parts;
    parts.reserve(size_t(fields.size()));
    // Only pointers are stored, so the byte arrays must stay alive until the send returns; the
    // cast is there because iovec has no const form.
    for (const QByteArray& field : fields)
        parts.push_back({const_cast<char*>(field.constData()), size_t(field.size())});
    sd_journal_sendv(parts.data(), int(parts.size()));
}

} // namespace

JournalLogSink::JournalLogSink(Sender sender)
    : m_sender(sender ? std::move(sender) : Sender(sendToJournal))
{
}

bool JournalLogSink::isReachable()
{
    return ::access("/run/systemd/journal/socket", W_OK) == 0;
}

void JournalLogSink::write(const LogRecord& record)
{
    const int priority = record.level == LogLevel::error ? LOG_ERR : LOG_INFO;
    m_sender({
        "MESSAGE=" + record.message.toUtf8(),
        "PRIORITY=" + QByteArray::number(priority),
        "SYSLOG_IDENTIFIER=" + record.subsystem.toUtf8(),
        "ZELK_CATEGORY=" + record.category.toUtf8(),
    });
}

} // namespace zelk
