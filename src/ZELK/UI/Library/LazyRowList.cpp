/*
 * Scrolls a long list while keeping widgets only for the rows on screen; a Source supplies keys,
 * estimated heights and the widgets. reset() takes over a new set of rows, and layoutRows()
 * builds, measures and places the visible ones and drops the rest. m_heights holds a height for
 * every row, estimated until measured, and m_anchor names the top row, so that corrected heights
 * do not make the content jump. Scrolling and resizing lay out at once, while requests from rows
 * wait for one shared pass.
 */
#include "LazyRowList.h"

#include <QEvent>
#include <QScrollBar>
#include <QSet>
#include <QTimer>

#include <algorithm>
#include <bit>

namespace zelk {

namespace {

constexpr int kScrollStep = 24;
// A layout settles in one pass unless measuring moved the row it keeps in place; a few more
// passes follow the scroll value it then corrects.
constexpr int kLayoutPasses = 4;

} // namespace

// Builds a Fenwick tree in linear time: m_tree[i], counted from 1, holds the sum of a run of
// values ending at row i - 1, and each node adds its sum to its parent. Heights 10, 20, 30, 40
// give m_tree[1] to m_tree[4] as 10, 30, 30, 100.
void LazyRowList::Heights::assign(const std::vector<int>& heights)
{
    m_values = heights;
    const size_t n = m_values.size();
    m_tree.assign(n + 1, 0);
    for (size_t i = 1; i <= n; ++i) {
        m_tree[i] += m_values[i - 1];
        // `i & (~i + 1)` is the lowest set bit of i, the number of rows the node covers: 6 covers
        // 2 rows, and its parent is 8.
        const size_t parent = i + (i & (~i + 1));
        if (parent <= n)
            m_tree[parent] += m_tree[i];
    }
}

// Adds the difference to the nodes that cover the row, a logarithmic number of them. `index` must
// be an existing row.
void LazyRowList::Heights::set(qsizetype index, int height)
{
    const qint64 delta = qint64(height) - m_values[size_t(index)];
    m_values[size_t(index)] = height;
    for (size_t i = size_t(index) + 1; i < m_tree.size(); i += i & (~i + 1))
        m_tree[i] += delta;
}

// The summed height of the rows above `index`, which may equal the count. With 10, 20, 30, 40,
// before(3) adds m_tree[3] and m_tree[2]: 30 + 30 = 60.
qint64 LazyRowList::Heights::before(qsizetype index) const
{
    qint64 sum = 0;
    for (size_t i = size_t(index); i > 0; i -= i & (~i + 1))
        sum += m_tree[i];
    return sum;
}

// Walks down the tree in halving steps and skips as many rows as fit into y. With 10, 20, 30, 40
// and y = 35, step 4 is too tall (100), step 2 fits (30) and leaves 5, step 1 does not (30), so
// the answer is row 2. A y past the end gives the last row; an empty list gives 0, so callers
// check the count.
qsizetype LazyRowList::Heights::rowAt(qint64 y) const
{
    const size_t n = m_values.size();
    if (n == 0 || y < 0)
        return 0;
    size_t position = 0;
    qint64 remaining = y;
    for (size_t step = std::bit_floor(n); step > 0; step >>= 1) {
        if (position + step <= n && m_tree[position + step] <= remaining) {
            position += step;
            remaining -= m_tree[position];
        }
    }
    return qsizetype(std::min(position, n - 1));
}

LazyRowList::LazyRowList(Source& source, QWidget* parent)
    : QAbstractScrollArea(parent)
    , m_source(source)
{
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFrameShape(QFrame::NoFrame);
    verticalScrollBar()->setSingleStep(kScrollStep);
}

LazyRowList::~LazyRowList() = default;

void LazyRowList::setSpacing(int spacing)
{
    m_spacing = spacing;
    // The stored heights include the spacing, so they are rebuilt; the measured ones do not and
    // stay valid.
    rebuildHeights();
    scheduleLayout();
}

void LazyRowList::setContentMargins(const QMargins& margins)
{
    m_margins = margins;
    // rowWidth() is never negative, so -1 forces the next layout to measure everything again.
    m_width = -1;
    scheduleLayout();
}

QList<QUuid> LazyRowList::builtKeys() const
{
    QList<QUuid> keys = m_built.keys();
    // The hash has no order of its own, so the keys are sorted by row index.
    std::sort(keys.begin(), keys.end(),
              [this](const QUuid& a, const QUuid& b) { return m_builtIndex.value(a) < m_builtIndex.value(b); });
    return keys;
}

void LazyRowList::reset(qsizetype count)
{
    // Where the row at the top of the screen is, to put it back there.
    const int value = verticalScrollBar()->value();
    QUuid anchor;
    qint64 anchorY = 0;
    // Worked out before anything changes, as rowTop() still needs the old index and heights. A row
    // at 480 with the scroll value at 500 gives -20; if it later lies at 520, the value becomes
    // 540. At value 0 nothing is kept, so rows added at the top come into view.
    if (value > 0 && m_builtIndex.contains(m_anchor)) {
        anchor = m_anchor;
        anchorY = rowTop(m_builtIndex.value(m_anchor)) - value;
    }

    m_count = count;
    m_keys.assign(size_t(count), QUuid());
    QSet<QUuid> seen;
    seen.reserve(count);
    QHash<QUuid, QWidget*> kept;
    m_builtIndex.clear();
    for (qsizetype i = 0; i < count; ++i) {
        QUuid key = m_source.rowKey(i);
        // A repeated key gets a derived one, since the maps need unique keys. Version 5 UUIDs
        // depend only on their input, so the second occurrence gets the same key at the next reset
        // and keeps its widget.
        for (int repeat = 1; seen.contains(key); ++repeat)
            key = QUuid::createUuidV5(m_source.rowKey(i), QString::number(repeat));
        seen.insert(key);
        m_keys[size_t(i)] = key;
        // take() empties m_built of the rows still listed; what remains after the loop has gone
        // from the list and is dropped.
        if (QWidget* row = m_built.take(key)) {
            kept.insert(key, row);
            m_builtIndex.insert(key, i);
            m_source.updateRow(row, i);
        }
    }
    for (QWidget* row : std::as_const(m_built))
        dropRow(row);
    m_built = std::move(kept);
    rebuildHeights();

    m_anchor = anchor;
    // The range comes before the value, because setValue() clamps to the range in force.
    updateScrollRange();
    if (m_builtIndex.contains(anchor))
        verticalScrollBar()->setValue(int(rowTop(m_builtIndex.value(anchor)) - anchorY));
    layoutRows();
}

void LazyRowList::scrollToTop()
{
    // With the old anchor still set, measuring the rows above it would scroll away from 0 to hold
    // it in place.
    m_anchor = QUuid();
    verticalScrollBar()->setValue(0);
    // Needed when the value was 0 already, since the scroll bar then reports no change.
    layoutRows();
}

int LazyRowList::rowWidth() const
{
    return std::max(0, viewport()->width() - m_margins.left() - m_margins.right());
}

int LazyRowList::slotHeight(qsizetype index) const
{
    const QUuid& key = m_keys[size_t(index)];
    const auto measured = m_measured.constFind(key);
    const int height = measured != m_measured.cend() ? *measured : m_source.estimatedHeight(index, m_width);
    return height + m_spacing;
}

void LazyRowList::rebuildHeights()
{
    std::vector<int> heights(static_cast<size_t>(m_count));
    for (qsizetype i = 0; i < m_count; ++i)
        heights[size_t(i)] = slotHeight(i);
    m_heights.assign(heights);
}

qint64 LazyRowList::rowTop(qsizetype index) const
{
    return m_margins.top() + m_heights.before(index);
}

void LazyRowList::updateScrollRange()
{
    // Each slot includes the spacing below its row, so the last one is taken off. Three rows of 40
    // with spacing 4 and margins of 10 give 10 + 132 - 4 + 10 = 148; a viewport of 100 then
    // scrolls from 0 to 48.
    const qint64 content =
        m_margins.top() + m_heights.total() - (m_count > 0 ? m_spacing : 0) + m_margins.bottom();
    const int page = viewport()->height();
    verticalScrollBar()->setPageStep(page);
    verticalScrollBar()->setRange(0, int(std::max<qint64>(0, content - page)));
}

QWidget* LazyRowList::buildRow(qsizetype index)
{
    QWidget* row = m_source.makeRow(index);
    // setParent() leaves the row hidden; layoutRows() shows it once it has its place.
    row->setParent(viewport());
    row->installEventFilter(this);
    const QUuid& key = m_keys[size_t(index)];
    m_built.insert(key, row);
    m_builtIndex.insert(key, index);
    placeInFocusChain(row, index);
    return row;
}

void LazyRowList::placeInFocusChain(QWidget* row, qsizetype index)
{
    // A widget that joins the window goes to the end of its focus chain, after whatever
    // follows the list (its footer); Tab goes through the rows in list order instead, right
    // after the list itself.
    const auto takesFocus = [](const QWidget* widget) { return widget->focusPolicy() != Qt::NoFocus; };
    const auto members = [&](QWidget* root) {
        QList<QWidget*> found;
        if (takesFocus(root))
            found << root;
        // The focus chain is a ring, so the walk ends when it is back at `root`.
        for (QWidget* next = root->nextInFocusChain(); next != root; next = next->nextInFocusChain()) {
            if (root->isAncestorOf(next) && takesFocus(next))
                found << next;
        }
        return found;
    };
    QWidget* after = this;
    qsizetype afterIndex = -1;
    for (auto it = m_builtIndex.constBegin(); it != m_builtIndex.constEnd(); ++it) {
        // Finds the nearest built row above this one: with rows 3, 4 and 7 built, row 6 goes after
        // row 4.
        if (it.value() < index && it.value() > afterIndex) {
            afterIndex = it.value();
            after = m_built.value(it.key());
        }
    }
    if (after != this) {
        const QList<QWidget*> before = members(after);
        if (before.isEmpty())
            after = this;
        else
            after = before.last();
    }
    if (!takesFocus(after))
        return;
    for (QWidget* member : members(row)) {
        QWidget::setTabOrder(after, member);
        after = member;
    }
}

void LazyRowList::dropRow(QWidget* row)
{
    // A row may be dropped while it handles one of its own events (its delete action
    // changed the list), so it goes at the next turn of the event loop.
    row->removeEventFilter(this);
    row->hide();
    row->deleteLater();
}

void LazyRowList::layoutRows()
{
    // Setting the range or value below can call scrollContentsBy(), which would come back here in
    // the middle of a pass.
    if (m_inLayout)
        return;
    m_inLayout = true;
    m_layoutPending = false;

    const int width = rowWidth();
    if (width != m_width) {
        m_width = width;
        // Heights measured at another width no longer hold, as wrapped text changes its height.
        m_measured.clear();
        rebuildHeights();
    }
    const int viewportHeight = viewport()->height();

    // The row that was at the top of the screen stays where it is while the rows above it
    // get their measured heights.
    const qsizetype anchorIndex = m_builtIndex.value(m_anchor, -1);
    const qint64 anchorY = anchorIndex >= 0 ? rowTop(anchorIndex) - verticalScrollBar()->value() : 0;

    QSet<QUuid> visible;
    qsizetype first = 0;
    for (int pass = 0; pass < kLayoutPasses; ++pass) {
        updateScrollRange();
        const int value = verticalScrollBar()->value();
        first = m_heights.rowAt(value - m_margins.top());
        visible.clear();
        for (qsizetype i = first; i < m_count && rowTop(i) < value + viewportHeight; ++i) {
            const QUuid& key = m_keys[size_t(i)];
            QWidget* row = m_built.value(key);
            if (!row)
                row = buildRow(i);
            // Visible rows are measured in each pass, so a row whose content has changed gets its
            // new height here.
            const int height = row->hasHeightForWidth() ? row->heightForWidth(width) : row->sizeHint().height();
            m_measured.insert(key, height);
            if (m_heights.at(i) != height + m_spacing)
                m_heights.set(i, height + m_spacing);
            visible.insert(key);
        }
        updateScrollRange();
        // How far the new heights moved the anchor row: a row above it estimated at 40 and
        // measured at 60 gives 20, and scrolling by 20 puts it back.
        const qint64 shift = anchorIndex >= 0 ? rowTop(anchorIndex) - verticalScrollBar()->value() - anchorY : 0;
        if (shift == 0 || verticalScrollBar()->value() + shift < 0)
            break;
        verticalScrollBar()->setValue(int(verticalScrollBar()->value() + shift));
    }

    const int value = verticalScrollBar()->value();
    for (auto it = m_built.begin(); it != m_built.end();) {
        if (visible.contains(it.key())) {
            const qsizetype index = m_builtIndex.value(it.key());
            it.value()->setGeometry(m_margins.left(), int(rowTop(index) - value), width, m_heights.at(index) - m_spacing);
            it.value()->show();
            ++it;
        } else {
            // Also drops rows that an earlier pass built and the final scroll value left off
            // screen.
            m_builtIndex.remove(it.key());
            dropRow(it.value());
            it = m_built.erase(it);
        }
    }
    // The first visible row is the anchor for the next layout or reset(); an empty list has none.
    m_anchor = m_count > 0 && first < m_count ? m_keys[size_t(first)] : QUuid();
    m_inLayout = false;
}

void LazyRowList::scheduleLayout()
{
    if (m_layoutPending)
        return;
    m_layoutPending = true;
    // Runs once control is back in the event loop, so many requests in one turn cost one layout. A
    // layoutRows() call in between clears the flag, and the timer then does nothing.
    QTimer::singleShot(0, this, [this] {
        if (m_layoutPending)
            layoutRows();
    });
}

void LazyRowList::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    layoutRows();
}

void LazyRowList::scrollContentsBy(int, int)
{
    // The distances are not needed: rows are placed from the scroll bar's value, not moved by a
    // step.
    layoutRows();
}

bool LazyRowList::eventFilter(QObject* watched, QEvent* event)
{
    // A row's content asks for a new size. The layout is put off because the row is still handling
    // its event, and the event goes on to the row.
    if (event->type() == QEvent::LayoutRequest && watched->isWidgetType())
        scheduleLayout();
    return QAbstractScrollArea::eventFilter(watched, event);
}

} // namespace zelk
