/*
 * Paints a rounded panel in the palette's Base colour with a one-pixel outline, as the background
 * for the child widgets it holds.
 */
#include "FormCard.h"

#include "ZELK/UI/Kit/DesignSystem.h"
#include "ZELK/UI/Kit/Look.h"

#include <QPainter>

namespace zelk {

FormCard::FormCard(QWidget* parent)
    : QWidget(parent)
{
}

void FormCard::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Look::label(Look::Label::quaternary, palette()), 1));
    painter.setBrush(palette().color(QPalette::Base));
    // The half-pixel inset keeps the whole outline inside the widget.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), DS::Radius::control, DS::Radius::control);
}

} // namespace zelk
