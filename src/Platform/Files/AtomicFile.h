#pragma once

#include <QByteArray>
#include <QString>

namespace zelk {

// Whole-file rewrites that either replace the file completely or leave it as it was.
class AtomicFile {
public:
    AtomicFile() = delete;

    // Writes `bytes` to a temporary file beside `path` and renames it over `path`. On any
    // failure (a short write on a full disk or past a size limit included) the old file stays
    // whole, false is returned and `error`, when given, says why. Does not create folders.
    static bool write(const QString& path, const QByteArray& bytes, QString* error = nullptr);
};

} // namespace zelk
