/*
 * Draws a row of text segments and turns clicks, keys and accessibility presses into the
 * segmentChosen() signal. None of these change the selection: the owner answers the signal by
 * calling setSelectedIndex(), which repaints and tells assistive technology. Painting, hit testing
 * and the accessible rectangles all take their geometry from segmentRect(), so they agree at any
 * width. Titles should be set before availability and selection, since both of those are checked
 * against the current titles.
 */
#include "GlassSegmentedPicker.h"

#include "ZELK/UI/Kit/AccessibleItems.h"
#include "ZELK/UI/Kit/DesignSystem.h"
#include "ZELK/UI/Kit/Glass.h"
#include "ZELK/UI/Kit/Look.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

namespace zelk {

namespace {

// A segment lies DS::Space::tight inside the track, so the track's radius is larger by that much:
// 8 + 4 = 12.
constexpr qreal kOuterRadius = DS::Radius::control + DS::Space::tight;
constexpr qreal kFocusRingWidth = 2;

const std::array<Glass::ShadowLayer, 1> kHighlightShadow{{{0.16, 1.5, 0.5}}};

// The regular glass of a selected segment: nearly opaque over the faint track.
QColor highlightFill(const QPalette& palette, bool hovered, bool pressed)
{
    if (Look::isDark(palette)) {
        const int alpha = pressed ? 52 : hovered ? 72 : 60;
        return QColor(255, 255, 255, alpha);
    }
    const int alpha = pressed ? 200 : hovered ? 255 : 235;
    return QColor(255, 255, 255, alpha);
}

// A radio group for assistive technology: its segments are radio buttons.
class PickerAccessible final : public AccessibleItems {
public:
    explicit PickerAccessible(GlassSegmentedPicker* picker)
        : AccessibleItems(picker, QAccessible::Grouping, QAccessible::RadioButton)
    {
    }

    int itemCount() const override { return int(picker().titles().size()); }
    QString itemName(int index) const override { return picker().titles().value(index); }
    QRect itemRect(int index) const override { return picker().segmentRect(index).toAlignedRect(); }

    QAccessible::State itemState(int index) const override
    {
        QAccessible::State state;
        state.checkable = true;
        state.checked = index == picker().selectedIndex();
        state.disabled = !picker().isAvailable(index);
        state.focusable = !state.disabled;
        return state;
    }

    int focusedItem() const override { return picker().selectedIndex(); }
    // Takes the same way as a key press, so an unavailable segment stays unchosen here too.
    void pressItem(int index) override { picker().chooseSegment(index); }

private:
    GlassSegmentedPicker& picker() const { return *static_cast<GlassSegmentedPicker*>(widget()); }
};

QAccessibleInterface* accessibleFactory(const QString&, QObject* object)
{
    if (auto* picker = qobject_cast<GlassSegmentedPicker*>(object))
        return new PickerAccessible(picker);
    return nullptr;
}

} // namespace

GlassSegmentedPicker::GlassSegmentedPicker(QWidget* parent)
    : QWidget(parent)
{
    // A function-local static is initialised once, so the factory is installed with the first
    // picker and not again for later ones.
    static const bool factoryInstalled = (QAccessible::installFactory(accessibleFactory), true);
    Q_UNUSED(factoryInstalled);
    setAttribute(Qt::WA_Hover);
    // Without tracking, move events would arrive only while a button is held, and hovering would
    // go unnoticed.
    setMouseTracking(true);
    // Tab reaches it; a click chooses without taking the focus from where the user works.
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void GlassSegmentedPicker::setTitles(const QStringList& titles)
{
    if (titles == m_titles)
        return;
    m_titles = titles;
    // A press under way belongs to a segment of the old list; its release must not choose whatever
    // now has that index.
    m_pressed = -1;
    updateGeometry();
    update();
    announceItemNames(this, int(m_titles.size()));
}

void GlassSegmentedPicker::setSelectedIndex(int index)
{
    // Checked against the present titles: with two titles, index 2 becomes -1 and nothing is
    // highlighted.
    if (index < 0 || index >= m_titles.size())
        index = -1;
    if (index == m_selected)
        return;
    const int previous = m_selected;
    // Stored before the announcements below, because the accessible object reads selectedIndex()
    // for both the checked state and the focused item.
    m_selected = index;
    update();
    QAccessible::State checked;
    checked.checked = true;
    announceItemState(this, previous, checked);
    announceItemState(this, m_selected, checked);
    announceItemFocus(this, m_selected);
}

void GlassSegmentedPicker::setAvailable(const QList<bool>& available)
{
    if (available == m_available)
        return;
    const QList<bool> previous = std::exchange(m_available, available);
    update();
    QAccessible::State disabled;
    disabled.disabled = true;
    for (int i = 0; i < m_titles.size(); ++i) {
        // Compares what each segment effectively was and is, not the raw lists. Going from an
        // empty list to {true, false} announces only segment 1, as segment 0 was available
        // already.
        if ((i >= previous.size() || previous.at(i)) != isAvailable(i))
            announceItemState(this, i, disabled);
    }
}

void GlassSegmentedPicker::chooseSegment(int index)
{
    if (index >= 0 && index < m_titles.size() && isAvailable(index))
        emit segmentChosen(index);
}

// Includes `from` itself, and gives -1 at once if that lies outside the row. With segments 0 and 2
// of four available, from 1 in steps of 1 finds 2, and from 3 finds none. The step must not be 0.
int GlassSegmentedPicker::availableFrom(int from, int step) const
{
    for (int i = from; i >= 0 && i < m_titles.size(); i += step) {
        if (isAvailable(i))
            return i;
    }
    return -1;
}

void GlassSegmentedPicker::keyPressEvent(QKeyEvent* event)
{
    const int last = int(m_titles.size()) - 1;
    int target = -1;
    switch (event->key()) {
    case Qt::Key_Left:
    case Qt::Key_Up:
        // With nothing selected, the backward keys start at the last segment and the forward keys
        // at the first. From segment 0, Left starts at -1, finds nothing and leaves target at -1.
        target = availableFrom(m_selected < 0 ? last : m_selected - 1, -1);
        break;
    case Qt::Key_Right:
    case Qt::Key_Down:
        target = availableFrom(m_selected < 0 ? 0 : m_selected + 1, 1);
        break;
    case Qt::Key_Home:
        target = availableFrom(0, 1);
        break;
    case Qt::Key_End:
        target = availableFrom(last, -1);
        break;
    default:
        // The base class ignores the event, so other keys travel on to the parent.
        QWidget::keyPressEvent(event);
        return;
    }
    // At either end the key does nothing, and it never moves on to scroll the page.
    event->accept();
    // Unlike a click, a key that lands on the segment already selected reports nothing.
    if (target >= 0 && target != m_selected)
        chooseSegment(target);
}

void GlassSegmentedPicker::focusInEvent(QFocusEvent* event)
{
    QWidget::focusInEvent(event);
    update();
    // Within the picker the focus is on the selected segment, so that item is announced, not just
    // the widget.
    announceItemFocus(this, m_selected);
}

void GlassSegmentedPicker::focusOutEvent(QFocusEvent* event)
{
    QWidget::focusOutEvent(event);
    update();
}

bool GlassSegmentedPicker::isAvailable(int index) const
{
    // A list shorter than the titles leaves the rest available: with two flags and three titles,
    // segment 2 can be chosen. The index must not be negative, since it would reach at().
    return index >= m_available.size() || m_available.at(index);
}

QSizeF GlassSegmentedPicker::segmentSize() const
{
    // Measured in the selected weight, so that choosing a segment never changes the sizes.
    const QFontMetricsF metrics(Look::semibold(Look::callout()));
    qreal widest = 0;
    for (const QString& title : m_titles)
        widest = std::max(widest, metrics.horizontalAdvance(title));
    // Rounded up so that a title is not cut by a fraction of a point. A widest title of 40.3 gives
    // 41 + 24 = 65 points.
    return {std::ceil(widest) + 2 * DS::Space::base, std::ceil(metrics.height()) + 2 * DS::Space::snug};
}

QSize GlassSegmentedPicker::sizeHint() const
{
    const qsizetype count = m_titles.size();
    const QSizeF segment = segmentSize();
    // Segments, the gaps between them and a margin at each end: three segments of 65 need 195 + 8
    // + 8 = 211 points.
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
    // Also keeps the division below from meeting a count of 0.
    if (index < 0 || index >= count)
        return {};
    const qreal inner = width() - 2 * DS::Space::tight - (count - 1) * DS::Space::tight;
    // Extra width is shared out evenly. At a width of 241 with three segments, inner is 225 and
    // each 75, so segment 1 starts at 4 + 79 = 83.
    const qreal each = inner / count;
    const qreal x = DS::Space::tight + index * (each + DS::Space::tight);
    return {x, DS::Space::tight, each, height() - 2 * DS::Space::tight};
}

// A point in a gap or in the margin round the segments belongs to none and gives -1.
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
    // An unavailable segment counts as no hover, so it never gets the hovered look.
    setHovered(index >= 0 && isAvailable(index) ? index : -1);
    QWidget::mouseMoveEvent(event);
}

void GlassSegmentedPicker::mouseReleaseEvent(QMouseEvent* event)
{
    if (m_pressed < 0 || event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    // The press is cleared before the signal goes out, so a slot that changes the picker finds no
    // press pending. Nothing here touches the picker after the signal.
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
    // No move event follows once the pointer is outside, so the hover has to be dropped here.
    setHovered(-1);
    QWidget::leaveEvent(event);
}

void GlassSegmentedPicker::setHovered(int index)
{
    // Moves within one segment arrive in great number and need no repaint.
    if (index == m_hovered)
        return;
    m_hovered = index;
    update();
}

void GlassSegmentedPicker::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // Fonts and sizes are worked out anew at each use, so a new layout and a repaint are all that
    // a font change needs.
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
            // Room for the blurred edge. At ratio 1, sigma 1.5 becomes three boxes of width 3,
            // which reach 3 points, and the offset adds 0.5. At ratio 2 the boxes are 5, 5 and 7,
            // reaching 7 pixels or 3.5 points, and with the offset exactly 4.
            const qreal margin = 4;
            // The shape is cut out of the shadow because the fill drawn next is translucent and
            // would let it show through.
            painter.drawImage(segment.topLeft() - QPointF(margin, margin),
                              Glass::shadow(segment.size(), DS::Radius::control, margin, kHighlightShadow, ratio, true));
            // Drawing the previous segment's title left its text colour as the pen, which would
            // outline the highlight.
            painter.setPen(Qt::NoPen);
            painter.setBrush(highlightFill(colors, hovered, pressed));
            painter.drawRoundedRect(segment, DS::Radius::control, DS::Radius::control);
            Glass::paintSheen(painter, segment, DS::Radius::control, Look::isDark(colors) ? 0.12 : 0.24);
            Glass::paintRim(painter, segment, DS::Radius::control, Look::isDark(colors) ? 0.3 : 0.6,
                            Look::isDark(colors) ? 0.04 : 0.04);
        }
        // Being unavailable outweighs being selected: such a segment has the faint colour, though
        // it keeps the semibold font and the highlight.
        const Look::Label level = !available ? Look::Label::tertiary
            : selected                       ? Look::Label::primary
                                             : Look::Label::secondary;
        painter.setPen(Look::label(level, colors));
        painter.setFont(selected ? selectedFont : regular);
        const QRectF titleArea = segment.adjusted(DS::Space::base, DS::Space::snug, -DS::Space::base, -DS::Space::snug);
        const QFontMetricsF metrics(painter.font());
        // The extra point of width keeps a title that only just fits from being elided through
        // rounding.
        painter.drawText(titleArea, Qt::AlignCenter | Qt::TextSingleLine,
                         metrics.elidedText(m_titles[i], Qt::ElideRight, titleArea.width() + 1));
    }

    // Drawn after all segments, so that nothing covers the ring.
    if (hasFocus()) {
        // The ring hugs the selected segment, where the arrow keys act; with none selected
        // it goes round the whole track.
        QColor ring = Look::accent(colors);
        ring.setAlphaF(0.75f);
        painter.setPen(QPen(ring, kFocusRingWidth));
        painter.setBrush(Qt::NoBrush);
        // Half the pen plus a gap of 0.5 is 1.5, so the stroke covers 0.5 to 2.5 points outside
        // the segment and stays within the 4-point margin. The corner radius grows alike, to 9.5.
        const qreal out = kFocusRingWidth / 2 + 0.5;
        if (m_selected >= 0) {
            painter.drawRoundedRect(segmentRect(m_selected).adjusted(-out, -out, out, out), DS::Radius::control + out,
                                    DS::Radius::control + out);
        } else {
            // Moved inwards by half the pen, as a stroke centred on the widget's edge would lose
            // its outer half.
            const qreal in = kFocusRingWidth / 2;
            painter.drawRoundedRect(QRectF(rect()).adjusted(in, in, -in, -in), kOuterRadius - in, kOuterRadius - in);
        }
    }
}

} // namespace zelk
