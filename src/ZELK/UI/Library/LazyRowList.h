#pragma once

#include <QAbstractScrollArea>
#include <QHash>
#include <QMargins>
#include <QUuid>

#include <vector>

namespace zelk {

// A vertical list of rows that builds a row's widget only while the row is on screen, so a
// list of tens of thousands of rows opens and changes as fast as a short one. Each row is
// known by a key: a built row whose key is still listed after a reset keeps its widget and
// with it its state (selected text, focus). A row never built counts with an estimated
// height until it is built and measured with heightForWidth(); the row at the top of the
// screen stays put while heights above it become exact. Main thread.
class LazyRowList : public QAbstractScrollArea {
    Q_OBJECT

public:
    // Where the rows come from; the list asks for a row only by an index below the count
    // given to the last reset().
    class Source {
    public:
        virtual ~Source() = default;
        virtual QUuid rowKey(qsizetype index) const = 0;
        // A new widget for the row; the list takes it over.
        virtual QWidget* makeRow(qsizetype index) = 0;
        // Brings a kept widget up to date with the row now at `index`, which has its key.
        virtual void updateRow(QWidget* row, qsizetype index) = 0;
        // A cheap guess of the row's height at `width`: it is asked for every row.
        virtual int estimatedHeight(qsizetype index, int width) const = 0;
    };

    explicit LazyRowList(Source& source, QWidget* parent = nullptr);
    ~LazyRowList() override;

    // The source now lists `count` rows. Widgets of rows whose key is still listed are kept
    // (and updated), the others dropped. Unless the list shows its top, the row at the top
    // of the screen keeps its place on screen when it is still listed.
    void reset(qsizetype count);
    void scrollToTop();

    qsizetype count() const noexcept { return m_count; }
    // The built widget of the row with `key`, or null.
    QWidget* rowWidget(const QUuid& key) const { return m_built.value(key); }
    // The keys of the rows built now, in list order.
    QList<QUuid> builtKeys() const;

    void setSpacing(int spacing);
    void setContentMargins(const QMargins& margins);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Row heights (each with the spacing below it) as prefix sums with point updates.
    class Heights {
    public:
        void assign(const std::vector<int>& heights);
        int at(qsizetype index) const { return m_values[size_t(index)]; }
        void set(qsizetype index, int height);
        // The sum of the heights of the rows before `index`.
        qint64 before(qsizetype index) const;
        qint64 total() const { return before(qsizetype(m_values.size())); }
        // The row whose span holds `y` (clamped to the last row); 0 when there are none.
        qsizetype rowAt(qint64 y) const;

    private:
        std::vector<int> m_values;
        std::vector<qint64> m_tree;
    };

    int rowWidth() const;
    int slotHeight(qsizetype index) const;
    void rebuildHeights();
    void layoutRows();
    void scheduleLayout();
    void updateScrollRange();
    qint64 rowTop(qsizetype index) const;
    QWidget* buildRow(qsizetype index);
    // Puts the row and what takes the focus in it after the rows above it in Tab order.
    void placeInFocusChain(QWidget* row, qsizetype index);
    void dropRow(QWidget* row);

    Source& m_source;
    qsizetype m_count = 0;
    // The key of each row; a key listed twice is made unique for its later rows.
    std::vector<QUuid> m_keys;
    int m_spacing = 0;
    QMargins m_margins;
    int m_width = -1;
    Heights m_heights;
    // Measured heights of rows at m_width, by key.
    QHash<QUuid, int> m_measured;
    QHash<QUuid, QWidget*> m_built;
    // Index of each built row.
    QHash<QUuid, qsizetype> m_builtIndex;
    // The row at the top of the screen at the last layout.
    QUuid m_anchor;
    bool m_inLayout = false;
    bool m_layoutPending = false;
};

} // namespace zelk
