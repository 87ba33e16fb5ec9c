/*
 * Stacks a title label above a card and puts each row given to addRow() at the end of the card's
 * vertical layout. That layout leaves twice the row padding between rows, and the card's paint
 * event reads the resulting geometry to draw a line in the middle of each gap, so there are no
 * separator widgets to keep in step. makeLabelledRow() prepares a row that a caller can then hand
 * to addRow().
 */
#include "FormSection.h"

#include "ZELK/UI/Kit/DesignSystem.h"
#include "ZELK/UI/Kit/Look.h"
#include "ZELK/UI/Kit/ViewSync.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include <cmath>

namespace zelk {

namespace {

// Half the room between two rows: the hairline lies in the middle of it.
constexpr qreal kRowPadding = DS::Space::snug;

QColor cardFill(const QPalette& palette)
{
    // Both fills are translucent white, so what lies behind the card shows through: strongly in
    // dark mode (13 of 255), about a quarter in light mode (190 of 255).
    return Look::isDark(palette) ? QColor(255, 255, 255, 13) : QColor(255, 255, 255, 190);
}

QColor cardEdge(const QPalette& palette)
{
    return Look::isDark(palette) ? QColor(255, 255, 255, 20) : QColor(0, 0, 0, 22);
}

QColor hairline(const QPalette& palette)
{
    return Look::isDark(palette) ? QColor(255, 255, 255, 22) : QColor(0, 0, 0, 20);
}

} // namespace

// The rounded card: paints its fill, its edge and a hairline between each pair of visible
// rows, halfway between them.
class FormSection::Card final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QPalette& colors = palette();
        const QRectF card = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        painter.setPen(QPen(cardEdge(colors), 1));
        painter.setBrush(cardFill(colors));
        painter.drawRoundedRect(card, DS::Radius::control, DS::Radius::control);

        const QWidget* previous = nullptr;
        painter.setPen(QPen(hairline(colors), 1));
        for (QObject* child : children()) {
            // The card's layout is among its children too; the cast yields null for it and it is
            // skipped.
            auto* row = qobject_cast<QWidget*>(child);
            if (!row || row->isHidden())
                continue;
            if (previous) {
                // QRect::bottom() is the last row of pixels inside, hence the + 1. With bottom 39
                // and the next top 56, (40 + 56) / 2 = 48, and the added half gives 48.5, a pixel
                // centre, where a one-pixel line stays sharp.
                const qreal y = std::round((previous->geometry().bottom() + 1 + row->geometry().top()) / 2.0) + 0.5;
                painter.drawLine(QPointF(DS::Space::base, y), QPointF(width() - DS::Space::base, y));
            }
            previous = row;
        }
    }
};

FormSection::FormSection(QWidget* parent)
    : QWidget(parent)
    , m_title(plainTextLabel(this))
    , m_card(new Card(this))
    , m_rows(new QVBoxLayout(m_card))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(int(DS::Space::tight));
    m_title->setFont(Look::semibold(Look::body()));
    m_title->setContentsMargins(int(DS::Space::tight), 0, 0, 0);
    layout->addWidget(m_title);
    layout->addWidget(m_card);
    m_rows->setContentsMargins(int(DS::Space::base), int(kRowPadding), int(DS::Space::base), int(kRowPadding));
    m_rows->setSpacing(int(2 * kRowPadding));
}

void FormSection::setTitle(const QString& title)
{
    m_title->setText(title);
}

QString FormSection::title() const
{
    return m_title->text();
}

void FormSection::addRow(QWidget* row)
{
    row->setParent(m_card);
    m_rows->addWidget(row);
}

QWidget* makeLabelledRow(QWidget* control, QLabel* text)
{
    // The row has no parent yet; it belongs to the caller until addRow() hands it to a card.
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(int(DS::Space::base));
    text->setWordWrap(true);
    // The label names the control for assistive technology, in whatever language it shows.
    text->setBuddy(control);
    layout->addWidget(text, 1);
    layout->addWidget(control, 0, Qt::AlignVCenter);
    return row;
}

} // namespace zelk
