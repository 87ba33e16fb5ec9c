#pragma once

#include <QFileDevice>
#include <QString>

namespace zelk {

// The user's own folders and files: readable and writable by the owner only, since they hold
// what the user said.
class PrivateFiles {
public:
    PrivateFiles() = delete;

    // rw------- for every file written into a private folder.
    static constexpr QFileDevice::Permissions kFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

    // Creates `path` with any missing parents; each folder it creates is made rwx------, and
    // `path` itself is made rwx------ when it already stood there, a real folder of ours, with
    // other permissions. A symlink there, or a folder of another owner, is used as it is (and
    // logged). False (with the system's reason in `error`, when given) when `path` is no folder
    // afterwards.
    static bool makeFolder(const QString& path, QString* error = nullptr);

    // Narrows an existing file to kFile; nothing when it is missing or already narrow.
    static void narrow(const QString& path);
};

} // namespace zelk
