/*
 * Builds the path afresh on every call; exists() asks isSymLink() too because QFileInfo::exists()
 * follows links.
 */
#include "DataFolder.h"

#include <QFileInfo>
#include <QStandardPaths>

namespace zelk {

QString DataFolder::path()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/ZELK");
}

bool DataFolder::exists()
{
    const QFileInfo info(path());
    return info.exists() || info.isSymLink();
}

} // namespace zelk
