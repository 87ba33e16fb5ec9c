#pragma once

#include <functional>

namespace zelk {

// The Nemotron model download as the menu reads it. Until the model store's download is
// wired in, `available` is false and the menu shows no model item.
struct ModelDownloadStatus {
    bool available = false;
    bool isDownloading = false;
    double fraction = 0;
    bool isInstalled = false;
};

// Reads the download now, starts it, and tells the menu of changes.
struct ModelDownloadSource {
    std::function<ModelDownloadStatus()> read;
    std::function<void()> start;
};

} // namespace zelk
