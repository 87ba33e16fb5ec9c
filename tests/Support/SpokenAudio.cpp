#include "SpokenAudio.h"

#include <QDeadlineTimer>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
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

bool SpokenAudio::toolsPresent()
{
    return !QStandardPaths::findExecutable(QStringLiteral("espeak-ng")).isEmpty()
        && !QStandardPaths::findExecutable(QStringLiteral("sox")).isEmpty();
}

bool SpokenAudio::writeWav(const QString& sentence, const QString& path)
{
    return runTool(QStringLiteral("espeak-ng"), {QStringLiteral("-s"), QStringLiteral("150"), QStringLiteral("-w"), path, sentence});
}

std::vector<float> SpokenAudio::samples(const QString& sentence, double silenceSeconds)
{
    QTemporaryDir dir;
    const QString wav = dir.filePath(QStringLiteral("spoken.wav"));
    QByteArray raw;
    if (!writeWav(sentence, wav)
        || !runTool(QStringLiteral("sox"),
                    {wav, QStringLiteral("-r"), QStringLiteral("16000"), QStringLiteral("-c"), QStringLiteral("1"),
                     QStringLiteral("-e"), QStringLiteral("floating-point"), QStringLiteral("-b"), QStringLiteral("32"),
                     QStringLiteral("-t"), QStringLiteral("raw"), QStringLiteral("-"), QStringLiteral("pad"),
                     QStringLiteral("0.3"), QString::number(silenceSeconds)},
                    &raw))
        return {};
    std::vector<float> out(std::size_t(raw.size()) / sizeof(float));
    std::memcpy(out.data(), raw.constData(), out.size() * sizeof(float));
    return out;
}

} // namespace zelk::test
