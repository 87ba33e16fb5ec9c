/*
 * Plays a model download for interface code: the getters return plain fields, and both setters
 * store their values before they emit changed(), so a listener that reads back sees the new state.
 * A start request only raises a counter; progress moves when the test calls a setter.
 */
#pragma once

#include "ZELK/UI/Library/ModelDownloadStatus.h"

namespace zelk::test {

// The model download as the interface reads it, driven by the test; counts the starts asked for.
class FakeModelDownloadStatus final : public ModelDownloadStatus {
public:
    bool isDownloading() const override { return m_downloading; }
    double fraction() const override { return m_fraction; }
    std::optional<QString> failure() const override { return m_failure; }
    bool isInstalled() const override { return m_installed; }
    void start() override { ++starts; }

    int starts = 0;

    // Leaves the installed flag alone; a finished download also needs setInstalled(true).
    void set(bool downloading, double fraction, std::optional<QString> failure)
    {
        m_downloading = downloading;
        m_fraction = fraction;
        m_failure = std::move(failure);
        emit changed();
    }

    void setInstalled(bool installed)
    {
        m_installed = installed;
        emit changed();
    }

private:
    bool m_downloading = false;
    double m_fraction = 0;
    std::optional<QString> m_failure;
    bool m_installed = false;
};

} // namespace zelk::test
