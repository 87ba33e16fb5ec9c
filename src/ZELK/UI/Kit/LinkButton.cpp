/*
 * Paints a button as bare text whose underline and colour follow its hover, focus, pressed and
 * enabled states, read afresh at each paint.
 */
#include "LinkButton.h"

#include "ZELK/UI/Kit/Look.h"

#include <QEvent>
#include <QPainter>

#include <cmath>

namespace zelk {

LinkButton::LinkButton(QWidget* parent)
    : QAbstractButton(parent)
{
    setCursor(Qt::PointingHandCursor);
    // Asks Qt for the hover events that event() turns into repaints.
    setAttribute(Qt::WA_Hover);
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize LinkButton::sizeHint() const
{
    const QFontMetricsF metrics(font());
    // Rounded up with 2 pixels to spare, so an advance of 40.3 gives a width of 43 and the text is
    // not cut.
    return QSize(int(std::ceil(metrics.horizontalAdvance(text()))) + 2, int(std::ceil(metrics.height())));
}

void LinkButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    QFont font = this->font();
    font.setUnderline(underMouse() || hasFocus());
    painter.setFont(font);
    QColor color = Look::accentText(palette());
    if (isDown())
        color = Look::isDark(palette()) ? color.lighter(130) : color.darker(130);
    // Comes after the pressed shade so that the disabled colour wins.
    if (!isEnabled())
        color = Look::label(Look::Label::tertiary, palette());
    painter.setPen(color);
    painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text());
}

bool LinkButton::event(QEvent* event)
{
    if (event->type() == QEvent::HoverEnter || event->type() == QEvent::HoverLeave)
        update();
    return QAbstractButton::event(event);
}

} // namespace zelk
