/*
 * Draws a short text on a rounded, filled background and fixes the widget's size to that text plus
 * its padding.
 */
#include "Chip.h"

#include "ZELK/UI/Kit/DesignSystem.h"

#include <QEvent>
#include <QPainter>

#include <cmath>

namespace zelk {

namespace {

constexpr qreal kVerticalInset = 2;

} // namespace

Chip::Chip(QWidget* parent)
    : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void Chip::setText(const QString& text)
{
    if (text == m_text)
        return;
    m_text = text;
    // The size hint depends on the text, so the layout must be told as well; setColors() needs
    // only a repaint.
    updateGeometry();
    update();
}

void Chip::setColors(const QColor& text, const QColor& fill)
{
    m_textColor = text;
    m_fill = fill;
    update();
}

QSize Chip::sizeHint() const
{
    const QFontMetricsF metrics(font());
    // Rounded up after the padding is added, so no fraction is clipped: a font height of 14.3
    // gives 14.3 + 4 = 18.3, hence 19.
    return QSize(int(std::ceil(metrics.horizontalAdvance(m_text) + 2 * DS::Space::snug)),
                 int(std::ceil(metrics.height() + 2 * kVerticalInset)));
}

void Chip::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(m_fill);
    painter.drawRoundedRect(QRectF(rect()), DS::Radius::chip, DS::Radius::chip);
    painter.setPen(m_textColor);
    painter.setFont(font());
    // The side insets match the padding in sizeHint(), which leaves exactly the text's width.
    painter.drawText(QRectF(rect()).adjusted(DS::Space::snug, 0, -DS::Space::snug, 0),
                     Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, m_text);
}

void Chip::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::FontChange)
        updateGeometry();
    QWidget::changeEvent(event);
}

} // namespace zelk
