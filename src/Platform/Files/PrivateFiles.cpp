#include "PrivateFiles.h"

#include "Platform/Log/Log.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zelk {

namespace {

constexpr mode_t kFolderMode = S_IRWXU;
constexpr mode_t kFileMode = S_IRUSR | S_IWUSR;

} // namespace

bool PrivateFiles::makeFolder(const QString& path, QString* error)
{
    const QString absolute = QDir::cleanPath(QDir(path).absolutePath());
    // The missing folders, innermost last.
    QStringList missing;
    QString probe = absolute;
    struct stat info {};
    while (!probe.isEmpty() && ::lstat(QFile::encodeName(probe).constData(), &info) != 0 && errno == ENOENT) {
        missing.prepend(probe);
        const qsizetype slash = probe.lastIndexOf(u'/');
        if (slash <= 0)
            break;
        probe.truncate(slash);
    }
    for (const QString& folder : std::as_const(missing)) {
        // Exact mode whatever the umask: mkdir's mode is narrowed by it, never widened.
        if (::mkdir(QFile::encodeName(folder).constData(), kFolderMode) != 0 && errno != EEXIST)
            break;
    }
    const QByteArray native = QFile::encodeName(absolute);
    const int found = ::stat(native.constData(), &info);
    if (found != 0 || !S_ISDIR(info.st_mode)) {
        if (error)
            *error = QString::fromLocal8Bit(std::strerror(found != 0 ? errno : ENOTDIR));
        return false;
    }
    // Only a real folder of our own is narrowed, through a descriptor of the folder itself: a
    // symlink is never followed to change what it points to (a shared folder, its setgid), and
    // nothing put in its place meanwhile is touched.
    const int fd = ::open(native.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        Log::app().info("data folder %{public}s is a link; its permissions are left as they are", absolute);
        return true;
    }
    struct stat own {};
    if (::fstat(fd, &own) == 0 && (own.st_mode & 07777) != kFolderMode) {
        if (own.st_uid != ::geteuid())
            Log::app().info("data folder %{public}s belongs to another user; its permissions are left as they are", absolute);
        else
            ::fchmod(fd, kFolderMode);
    }
    ::close(fd);
    return true;
}

void PrivateFiles::narrow(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat info {};
    if (::lstat(native.constData(), &info) != 0 || !S_ISREG(info.st_mode))
        return;
    if ((info.st_mode & 07777) != kFileMode && info.st_uid == ::geteuid())
        ::chmod(native.constData(), kFileMode);
}

} // namespace zelk
