#pragma once

#include <QByteArray>
#include <QFileDevice>
#include <QString>

#include <optional>

namespace zelk {

// Whole-file rewrites that either replace the file completely or leave it as it was.
class AtomicFile {
public:
    AtomicFile() = delete;

    // Writes `bytes` to a temporary file beside `path` and renames it over `path`. On any
    // failure (a short write on a full disk or past a size limit included) the old file stays
    // whole, false is returned and `error`, when given, says why. Does not create folders.
    // The file gets `permissions` when given (before any byte is written), else those of the
    // file it replaces or the default for a new one.
    static bool write(const QString& path, const QByteArray& bytes, QString* error = nullptr,
                      std::optional<QFileDevice::Permissions> permissions = std::nullopt);
};

} // namespace zelk
