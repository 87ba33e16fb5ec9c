/*
 * Fills the widget with the translucent bar colour, then lays a one pixel hairline over its top or
 * bottom row, so the order of the fills matters.
 */
#include "MaterialBar.h"

#include "ZELK/UI/Kit/Look.h"

#include <QPainter>

namespace zelk {

MaterialBar::MaterialBar(Edge hairline, QWidget* parent)
    : QWidget(parent)
    , m_hairline(hairline)
{
}

void MaterialBar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), Look::barMaterial(palette()));
    const int y = m_hairline == Edge::top ? 0 : height() - 1;
    painter.fillRect(QRect(0, y, width(), 1), Look::label(Look::Label::quaternary, palette()));
}

} // namespace zelk
