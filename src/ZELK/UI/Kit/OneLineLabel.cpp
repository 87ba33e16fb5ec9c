/*
 * Draws a label's text on one line, cut to the width at hand, while QLabel keeps the whole text.
 * refresh() alone computes the cut text, the elided flag and the tooltip; new text, a resize and a
 * font or style change lead to it. paintEvent() only draws the stored result.
 */
#include "OneLineLabel.h"

#include <QEvent>
#include <QFontMetrics>
#include <QPainter>
#include <QStyle>

namespace zelk {

OneLineLabel::OneLineLabel(QWidget* parent)
    : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
}

void OneLineLabel::setText(const QString& text)
{
    QLabel::setText(text);
    refresh();
}

QString OneLineLabel::shownText() const
{
    return m_shown;
}

QSize OneLineLabel::minimumSizeHint() const
{
    const QMargins margins = contentsMargins();
    const QFontMetrics metrics(font());
    // The width of an ellipsis replaces QLabel's own minimum, which would stop a layout from
    // squeezing the label.
    return QSize(metrics.horizontalAdvance(QChar(0x2026)) + margins.left() + margins.right(),
                 QLabel::minimumSizeHint().height());
}

void OneLineLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // visualAlignment() swaps left and right in a right-to-left layout.
    style()->drawItemText(&painter, contentsRect(), int(QStyle::visualAlignment(layoutDirection(), alignment())),
                          palette(), isEnabled(), m_shown, foregroundRole());
}

void OneLineLabel::resizeEvent(QResizeEvent* event)
{
    QLabel::resizeEvent(event);
    refresh();
}

void OneLineLabel::changeEvent(QEvent* event)
{
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        refresh();
}

void OneLineLabel::refresh()
{
    // Line breaks would start a second line that has no room: they read as spaces.
    QString flat = text();
    flat.replace(u'\n', u' ');
    flat.replace(QChar::LineSeparator, u' ');
    flat.replace(QChar::ParagraphSeparator, u' ');
    const QString shown = QFontMetrics(font()).elidedText(flat, Qt::ElideRight, contentsRect().width());
    // Compared with the flattened text, so replaced line breaks alone do not count as a cut.
    m_elided = shown != flat;
    // The markup makes the tooltip rich text, so the text is escaped to appear literally, and
    // pre-wrap keeps its line breaks while long lines wrap.
    const QString tip = m_elided ? QStringLiteral("<p style='white-space:pre-wrap'>") + text().toHtmlEscaped()
                            + QStringLiteral("</p>")
                            : QString();
    if (tip != toolTip())
        setToolTip(tip);
    if (shown != m_shown) {
        m_shown = shown;
        update();
    }
}

} // namespace zelk
