/*
 * Paints a two-state button by hand from the state its base class keeps. Clicks, keys and checking
 * are left to QAbstractButton; paintEvent() reads isChecked(), isDown(), isEnabled() and
 * hasFocus() afresh each time, so no drawing state is stored here. The size is fixed, and the
 * track is centred in whatever rectangle the widget gets.
 */
#include "ToggleSwitch.h"

#include "ZELK/UI/Kit/Look.h"

#include <QPainter>

namespace zelk {

namespace {

constexpr qreal kTrackWidth = 34;
constexpr qreal kTrackHeight = 20;
constexpr qreal kKnobInset = 2;
// Room around the track for the focus ring.
constexpr qreal kMargin = 2;

} // namespace

ToggleSwitch::ToggleSwitch(QWidget* parent)
    : QAbstractButton(parent)
{
    setCheckable(true);
    // Tab reaches the switch but a click does not focus it, so pointer use brings up no focus
    // ring.
    setFocusPolicy(Qt::TabFocus);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize ToggleSwitch::sizeHint() const
{
    // 34 + 2 * 2 by 20 + 2 * 2 gives 38 by 24.
    return QSizeF(kTrackWidth + 2 * kMargin, kTrackHeight + 2 * kMargin).toSize();
}

QSize ToggleSwitch::minimumSizeHint() const
{
    return sizeHint();
}

bool ToggleSwitch::hitButton(const QPoint& position) const
{
    return rect().contains(position);
}

void ToggleSwitch::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPalette& colors = palette();
    if (!isEnabled())
        painter.setOpacity(0.5);

    const QRectF track(QPointF((width() - kTrackWidth) / 2, (height() - kTrackHeight) / 2),
                       QSizeF(kTrackWidth, kTrackHeight));
    const qreal radius = kTrackHeight / 2;
    QColor fill = isChecked() ? Look::accent(colors) : Look::label(Look::Label::quaternary, colors);
    // Replaces the alpha that came with the label colour; the accent fill keeps its own.
    if (!isChecked())
        fill.setAlphaF(Look::isDark(colors) ? 0.22f : 0.16f);
    if (isDown())
        fill = fill.darker(112);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(track, radius, radius);

    if (hasFocus()) {
        QColor ring = Look::accent(colors);
        ring.setAlphaF(0.5f);
        painter.setPen(QPen(ring, 2));
        painter.setBrush(Qt::NoBrush);
        // The 2-wide pen is centred on an outline 1 outside the track, so the ring covers 0 to 2
        // outside it, exactly kMargin. A wider pen needs a larger margin or it is clipped.
        painter.drawRoundedRect(track.adjusted(-1, -1, 1, 1), radius + 1, radius + 1);
    }

    const qreal knob = kTrackHeight - 2 * kKnobInset;
    // The knob is 20 - 2 * 2 = 16 wide, so its left edge lies 2 from the track's left when off and
    // 34 - 2 - 16 = 16 when on.
    const qreal x = isChecked() ? track.right() - kKnobInset - knob : track.left() + kKnobInset;
    const QRectF knobRect(x, track.top() + kKnobInset, knob, knob);
    // A soft shadow under the knob lifts it off the track.
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0, 0, 0, 40));
    // Down 0.6 and grown by 0.4, the shadow shows 1.0 below the knob and 0.4 at each side; at the
    // top it stays 0.2 inside, hidden by the knob painted next.
    painter.drawEllipse(knobRect.translated(0, 0.6).adjusted(-0.4, -0.4, 0.4, 0.4));
    painter.setBrush(QColor(255, 255, 255));
    painter.drawEllipse(knobRect);
}

} // namespace zelk
