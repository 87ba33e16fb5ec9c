#pragma once

#include <QObject>
#include <QString>

#include <optional>

namespace zelk {

// What the interface reads of the model download (the main window's banner, the tray menu's
// model item) and asks of it. Main actor.
class ModelDownloadStatus : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    virtual bool isDownloading() const = 0;
    // The share received so far, 0 to 1.
    virtual double fraction() const = 0;
    // The description of the last failed download; none after a success or at a new start.
    virtual std::optional<QString> failure() const = 0;
    // The model was found installed at launch or downloaded since.
    virtual bool isInstalled() const = 0;
    // Starts a download unless one runs; returns at once.
    virtual void start() = 0;

signals:
    // Any of the four values changed.
    void changed();
};

// The model download seen through ModelDownloadStatus: any class with isDownloading(),
// fraction(), failure() and isInstalled(), their no-argument change signals
// isDownloadingChanged(), fractionChanged(), failureChanged() and isInstalledChanged(), and
// start(). Holds the download by reference; it outlives this.
template <typename Download>
class ModelDownloadStatusOf final : public ModelDownloadStatus {
public:
    explicit ModelDownloadStatusOf(Download& download, QObject* parent = nullptr)
        : ModelDownloadStatus(parent)
        , m_download(download)
    {
        connect(&download, &Download::isDownloadingChanged, this, &ModelDownloadStatus::changed);
        connect(&download, &Download::fractionChanged, this, &ModelDownloadStatus::changed);
        connect(&download, &Download::failureChanged, this, &ModelDownloadStatus::changed);
        connect(&download, &Download::isInstalledChanged, this, &ModelDownloadStatus::changed);
    }

    bool isDownloading() const override { return m_download.isDownloading(); }
    double fraction() const override { return m_download.fraction(); }
    std::optional<QString> failure() const override { return m_download.failure(); }
    bool isInstalled() const override { return m_download.isInstalled(); }
    void start() override { m_download.start(); }

private:
    Download& m_download;
};

} // namespace zelk
