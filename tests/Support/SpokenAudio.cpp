#include "SpokenAudio.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace zelk::test {

namespace {

// Festival's HTS voice: close enough to recorded speech that the recogniser hears most words,
// unlike a formant voice such as espeak-ng's, of which it gets most wrong.
constexpr char kVoice[] = "voice_cmu_us_slt_arctic_hts";

// Runs a tool to its end and collects what it writes to standard output. Started with
// posix_spawn rather than a fork: the tests that speak have threads running by then, and a
// fork of a threaded process leaves the thread sanitizer's view of memory unreliable.
bool runTool(const QString& program, const QStringList& arguments, QByteArray* output = nullptr)
{
    const QByteArray path = QStandardPaths::findExecutable(program).toLocal8Bit();
    if (path.isEmpty())
        return false;
    QList<QByteArray> texts{path};
    for (const QString& argument : arguments)
        texts << argument.toLocal8Bit();
    std::vector<char*> argv;
    for (QByteArray& text : texts)
        argv.push_back(text.data());
    argv.push_back(nullptr);

    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, path.constData(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    if (spawned != 0) {
        ::close(pipeFds[0]);
        return false;
    }

    QByteArray collected;
    QDeadlineTimer deadline(std::chrono::seconds(60));
    bool timedOut = false;
    for (;;) {
        pollfd readable{pipeFds[0], POLLIN, 0};
        const int ready = ::poll(&readable, 1, int(std::max<qint64>(0, deadline.remainingTime())));
        if (ready == 0) {
            timedOut = true;
            break;
        }
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        char chunk[65536];
        const ssize_t count = ::read(pipeFds[0], chunk, sizeof chunk);
        if (count > 0)
            collected.append(chunk, count);
        else if (count == 0 || errno != EINTR)
            break;
    }
    ::close(pipeFds[0]);
    if (timedOut)
        ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (timedOut || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return false;
    if (output)
        *output = std::move(collected);
    return true;
}

} // namespace

namespace {

// Where made speech is kept between runs: festival takes about a second a sentence, and the
// same sentences are spoken by many tests and by every benchmark run.
QString cacheFolder()
{
#ifdef ZELK_SPOKEN_AUDIO_CACHE
    return QStringLiteral(ZELK_SPOKEN_AUDIO_CACHE);
#else
    return QDir::temp().filePath(QStringLiteral("zelk-spoken-audio"));
#endif
}

// The cached 16 kHz mono 16-bit WAV of `sentence`, made when missing; empty on failure. Tests
// run in parallel, so a file is made under a name of its own and renamed into place whole.
QString cachedWav(const QString& sentence)
{
    const QString folder = cacheFolder();
    if (!QDir().mkpath(folder))
        return {};
    const QByteArray key = QCryptographicHash::hash(QByteArray(kVoice) + '\n' + sentence.toUtf8(),
                                                    QCryptographicHash::Sha1)
                               .toHex();
    const QString path = QDir(folder).filePath(QString::fromLatin1(key) + QStringLiteral(".wav"));
    if (QFileInfo(path).size() > 44)
        return path;

    QTemporaryDir work(QDir(folder).filePath(QStringLiteral("making-XXXXXX")));
    if (!work.isValid())
        return {};
    QFile text(work.filePath(QStringLiteral("sentence.txt")));
    if (!text.open(QIODevice::WriteOnly) || text.write(sentence.toUtf8() + '\n') < 0)
        return {};
    text.close();
    // The voice speaks at 32 kHz; the recogniser and the capture work at 16 kHz.
    const QString spoken = work.filePath(QStringLiteral("spoken.wav"));
    const QString resampled = work.filePath(QStringLiteral("resampled.wav"));
    if (!runTool(QStringLiteral("text2wave"),
                 {QStringLiteral("-eval"), QStringLiteral("(%1)").arg(QLatin1String(kVoice)), text.fileName(),
                  QStringLiteral("-o"), spoken})
        || !runTool(QStringLiteral("sox"),
                    {spoken, QStringLiteral("-r"), QStringLiteral("16000"), QStringLiteral("-c"), QStringLiteral("1"),
                     QStringLiteral("-b"), QStringLiteral("16"), resampled})
        || ::rename(QFile::encodeName(resampled).constData(), QFile::encodeName(path).constData()) != 0)
        return {};
    return path;
}

} // namespace

bool SpokenAudio::toolsPresent()
{
    return !QStandardPaths::findExecutable(QStringLiteral("text2wave")).isEmpty()
        && !QStandardPaths::findExecutable(QStringLiteral("sox")).isEmpty();
}

bool SpokenAudio::writeWav(const QString& sentence, const QString& path)
{
    const QString wav = cachedWav(sentence);
    if (wav.isEmpty())
        return false;
    QFile::remove(path);
    return QFile::copy(wav, path);
}

std::vector<float> SpokenAudio::samples(const QString& sentence, double silenceSeconds)
{
    const QString wav = cachedWav(sentence);
    QByteArray raw;
    if (wav.isEmpty()
        || !runTool(QStringLiteral("sox"),
                    {wav, QStringLiteral("-e"), QStringLiteral("floating-point"), QStringLiteral("-b"),
                     QStringLiteral("32"), QStringLiteral("-t"), QStringLiteral("raw"), QStringLiteral("-"),
                     QStringLiteral("pad"), QStringLiteral("0.3"), QString::number(silenceSeconds)},
                    &raw))
        return {};
    std::vector<float> out(std::size_t(raw.size()) / sizeof(float));
    std::memcpy(out.data(), raw.constData(), out.size() * sizeof(float));
    return out;
}

} // namespace zelk::test
