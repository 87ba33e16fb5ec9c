#pragma once

#include "Runtime/Task.h"

namespace zelk {

// The installation of a speech model that a transcriber needs and the machine lacks.
class AssetInstallationRequest {
public:
    virtual ~AssetInstallationRequest() = default;

    // Downloads and installs the model. Throws SpeechFrameworkError with the reason when it
    // cannot. Any executor; resumes the caller on its own.
    virtual Task<void> downloadAndInstall() = 0;
};

} // namespace zelk
