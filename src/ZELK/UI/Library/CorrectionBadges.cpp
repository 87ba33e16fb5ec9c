/*
 * Paints a label and a row of chips directly instead of building child widgets. The corrections
 * are fixed at construction; only the label changes, through sync(), when the language does.
 * sizeHint() and paintEvent() each work out the same fonts and spacing, so a change to one must be
 * made in the other. The settings are held by reference and must outlive the widget.
 */
#include "CorrectionBadges.h"

#include "ZELK/Settings/Settings.h"
#include "ZELK/UI/Kit/DesignSystem.h"
#include "ZELK/UI/Kit/Look.h"
#include "ZELK/UI/Kit/ViewSync.h"

#include <QPainter>

#include <cmath>

namespace zelk {

namespace {

constexpr qreal kChipVerticalInset = 2;

} // namespace

CorrectionBadges::CorrectionBadges(QList<AppliedCorrection> corrections, Settings& settings, QWidget* parent)
    : QWidget(parent)
    , m_corrections(std::move(corrections))
    , m_settings(settings)
{
    // The width hint is ignored, so a long list of corrections cannot widen the row; the layout
    // decides the width and painting cuts what does not fit.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    syncOn(this, &m_settings, [this] { sync(); }, &Settings::languageChanged);
    sync();
}

void CorrectionBadges::sync()
{
    m_label = m_settings.strings().transcriptions.corrected;
    // A new label changes the size hint as well as the picture, so the layout is told before the
    // repaint is asked for.
    updateGeometry();
    update();
}

QStringList CorrectionBadges::chipTexts() const
{
    QStringList texts;
    for (const AppliedCorrection& correction : m_corrections)
        texts << correction.from + QStringLiteral(" → ") + correction.to;
    return texts;
}

QSize CorrectionBadges::sizeHint() const
{
    const QFontMetricsF chip(Look::caption2());
    const QFontMetricsF label(Look::semibold(Look::caption2()));
    qreal width = label.horizontalAdvance(m_label);
    // Each chip takes one snug gap before it and one snug of padding on either side of its text,
    // three in all besides the text.
    for (const QString& text : chipTexts())
        width += DS::Space::snug + chip.horizontalAdvance(text) + 2 * DS::Space::snug;
    // The inset counts above and below, so a chip is 4 taller than its font; the row takes the
    // taller of label and chip.
    const qreal height = std::max(label.height(), chip.height() + 2 * kChipVerticalInset);
    return QSize(int(std::ceil(width)), int(std::ceil(height)));
}

QSize CorrectionBadges::minimumSizeHint() const
{
    // Zero width lets the row shrink freely, while the height is still kept whole.
    return QSize(0, sizeHint().height());
}

void CorrectionBadges::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setClipRect(rect());
    const QPalette& colors = palette();
    const qreal height = this->height();

    const QFont labelFont = Look::semibold(Look::caption2());
    painter.setFont(labelFont);
    painter.setPen(Look::label(Look::Label::secondary, colors));
    qreal x = 0;
    const qreal labelWidth = QFontMetricsF(labelFont).horizontalAdvance(m_label);
    // The box gets 1 spare so that rounding does not clip the last glyph; x below advances by the
    // measured width alone, so the gap to the first chip matches sizeHint().
    painter.drawText(QRectF(x, 0, labelWidth + 1, height), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                     m_label);
    x += labelWidth;

    const QFont chipFont = Look::caption2();
    const QFontMetricsF chipMetrics(chipFont);
    const qreal chipHeight = chipMetrics.height() + 2 * kChipVerticalInset;
    painter.setFont(chipFont);
    for (const QString& text : chipTexts()) {
        x += DS::Space::snug;
        // Chips starting at or past the edge are skipped. One that starts before it is drawn in
        // full and cut by the clip: in a width of 200, a chip from 180 to 240 shows its first 20.
        if (x >= width())
            break;
        const qreal chipWidth = chipMetrics.horizontalAdvance(text) + 2 * DS::Space::snug;
        const QRectF chip(x, (height - chipHeight) / 2, chipWidth, chipHeight);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Look::label(Look::Label::quaternary, colors));
        painter.drawRoundedRect(chip, DS::Radius::chip, DS::Radius::chip);
        painter.setPen(colors.color(QPalette::WindowText));
        painter.drawText(chip.adjusted(DS::Space::snug, 0, -DS::Space::snug, 0),
                         Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text);
        x += chipWidth;
    }
}

} // namespace zelk
