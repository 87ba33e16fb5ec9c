/*
 * Holds a symbol's name, size and colour and hands them to Icons::paint() at each paint, so a new
 * name or colour needs only a repaint.
 */
#include "SymbolView.h"

#include "ZELK/UI/Kit/Icons.h"

#include <QPainter>

#include <cmath>

namespace zelk {

SymbolView::SymbolView(const QString& symbol, qreal size, const QColor& color, QWidget* parent)
    : QWidget(parent)
    , m_symbol(symbol)
    , m_size(size)
    , m_color(color)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void SymbolView::setSymbol(const QString& symbol)
{
    if (symbol == m_symbol)
        return;
    m_symbol = symbol;
    update();
}

void SymbolView::setColor(const QColor& color)
{
    m_color = color;
    update();
}

QSize SymbolView::sizeHint() const
{
    // Rounded up so that a fractional size fits: 12.5 asks for 13.
    const int side = int(std::ceil(m_size));
    return QSize(side, side);
}

void SymbolView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Centred at m_size, so a larger widget adds empty space around the symbol and does not scale
    // it.
    const QRectF box((width() - m_size) / 2, (height() - m_size) / 2, m_size, m_size);
    Icons::paint(painter, box, m_symbol, m_color);
}

} // namespace zelk
