#pragma once

#include "ZELKStrings/Strings.h"

#include <QString>

#include <optional>

namespace zelk {

// Whether Nemotron can serve in this build, and if not, why. Not stored anywhere.
enum class NemotronAvailability {
    available,
    // The model is not installed and the build names no place to download it from.
    noDownloadSource,
    // The transcription library is the stand-in, which cannot run the published model.
    libraryCannotRunModel,
};

// Why Nemotron cannot serve, in the words of `strings`; none when it can.
inline std::optional<QString> unavailableReason(NemotronAvailability availability, const Strings& strings)
{
    switch (availability) {
    case NemotronAvailability::available:
        break;
    case NemotronAvailability::noDownloadSource:
        return strings.settings.nemotronNoDownloadSource;
    case NemotronAvailability::libraryCannotRunModel:
        return strings.settings.nemotronStandInLibrary;
    }
    return std::nullopt;
}

// The same, short enough for a menu item.
inline std::optional<QString> shortUnavailableReason(NemotronAvailability availability, const Strings& strings)
{
    switch (availability) {
    case NemotronAvailability::available:
        break;
    case NemotronAvailability::noDownloadSource:
        return strings.menu.nemotronNoDownloadSource;
    case NemotronAvailability::libraryCannotRunModel:
        return strings.menu.nemotronStandInLibrary;
    }
    return std::nullopt;
}

} // namespace zelk
