/*
 * Gives a fuzz process a throwaway home folder and a Qt application, and keeps what is logged for
 * each input. prepareQtProcess() comes first and fills the one shared Process; beginQtInput() then
 * separates an input from the one before. The file helpers pass their checks to expect().
 */
#include "QtFuzzEnvironment.h"

#include "FuzzTarget.h"

#include "Platform/Log/Log.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace zelk::fuzz {

namespace {

// Members are destroyed in reverse order: the application goes before its folder, as in
// endProcess().
struct Process {
    std::unique_ptr<QTemporaryDir> root;
    std::unique_ptr<QCoreApplication> application;
};

Process& process()
{
    static Process instance;
    return instance;
}

// libFuzzer ends the process with exit() from inside its loop. Registered after Qt made its
// own globals, this runs before they are destroyed, unlike the destructor of a static
// made earlier.
void endProcess()
{
    process().application.reset();
    process().root.reset();
}

} // namespace

void prepareQtProcess(int* argc, char*** argv)
{
    Process& p = process();
    if (p.application)
        return;
    if (!qEnvironmentVariableIsSet("LANG"))
        qputenv("LANG", "C.UTF-8");
    const QFileInfo shm(QStringLiteral("/dev/shm"));
    const QString base = shm.isDir() && shm.isWritable() ? shm.filePath() : QDir::tempPath();
    p.root = std::make_unique<QTemporaryDir>(base + QStringLiteral("/zelk-fuzz-XXXXXX"));
    if (!p.root->isValid()) {
        std::fprintf(stderr, "fuzz: cannot create a temporary folder in %s\n", qPrintable(base));
        std::abort();
    }
    // These are set before the application exists, so nothing it starts sees the real home.
    const QByteArray root = p.root->path().toUtf8();
    qputenv("HOME", root);
    qputenv("XDG_CONFIG_HOME", root + "/config");
    qputenv("XDG_DATA_HOME", root + "/data");
    qputenv("XDG_CACHE_HOME", root + "/cache");
    Log::installSink(&fuzzLog());
    p.application = std::make_unique<QCoreApplication>(*argc, *argv);
    // The log and the Process were constructed above, so both are still alive when this handler
    // runs.
    std::atexit(endProcess);
}

void beginQtInput()
{
    // Events go first, so that records their handlers write are cleared too.
    QCoreApplication::processEvents();
    fuzzLog().clear();
}

QString temporaryRoot()
{
    // Empty before prepareQtProcess() and again after endProcess().
    return process().root ? process().root->path() : QString();
}

void FuzzLog::write(const LogRecord& record)
{
    std::lock_guard lock(m_mutex);
    m_records.push_back(record);
}

std::vector<LogRecord> FuzzLog::records() const
{
    std::lock_guard lock(m_mutex);
    // The copy is made under the lock, so callers can iterate while other threads write.
    return m_records;
}

void FuzzLog::clear()
{
    std::lock_guard lock(m_mutex);
    m_records.clear();
}

FuzzLog& fuzzLog()
{
    static FuzzLog log;
    return log;
}

void writeWholeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    // A short write fails as well: 3 of 5 bytes is not size().
    expect(file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size(),
           "the input file cannot be written");
}

QByteArray readWholeFile(const QString& path, std::string_view whatIfUnreadable)
{
    QFile file(path);
    expect(file.open(QIODevice::ReadOnly), whatIfUnreadable);
    return file.readAll();
}

} // namespace zelk::fuzz
