/*
 * Makes the package manager's updater the one that callers get.
 */
#include "Updater.h"

#include "PackageManagerUpdater.h"

namespace zelk {

std::unique_ptr<Updater> Updater::make(UpdaterDelegate& delegate)
{
    return std::make_unique<PackageManagerUpdater>(delegate);
}

} // namespace zelk
