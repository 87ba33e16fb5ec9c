#pragma once

#include "Runtime/Task.h"

#include <QObject>
#include <QString>

#include <memory>
#include <optional>

namespace zelk {

class NemotronModels;
class Settings;

// The observable state of the Nemotron model download: whether one runs, its progress,
// whether the model is installed and why the last download failed. Starts one download at a
// time through the model holder and warms the model up after a successful download when
// Nemotron is the selected engine. Main actor. Each field has its own change signal, emitted
// only when an assignment changes the value.
class ModelDownload final : public QObject {
    Q_OBJECT

public:
    // isInstalled is read from the holder at creation.
    ModelDownload(std::shared_ptr<NemotronModels> models, Settings& settings);

    // The application's instance, over the shared holder and settings; made on first use.
    static ModelDownload& shared();

    bool isDownloading() const noexcept { return m_isDownloading; }
    // Of the running, or last, download: the last value the store reported.
    double fraction() const noexcept { return m_fraction; }
    // Set at creation and after each successful download only.
    bool isInstalled() const noexcept { return m_isInstalled; }
    // The description of the last failed download; cleared when a download starts. A
    // cancelled download (the application quits) is no failure and leaves it empty.
    const std::optional<QString>& failure() const noexcept { return m_failure; }

    // start() when the model is neither installed (as last found) nor downloading.
    void startIfNeeded();
    // Starts a download unless one runs; returns at once. Progress and the outcome arrive on
    // the main actor.
    void start();

signals:
    void isDownloadingChanged();
    void fractionChanged();
    void isInstalledChanged();
    void failureChanged();

private:
    Task<void> run();
    void setIsDownloading(bool value);
    void setFraction(double value);
    void setIsInstalled(bool value);
    void setFailure(std::optional<QString> value);

    std::shared_ptr<NemotronModels> m_models;
    Settings& m_settings;
    bool m_isDownloading = false;
    double m_fraction = 0;
    bool m_isInstalled = false;
    std::optional<QString> m_failure;
    // Progress reports queued on the main actor check it before touching this object.
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};

} // namespace zelk
