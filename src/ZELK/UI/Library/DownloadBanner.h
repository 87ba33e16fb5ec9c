#pragma once

#include <QWidget>

class QLabel;

namespace zelk {

class LinearProgress;
class ModelDownloadStatus;
class Settings;
class SymbolView;

// The bar above the main window's section that reports the model download: while it runs,
// errors.modelDownloading for the received share in whole percent (cut toward zero) over a
// progress bar, whatever failure is still recorded; otherwise the last failure with a warning
// sign; otherwise nothing, and the banner is hidden so that it takes no room. Follows the
// download and the interface language; main thread.
class DownloadBanner final : public QWidget {
    Q_OBJECT

public:
    enum class Form { none, progress, failure };

    DownloadBanner(ModelDownloadStatus& download, Settings& settings, QWidget* parent = nullptr);

    Form form() const noexcept { return m_form; }
    QString text() const;
    const LinearProgress& progress() const { return *m_progress; }

    // The share as a whole percentage, cut toward zero: 0.999 gives 99.
    static int percent(double fraction);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void sync();

    ModelDownloadStatus& m_download;
    Settings& m_settings;
    Form m_form = Form::none;
    QWidget* m_progressForm;
    QLabel* m_progressText;
    LinearProgress* m_progress;
    QWidget* m_failureForm;
    SymbolView* m_failureSymbol;
    QLabel* m_failureText;
};

} // namespace zelk
