#include "RunLog.h"

#include "Platform/Files/AtomicFile.h"
#include "Platform/Files/DataFolder.h"
#include "Platform/Files/PrivateFiles.h"
#include "ZELK/History/RunStore.h"
#include "ZELK/Settings/Settings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace zelk {

namespace {

const QLatin1String kFileName("runs.jsonl");

// Writes all of `bytes` as one write to a file opened for appending. When the file's last
// byte is not a line feed (a line torn by an earlier failed write), the new line starts on a
// line of its own so that it does not glue onto the torn one. False when the file could not
// be opened.
bool appendToExisting(const QString& path, const QByteArray& line)
{
    // A history written by an older build may be readable by others.
    PrivateFiles::narrow(path);
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite | QIODevice::Append | QIODevice::ExistingOnly | QIODevice::Unbuffered)) {
        // A file that may be written but not read still takes the line, unchecked.
        if (!file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::ExistingOnly | QIODevice::Unbuffered))
            return false;
        file.write(line);
        return true;
    }
    QByteArray bytes = line;
    const qint64 size = file.size();
    if (size > 0 && file.seek(size - 1)) {
        char last = '\n';
        if (file.read(&last, 1) == 1 && last != '\n')
            bytes.prepend('\n');
    }
    file.write(bytes);
    file.close();
    return true;
}

} // namespace

QString RunLog::directoryPath()
{
    return DataFolder::path();
}

bool RunLog::directoryExists()
{
    return DataFolder::exists();
}

QString RunLog::directory()
{
    const QString path = directoryPath();
    PrivateFiles::makeFolder(path);
    return path;
}

QString RunLog::runsPath()
{
    return directory() + QLatin1Char('/') + kFileName;
}

void RunLog::record(const DictationRun& run, bool saveTranscripts)
{
    if (!saveTranscripts)
        return;
    // The store loads the file before the new line is written, so the run is listed once.
    RunStore& store = RunStore::shared();
    append(run);
    store.append(run);
}

void RunLog::record(const DictationRun& run)
{
    record(run, Settings::shared().saveTranscripts());
}

void RunLog::append(const DictationRun& run)
{
    std::optional<QByteArray> line = run.encoded();
    if (!line)
        return;
    line->append('\n');
    const QString path = runsPath();
    if (appendToExisting(path, *line))
        return;
    // No file yet, the usual case for the first record. Created exclusively, so that a file
    // that appeared meanwhile is appended to instead of replaced.
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered, PrivateFiles::kFile)) {
        file.write(*line);
        return;
    }
    if (QFileInfo(path).isFile())
        appendToExisting(path, *line);
}

QList<DictationRun> RunLog::load()
{
    QFile file(runsPath());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return {};
    QList<DictationRun> runs;
    runs.reserve(bytes.count('\n') + 1);
    qsizetype start = 0;
    while (start < bytes.size()) {
        qsizetype end = bytes.indexOf('\n', start);
        if (end < 0)
            end = bytes.size();
        if (end > start) {
            if (std::optional<DictationRun> run = DictationRun::decoded(bytes.sliced(start, end - start)))
                runs.append(std::move(*run));
        }
        start = end + 1;
    }
    return runs;
}

void RunLog::delete_(const DictationRun& run)
{
    QList<DictationRun> kept = load();
    kept.removeIf([&run](const DictationRun& candidate) { return candidate.id == run.id; });
    rewrite(kept);
}

void RunLog::rewrite(const QList<DictationRun>& runs)
{
    QByteArray content;
    for (const DictationRun& run : runs) {
        if (std::optional<QByteArray> line = run.encoded())
            content.append(*line).append('\n');
    }
    AtomicFile::write(runsPath(), content, nullptr, PrivateFiles::kFile);
    RunStore::shared().reload();
}

void RunLog::clear()
{
    QFile::remove(runsPath());
    RunStore::shared().reload();
}

} // namespace zelk
