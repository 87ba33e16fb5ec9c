#include "AtomicFile.h"

#include <QSaveFile>

namespace zelk {

bool AtomicFile::write(const QString& path, const QByteArray& bytes, QString* error,
                       std::optional<QFileDevice::Permissions> permissions)
{
    QSaveFile file(path);
    // Unbuffered: through Qt's buffer a short write (a full disk, a size limit) goes unseen and
    // the cut-off file is committed as if it were whole; unbuffered, write() reports it.
    if (file.open(QIODevice::WriteOnly | QIODevice::Unbuffered) && (!permissions || file.setPermissions(*permissions))
        && file.write(bytes) == bytes.size() && file.commit())
        return true;
    if (error)
        *error = file.errorString();
    file.cancelWriting();
    return false;
}

} // namespace zelk
