#pragma once

#include <QObject>
#include <QString>

#include <optional>

namespace zelk {

// What the main window's banner reads of the model download. Main actor.
class ModelDownloadStatus : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    virtual bool isDownloading() const = 0;
    // The share received so far, 0 to 1.
    virtual double fraction() const = 0;
    // The description of the last failed download; none after a success or at a new start.
    virtual std::optional<QString> failure() const = 0;

signals:
    // Any of the three values changed.
    void changed();
};

// The model download seen through ModelDownloadStatus: any class with isDownloading(),
// fraction() and failure() and their no-argument change signals isDownloadingChanged(),
// fractionChanged() and failureChanged(). Holds the download by reference; it outlives this.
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
    }

    bool isDownloading() const override { return m_download.isDownloading(); }
    double fraction() const override { return m_download.fraction(); }
    std::optional<QString> failure() const override { return m_download.failure(); }

private:
    Download& m_download;
};

} // namespace zelk
