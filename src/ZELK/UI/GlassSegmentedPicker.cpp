/*
 * Paints a row of equally wide titles on a rounded track and reports which one the user clicks.
 * segmentRect() is the one source of geometry for both painting and hit testing, so the area that
 * reacts is the area drawn. A click only emits segmentChosen(); the highlight moves when
 * setSelectedIndex() is called. The pressed, hovered and selected segments are kept as indices
 * into the titles, with -1 for none, and a change to one of them asks for a repaint.
 */
#include "GlassSegmentedPicker.h"

#include "ZELK/UI/DesignSystem.h"
#include "ZELK/UI/Glass.h"
#include "ZELK/UI/Look.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <array>
#include <cmath>

namespace zelk {

namespace {

// The highlight's radius plus the inset between the track's edge and a segment; the two corners
// share a centre only while the radii differ by exactly that inset.
constexpr qreal kOuterRadius = DS::Radius::control + DS::Space::tight;

const std::array<Glass::ShadowLayer, 1> kHighlightShadow{{{0.16, 1.5, 0.5}}};

// The regular glass of a selected segment: nearly opaque over the faint track.
QColor highlightFill(const QPalette& palette, bool hovered, bool pressed)
{
    // On a dark palette the highlight is a thin white veil, on a light one almost solid white.
    // Hovering raises the alpha and pressing drops it below the resting value; pressed is tested
    // first because a pressed segment is usually hovered too.
    if (Look::isDark(palette)) {
        const int alpha = pressed ? 52 : hovered ? 72 : 60;
        return QColor(255, 255, 255, alpha);
    }
    const int alpha = pressed ? 200 : hovered ? 255 : 235;
    return QColor(255, 255, 255, alpha);
}

} // namespace

GlassSegmentedPicker::GlassSegmentedPicker(QWidget* parent)
    : QWidget(parent)
{
    setAttribute(Qt::WA_Hover);
    // Without tracking, move events arrive only while a button is held, and the hover would not
    // follow the pointer.
    setMouseTracking(true);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void GlassSegmentedPicker::setTitles(const QStringList& titles)
{
    if (titles == m_titles)
        return;
    m_titles = titles;
    // A press under way is dropped, since its index may now name another title; the release then
    // emits nothing. The selected index is kept, and one past the new end matches no segment in
    // paintEvent().
    m_pressed = -1;
    updateGeometry();
    update();
}

void GlassSegmentedPicker::setSelectedIndex(int index)
{
    // Checked against the present titles, so setTitles() has to come first: index 2 with no titles
    // yet becomes -1, which means no highlight.
    if (index < 0 || index >= m_titles.size())
        index = -1;
    if (index == m_selected)
        return;
    m_selected = index;
    update();
}

void GlassSegmentedPicker::setAvailable(const QList<bool>& available)
{
    if (available == m_available)
        return;
    m_available = available;
    update();
}

bool GlassSegmentedPicker::isAvailable(int index) const
{
    // Segments beyond the end of the list count as available, so an empty list enables them all;
    // with {true, false}, segment 1 is unavailable and segment 2 is available. The index must not
    // be negative, which is why the mouse handlers test for -1 before they ask.
    return index >= m_available.size() || m_available.at(index);
}

QSizeF GlassSegmentedPicker::segmentSize() const
{
    // Measured in the selected weight, so that choosing a segment never changes the sizes.
    const QFontMetricsF metrics(Look::semibold(Look::callout()));
    qreal widest = 0;
    for (const QString& title : m_titles)
        widest = std::max(widest, metrics.horizontalAdvance(title));
    return {std::ceil(widest) + 2 * DS::Space::base, std::ceil(metrics.height()) + 2 * DS::Space::snug};
}

QSize GlassSegmentedPicker::sizeHint() const
{
    const qsizetype count = m_titles.size();
    const QSizeF segment = segmentSize();
    // One gap between neighbours and one margin at each end: three segments need 2 + 2 = 4 tight
    // spaces. With no titles, max() holds the gap count at 0 instead of -1.
    const qreal width = count * segment.width() + std::max<qsizetype>(0, count - 1) * DS::Space::tight
        + 2 * DS::Space::tight;
    return QSizeF(width, segment.height() + 2 * DS::Space::tight).toSize();
}

QSize GlassSegmentedPicker::minimumSizeHint() const
{
    return sizeHint();
}

QRectF GlassSegmentedPicker::segmentRect(int index) const
{
    const qsizetype count = m_titles.size();
    if (index < 0 || index >= count)
        return {};
    // Undoes the sum in sizeHint() for the width the widget really has, so the segments stretch or
    // shrink together. The range check above also rules out a count of 0 before the division.
    const qreal inner = width() - 2 * DS::Space::tight - (count - 1) * DS::Space::tight;
    const qreal each = inner / count;
    const qreal x = DS::Space::tight + index * (each + DS::Space::tight);
    return {x, DS::Space::tight, each, height() - 2 * DS::Space::tight};
}

int GlassSegmentedPicker::segmentAt(QPointF point) const
{
    for (int i = 0; i < m_titles.size(); ++i) {
        if (segmentRect(i).contains(point))
            return i;
    }
    return -1;
}

void GlassSegmentedPicker::mousePressEvent(QMouseEvent* event)
{
    const int index = segmentAt(event->position());
    if (event->button() != Qt::LeftButton || index < 0 || !isAvailable(index)) {
        // Not ours: an unavailable segment, a gap or the margin lets the click through.
        event->ignore();
        return;
    }
    m_pressed = index;
    event->accept();
    update();
}

void GlassSegmentedPicker::mouseMoveEvent(QMouseEvent* event)
{
    const int index = segmentAt(event->position());
    setHovered(index >= 0 && isAvailable(index) ? index : -1);
    QWidget::mouseMoveEvent(event);
}

void GlassSegmentedPicker::mouseReleaseEvent(QMouseEvent* event)
{
    // Only a press that mousePressEvent() accepted is completed here.
    if (m_pressed < 0 || event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    // Copied and cleared before the signal goes out, so a slot that calls back into the picker
    // finds no press under way.
    const int pressed = m_pressed;
    m_pressed = -1;
    update();
    event->accept();
    // Like a button: released over the segment it was pressed on.
    if (segmentAt(event->position()) == pressed && isAvailable(pressed))
        emit segmentChosen(pressed);
}

void GlassSegmentedPicker::leaveEvent(QEvent* event)
{
    // No move event follows once the pointer is outside, so the last hovered segment would stay
    // lit.
    setHovered(-1);
    QWidget::leaveEvent(event);
}

void GlassSegmentedPicker::setHovered(int index)
{
    if (index == m_hovered)
        return;
    m_hovered = index;
    update();
}

void GlassSegmentedPicker::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::ApplicationFontChange) {
        updateGeometry();
        update();
    }
}

void GlassSegmentedPicker::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPalette& colors = palette();

    // The track: a faint tint of the text colour, its corners concentric with the highlight's.
    painter.setPen(Qt::NoPen);
    painter.setBrush(Look::label(Look::Label::quaternary, colors));
    painter.drawRoundedRect(QRectF(rect()), kOuterRadius, kOuterRadius);

    const QFont regular = Look::callout();
    const QFont selectedFont = Look::semibold(regular);
    for (int i = 0; i < m_titles.size(); ++i) {
        const QRectF segment = segmentRect(i);
        const bool selected = i == m_selected;
        const bool available = isAvailable(i);
        if (selected) {
            // Interactive glass answers the pointer; unavailable glass stays still.
            const bool hovered = available && i == m_hovered;
            const bool pressed = available && i == m_pressed;
            const qreal ratio = devicePixelRatioF();
            const qreal margin = 4;
            // The image starts one margin up and left of the segment, the same margin given to
            // Glass::shadow(), so the shadow lines up with the fill painted over it.
            painter.drawImage(segment.topLeft() - QPointF(margin, margin),
                              Glass::shadow(segment.size(), DS::Radius::control, margin, kHighlightShadow, ratio, true));
            painter.setPen(Qt::NoPen);
            painter.setBrush(highlightFill(colors, hovered, pressed));
            painter.drawRoundedRect(segment, DS::Radius::control, DS::Radius::control);
            Glass::paintSheen(painter, segment, DS::Radius::control, Look::isDark(colors) ? 0.12 : 0.24);
            Glass::paintRim(painter, segment, DS::Radius::control, Look::isDark(colors) ? 0.3 : 0.6,
                            Look::isDark(colors) ? 0.04 : 0.04);
        }
        // Availability is tested first, so a segment that is both selected and unavailable still
        // gets the faint title.
        const Look::Label level = !available ? Look::Label::tertiary
            : selected                       ? Look::Label::primary
                                             : Look::Label::secondary;
        painter.setPen(Look::label(level, colors));
        painter.setFont(selected ? selectedFont : regular);
        const QRectF titleArea = segment.adjusted(DS::Space::base, DS::Space::snug, -DS::Space::base, -DS::Space::snug);
        // Taken after setFont(), because the selected title is measured in its heavier weight.
        const QFontMetricsF metrics(painter.font());
        // The extra 1 absorbs rounding, so a title that just fits is not cut to an ellipsis.
        painter.drawText(titleArea, Qt::AlignCenter | Qt::TextSingleLine,
                         metrics.elidedText(m_titles[i], Qt::ElideRight, titleArea.width() + 1));
    }
}

} // namespace zelk
