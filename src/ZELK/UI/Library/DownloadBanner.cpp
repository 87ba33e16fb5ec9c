/*
 * Reports a model download through two child forms, one for progress and one for failure, of which
 * at most one is visible. sync() reads the download's state, stores the choice in m_form and sets
 * texts and visibility to match; text() later answers from the same m_form. Any change of the
 * download or the language runs sync() in full.
 */
#include "DownloadBanner.h"

#include "ZELK/Settings/Settings.h"
#include "ZELK/UI/Kit/DesignSystem.h"
#include "ZELK/UI/Kit/LinearProgress.h"
#include "ZELK/UI/Kit/Look.h"
#include "ZELK/UI/Library/ModelDownloadStatus.h"
#include "ZELK/UI/Kit/SymbolView.h"
#include "ZELK/UI/Kit/ViewSync.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace zelk {

DownloadBanner::DownloadBanner(ModelDownloadStatus& download, Settings& settings, QWidget* parent)
    : QWidget(parent)
    , m_download(download)
    , m_settings(settings)
{
    // Each form is a widget of its own, so one setVisible() call covers all its parts.
    m_progressForm = new QWidget(this);
    m_progressText = plainTextLabel(m_progressForm);
    m_progressText->setFont(Look::callout());
    m_progressText->setWordWrap(true);
    m_progress = new LinearProgress(m_progressForm);
    auto* progressColumn = new QVBoxLayout(m_progressForm);
    progressColumn->setContentsMargins(0, 0, 0, 0);
    progressColumn->setSpacing(int(DS::Space::snug));
    progressColumn->addWidget(m_progressText);
    progressColumn->addWidget(m_progress);

    m_failureForm = new QWidget(this);
    const qreal symbolSize = QFontMetricsF(Look::callout()).height();
    m_failureSymbol = new SymbolView(QStringLiteral("exclamationmark.triangle.fill"), symbolSize,
                                     Look::orange(palette()), m_failureForm);
    m_failureText = plainTextLabel(m_failureForm);
    m_failureText->setFont(Look::callout());
    m_failureText->setWordWrap(true);
    // Lets the user select the message with the mouse to copy it.
    m_failureText->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto* failureRow = new QHBoxLayout(m_failureForm);
    failureRow->setContentsMargins(0, 0, 0, 0);
    failureRow->setSpacing(int(DS::Space::snug));
    failureRow->addWidget(m_failureSymbol, 0, Qt::AlignTop);
    failureRow->addWidget(m_failureText, 1);

    auto* column = new QVBoxLayout(this);
    const int inset = int(DS::Space::base);
    column->setContentsMargins(inset, inset, inset, inset);
    column->setSpacing(0);
    column->addWidget(m_progressForm);
    column->addWidget(m_failureForm);

    syncOn(this, &m_download, [this] { sync(); }, &ModelDownloadStatus::changed);
    syncOn(this, &m_settings, [this] { sync(); }, &Settings::languageChanged);
    sync();
}

// The finite check has to come first: std::clamp() lets NaN through, and converting NaN to int is
// undefined. Infinity gives 0 as well, not 100, while a finite 1.7 is clamped to 100.
int DownloadBanner::percent(double fraction)
{
    if (!std::isfinite(fraction))
        return 0;
    return int(std::trunc(std::clamp(fraction, 0.0, 1.0) * 100));
}

// Goes by m_form and not by the labels, because a hidden label keeps its last text.
QString DownloadBanner::text() const
{
    switch (m_form) {
    case Form::progress:
        return m_progressText->text();
    case Form::failure:
        return m_failureText->text();
    case Form::none:
        break;
    }
    return {};
}

void DownloadBanner::sync()
{
    const std::optional<QString> failure = m_download.failure();
    if (m_download.isDownloading()) {
        m_form = Form::progress;
        m_progressText->setText(m_settings.strings().errors.modelDownloading(percent(m_download.fraction())));
        // The bar gets the unrounded share: at 0.425 the text says 42 while the bar stands at
        // 0.425.
        m_progress->setValue(m_download.fraction());
    } else if (failure) {
        m_form = Form::failure;
        m_failureText->setText(*failure);
    } else {
        m_form = Form::none;
    }
    // A hidden form drops out of the column, so the banner is only as tall as the form it shows.
    m_progressForm->setVisible(m_form == Form::progress);
    m_failureForm->setVisible(m_form == Form::failure);
    setVisible(m_form != Form::none);
}

void DownloadBanner::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), Look::barMaterial(palette()));
    // A one-pixel line along the bottom edge, painted after the background so that it stays on
    // top; at height 40 it covers y = 39.
    painter.fillRect(QRect(0, height() - 1, width(), 1), Look::label(Look::Label::quaternary, palette()));
}

} // namespace zelk
