#pragma once

#include "Runtime/Task.h"

#include <QList>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <optional>

namespace zelk {

// Where the Nemotron model file lives, whether it is installed, and how to fetch it: a
// resumable HTTP download into a ".partial" file beside the final name, hashed while the bytes
// arrive, verified by size and SHA-256 and then renamed into place in one step. A plain,
// immutable value; usable from any thread.
class ModelStore {
public:
    // The file a store accepts: its exact size and its SHA-256 as 64 lowercase hexadecimal
    // characters (empty: nothing can be verified, so nothing is ever installed).
    struct Expected {
        qint64 bytes = 0;
        QString sha256;
    };

    static const QString fileName;
    static constexpr qint64 expectedBytes = 751094240;
    // The digest the build names; empty when it names none.
    static QString expectedSHA256();
    // The model on the model hub and on the application's own server, as the build names
    // them; none when it does not.
    static std::optional<QUrl> hubURL();
    static std::optional<QUrl> downloadURL();
    // The sources in the order they are tried: the hub, then the application's server; only
    // those the build names.
    static QList<QUrl> sources();

    // The store of the data folder ($XDG_DATA_HOME/ZELK), expecting the published model.
    // Made on first use; creates nothing.
    static const ModelStore& shared();

    // `inactivityTimeout`: a download fails when no data arrives for this long.
    explicit ModelStore(QString baseDirectory, Expected expected = {expectedBytes, expectedSHA256()},
                        std::chrono::milliseconds inactivityTimeout = std::chrono::seconds(60));

    const QString& baseDirectory() const noexcept { return m_baseDirectory; }
    const Expected& expected() const noexcept { return m_expected; }

    // baseDirectory/models/fileName, as a file URL.
    QUrl modelURL() const;
    QString modelPath() const;
    QString partialPath() const;

    // Whether the file at modelURL (links followed) can be examined and has exactly the
    // expected size. The digest is not computed. Asks the file system on every call.
    bool isInstalled() const;

    // Fetches the model from `from` and installs it at modelURL. Resumes a partial file with a
    // range request when the server answers 206 from the requested byte; starts over on a 200
    // of the expected size or of no stated size (a chunked body); any other answer fails with
    // the size error without touching the partial file. A redirect that cannot be followed
    // fails with the transport's reason, a write that fails with the system's. Network, writing and hashing run on a thread of their own; `progress` is
    // called there with count / expected bytes (in steps of at least 0.01, then exactly 1.0
    // once the file is in place). Throws ModelStoreError (network, files), or TranscribeError
    // -1 for a wrong size or digest; a wrong digest deletes the partial file, every other
    // failure keeps it. A cancelled task aborts the transfer, also while a resumed part is
    // being hashed, and throws CancellationError.
    Task<void> download(QUrl from, std::function<void(double)> progress) const;

    // Returns when `digest` equals `expected` exactly; otherwise throws TranscribeError -1
    // "model checksum mismatch - got <digest>, expected <expected>".
    static void checkDigest(const QString& digest, const QString& expected = expectedSHA256());

private:
    QString m_baseDirectory;
    Expected m_expected;
    std::chrono::milliseconds m_inactivityTimeout;
};

} // namespace zelk
