/*
 * Paints a share as a rounded fill over a rounded track, centred vertically at a fixed thickness,
 * and repaints only when the clamped share changes.
 */
#include "LinearProgress.h"

#include "ZELK/UI/Kit/Look.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace zelk {

namespace {

constexpr int kHeight = 6;

} // namespace

LinearProgress::LinearProgress(QWidget* parent)
    : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void LinearProgress::setValue(double value)
{
    // NaN is caught first because std::clamp would pass it through.
    value = std::isnan(value) ? 0 : std::clamp(value, 0.0, 1.0);
    if (value == m_value)
        return;
    m_value = value;
    update();
}

QSize LinearProgress::sizeHint() const
{
    return QSize(120, kHeight);
}

void LinearProgress::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const QRectF track(0, (height() - kHeight) / 2.0, width(), kHeight);
    const qreal radius = kHeight / 2.0;
    painter.setBrush(Look::label(Look::Label::quaternary, palette()));
    painter.drawRoundedRect(track, radius, radius);
    if (m_value <= 0)
        return;
    QRectF fill = track;
    // Never narrower than the track is high, so the ends stay round: 0.01 of 120 is 1.2, drawn 6
    // wide.
    fill.setWidth(std::max(track.height(), track.width() * m_value));
    painter.setBrush(Look::accent(palette()));
    painter.drawRoundedRect(fill, radius, radius);
}

} // namespace zelk
