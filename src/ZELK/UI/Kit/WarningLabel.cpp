/*
 * Lays out a painted symbol and a wrapping label side by side; the label itself holds the text, so
 * setText() and text() go straight to it and no copy can drift from what is shown.
 */
#include "WarningLabel.h"

#include "ZELK/UI/Kit/DesignSystem.h"
#include "ZELK/UI/Kit/Icons.h"
#include "ZELK/UI/Kit/Look.h"
#include "ZELK/UI/Kit/ViewSync.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

#include <cmath>

namespace zelk {

// The symbol, painted at whatever resolution it is drawn: as tall as one line of the caption
// text, so that it sits beside the first line.
class WarningLabel::Symbol final : public QWidget {
public:
    explicit Symbol(QWidget* parent)
        : QWidget(parent)
    {
        // Rounded up to whole pixels so that the symbol is never shorter than the line: a height
        // of 15.2 gives a 16 by 16 square. Measured once, at construction.
        const int line = int(std::ceil(QFontMetricsF(Look::caption()).height()));
        setFixedSize(line, line);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The half-pixel inset keeps antialiased edges from being cut at the widget's border. The
        // colour is taken from the palette at each paint, so a palette change needs no extra
        // handling.
        Icons::paint(painter, QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), u"exclamationmark.triangle.fill",
                     Look::orange(palette()));
    }
};

WarningLabel::WarningLabel(QWidget* parent)
    : QWidget(parent)
    , m_symbol(new Symbol(this))
    , m_text(plainTextLabel(this))
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(int(DS::Space::tight));
    m_text->setFont(Look::caption());
    m_text->setWordWrap(true);
    m_text->setAlignment(Qt::AlignLeading | Qt::AlignTop);
    // Without the top alignment the symbol would be centred against a text of several lines.
    layout->addWidget(m_symbol, 0, Qt::AlignTop);
    layout->addWidget(m_text, 1);
}

void WarningLabel::setText(const QString& text)
{
    m_text->setText(text);
}

QString WarningLabel::text() const
{
    return m_text->text();
}

} // namespace zelk
