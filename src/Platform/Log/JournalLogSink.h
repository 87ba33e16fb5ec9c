#pragma once

#include "LogSink.h"

#include <QByteArray>
#include <QList>

#include <functional>

namespace zelk {

// Writes records to the systemd journal: MESSAGE the stored (redacted) text, PRIORITY 6 for
// info and 3 for error, SYSLOG_IDENTIFIER the subsystem, ZELK_CATEGORY the category. The
// revealed text is never sent.
class JournalLogSink final : public LogSink {
public:
    // Hands one entry, as its fields ("NAME=value"), to the journal; called from any thread.
    using Sender = std::function<void(const QList<QByteArray>& fields)>;

    // `sender`: where entries go; the journal itself when empty.
    explicit JournalLogSink(Sender sender = {});

    // Whether a journal is there to receive messages.
    static bool isReachable();

    void write(const LogRecord& record) override;

private:
    Sender m_sender;
};

} // namespace zelk
