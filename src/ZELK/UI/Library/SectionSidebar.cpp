/*
 * Paints a header and a column of selectable rows in a single widget and handles mouse, keyboard
 * and assistive technology itself. rowRect() is the one source of row geometry, used for painting,
 * hit testing and accessibility alike. A choice by the user passes through choose(), which emits
 * selectionChanged; a choice by the program passes through select(), which does not. Both end in
 * setSelected(), which repaints and announces the change.
 */
#include "SectionSidebar.h"

#include "ZELK/UI/Kit/AccessibleItems.h"
#include "ZELK/UI/Kit/DesignSystem.h"
#include "ZELK/UI/Kit/Icons.h"
#include "ZELK/UI/Kit/Look.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include <cmath>

namespace zelk {

namespace {

constexpr qreal kSymbolSize = 16;
constexpr int kRowHeight = 28;

QAccessibleInterface* accessibleFactory(const QString&, QObject* object);

} // namespace

// A list for assistive technology: its rows are list items, the selected one selected.
class SectionSidebarAccessible final : public AccessibleItems {
public:
    explicit SectionSidebarAccessible(SectionSidebar* sidebar)
        : AccessibleItems(sidebar, QAccessible::List, QAccessible::ListItem)
    {
    }

    int itemCount() const override { return int(sidebar().m_rows.size()); }
    // value() returns a default row for an index out of range, so the name is then that row's
    // title instead of a failed access.
    QString itemName(int index) const override { return sidebar().m_rows.value(index).title; }
    QRect itemRect(int index) const override { return sidebar().rowRect(index); }

    QAccessible::State itemState(int index) const override
    {
        QAccessible::State state;
        state.selectable = true;
        state.selected = index == sidebar().m_selected;
        state.focusable = true;
        return state;
    }

    // Focus and selection are one thing here: the arrow keys move the selection itself.
    int focusedItem() const override { return sidebar().m_selected; }
    // Goes through choose(), so a press by assistive technology emits selectionChanged just as a
    // click does.
    void pressItem(int index) override { sidebar().choose(index); }

private:
    SectionSidebar& sidebar() const { return *static_cast<SectionSidebar*>(widget()); }
};

namespace {

QAccessibleInterface* accessibleFactory(const QString&, QObject* object)
{
    // Qt offers the factory other objects too; null tells it to look elsewhere for their
    // interface.
    if (auto* sidebar = qobject_cast<SectionSidebar*>(object))
        return new SectionSidebarAccessible(sidebar);
    return nullptr;
}

} // namespace

SectionSidebar::SectionSidebar(QWidget* parent)
    : QWidget(parent)
{
    // The static is initialized once, so the factory is installed with the first sidebar and not
    // again for later ones. The comma expression only turns the void call into a value.
    static const bool factoryInstalled = (QAccessible::installFactory(accessibleFactory), true);
    Q_UNUSED(factoryInstalled);
    setFocusPolicy(Qt::StrongFocus);
}

void SectionSidebar::setHeader(const QString& header)
{
    m_header = header;
    setAccessibleName(header);
    update();
}

void SectionSidebar::setRows(const QList<Row>& rows)
{
    m_rows = rows;
    // A selection that no longer has a row falls back to the first, without selectionChanged:
    // index 3 with two rows becomes 0. With no rows it is 0 as well, so m_selected alone does not
    // prove that a row exists.
    if (m_selected < 0 || m_selected >= m_rows.size())
        m_selected = 0;
    // sizeHint() depends on the number of rows, so the layout has to ask for it again.
    updateGeometry();
    update();
    announceItemNames(this, int(m_rows.size()));
}

void SectionSidebar::select(int index)
{
    if (index < 0 || index >= m_rows.size())
        return;
    setSelected(index);
}

void SectionSidebar::setSelected(int index)
{
    if (index == m_selected)
        return;
    const int previous = m_selected;
    // Changed before the announcements because itemState() and focusedItem() answer from
    // m_selected. The old row is announced too, since it has lost its selected state.
    m_selected = index;
    update();
    QAccessible::State selected;
    selected.selected = true;
    announceItemState(this, previous, selected);
    announceItemState(this, m_selected, selected);
    announceItemFocus(this, m_selected);
}

void SectionSidebar::focusInEvent(QFocusEvent* event)
{
    // The base class repaints the widget, which is needed because the selected row is drawn
    // differently with focus.
    QWidget::focusInEvent(event);
    announceItemFocus(this, m_selected);
}

int SectionSidebar::headerHeight() const
{
    // Text height plus the space above and below it, rounded up so that a fraction of a pixel is
    // not lost.
    return int(std::ceil(QFontMetricsF(Look::semibold(Look::caption())).height() + DS::Space::base + DS::Space::tight));
}

int SectionSidebar::rowHeight() const
{
    // 28 pixels is the least height; a larger font makes the rows grow with it.
    return std::max(kRowHeight, fontMetrics().height() + int(DS::Space::snug));
}

QRect SectionSidebar::rowRect(int index) const
{
    const int inset = int(DS::Space::snug);
    // Rows touch without gaps or overlap, so a point lies in at most one. With a header of 30 and
    // rows of 28, row 1 starts at 30 + 28 = 58. The index is not checked here.
    return QRect(inset, headerHeight() + index * rowHeight(), width() - 2 * inset, rowHeight());
}

QSize SectionSidebar::sizeHint() const
{
    return QSize(200, headerHeight() + int(m_rows.size()) * rowHeight());
}

void SectionSidebar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPalette& colors = palette();
    painter.fillRect(rect(), colors.color(QPalette::Window));

    const int inset = int(DS::Space::snug) + int(DS::Space::tight);
    painter.setFont(Look::semibold(Look::caption()));
    painter.setPen(Look::label(Look::Label::secondary, colors));
    painter.drawText(QRect(inset, int(DS::Space::base), width() - 2 * inset, headerHeight() - int(DS::Space::base)),
                     Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, m_header);

    // Back to the widget's font after the header's caption font; rowHeight() measures with this
    // one.
    painter.setFont(font());
    for (int i = 0; i < m_rows.size(); ++i) {
        const QRect row = rowRect(i);
        const bool selected = i == m_selected;
        if (selected) {
            QColor fill = Look::accent(colors);
            // Without focus the accent is only a faint wash, so text and symbol below keep their
            // normal colours; the highlighted text colour is used only on the full accent.
            if (!hasFocus())
                fill.setAlphaF(0.18f);
            painter.setPen(Qt::NoPen);
            painter.setBrush(fill);
            painter.drawRoundedRect(QRectF(row), DS::Radius::control, DS::Radius::control);
        }
        const QColor ink = selected && hasFocus() ? colors.color(QPalette::HighlightedText)
                                                  : Look::label(Look::Label::primary, colors);
        const QColor symbolInk = selected && hasFocus() ? ink : Look::accent(colors);
        // QRect::center() rounds down to a whole pixel, and 0.5 moves to the middle of that pixel.
        // For a row from 58 with height 28 the centre is 71, so the symbol spans 63.5 to 79.5.
        const QRectF symbol(row.left() + DS::Space::snug, row.center().y() - kSymbolSize / 2 + 0.5, kSymbolSize,
                            kSymbolSize);
        Icons::paint(painter, symbol, m_rows[i].symbol, symbolInk);
        painter.setPen(ink);
        const int textLeft = int(symbol.right() + DS::Space::snug);
        painter.drawText(QRect(textLeft, row.top(), row.right() - textLeft, row.height()),
                         Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, m_rows[i].title);
    }
}

void SectionSidebar::mousePressEvent(QMouseEvent* event)
{
    for (int i = 0; i < m_rows.size(); ++i) {
        if (rowRect(i).contains(event->position().toPoint())) {
            choose(i);
            return;
        }
    }
}

void SectionSidebar::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Up:
        // Both arrow keys stop at the ends instead of wrapping. At an end the index equals the
        // selection and choose() does nothing; with no rows Down yields -1, which choose()
        // rejects.
        choose(std::max(0, m_selected - 1));
        break;
    case Qt::Key_Down:
        choose(std::min(int(m_rows.size()) - 1, m_selected + 1));
        break;
    default:
        // The base class ignores keys it does not use, so they can travel on to the parent widget.
        QWidget::keyPressEvent(event);
    }
}

void SectionSidebar::choose(int index)
{
    if (index == m_selected || index < 0 || index >= m_rows.size())
        return;
    // The selection is stored before the signal, so a handler that calls select() with the same
    // index changes nothing and no loop arises.
    setSelected(index);
    emit selectionChanged(index);
}

} // namespace zelk
