#pragma once

#include <QList>
#include <QString>
#include <QWidget>

namespace zelk {

// The main window's sidebar: a header over rows of a symbol and a title, exactly one of which
// is selected at all times. A click selects a row (a modifier does not turn it into a
// deselection); the arrow keys move the selection. Assistive technology sees a list named by
// the header whose rows are list items, the selected one marked. Main thread.
class SectionSidebar final : public QWidget {
    Q_OBJECT

public:
    struct Row {
        QString symbol;
        QString title;
    };

    explicit SectionSidebar(QWidget* parent = nullptr);

    void setHeader(const QString& header);
    QString header() const { return m_header; }
    // Keeps the selected index when it still names a row, else selects the first.
    void setRows(const QList<Row>& rows);
    const QList<Row>& rows() const noexcept { return m_rows; }

    int selected() const noexcept { return m_selected; }
    // Selects `index` (ignored when out of range) without emitting selectionChanged().
    void select(int index);
    // The area of a row, for clicks.
    QRect rowRect(int index) const;

    QSize sizeHint() const override;

signals:
    // The user selected another row.
    void selectionChanged(int index);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;

private:
    friend class SectionSidebarAccessible;

    int headerHeight() const;
    int rowHeight() const;
    void choose(int index);
    void setSelected(int index);

    QString m_header;
    QList<Row> m_rows;
    int m_selected = 0;
};

} // namespace zelk
