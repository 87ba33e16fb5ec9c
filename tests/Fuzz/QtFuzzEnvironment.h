#pragma once

#include "Platform/Log/LogSink.h"

#include <QByteArray>
#include <QString>

#include <mutex>
#include <string_view>
#include <vector>

namespace zelk::fuzz {

// Sets up, once per process, what the Qt readers need: HOME and the XDG folders in a fresh
// temporary folder (in memory where /dev/shm exists, since the readers' atomic writes sync to
// disk), a QCoreApplication, and the log sink below. Call it from LLVMFuzzerInitialize.
void prepareQtProcess(int* argc, char*** argv);

// Starts one input: delivers the events earlier inputs left queued (file watchers' among
// them, which would otherwise pile up and slow every later input) and clears the log.
void beginQtInput();

// The temporary folder prepareQtProcess() made (HOME).
QString temporaryRoot();

// Keeps the log records written since the last clear(), so that an entry point can check
// what a reader logged for one input.
class FuzzLog final : public LogSink {
public:
    void write(const LogRecord& record) override;
    std::vector<LogRecord> records() const;
    void clear();

private:
    mutable std::mutex m_mutex;
    std::vector<LogRecord> m_records;
};

FuzzLog& fuzzLog();

// Replaces the whole content of `path` with `bytes`; stops the run when it cannot.
void writeWholeFile(const QString& path, const QByteArray& bytes);
// The whole content of `path`; stops the run with `whatIfUnreadable` when it cannot be read.
QByteArray readWholeFile(const QString& path, std::string_view whatIfUnreadable);

} // namespace zelk::fuzz
