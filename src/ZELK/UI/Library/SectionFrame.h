#pragma once

#include "ZELK/UI/Library/LazyRowList.h"

#include <QWidget>

class QHBoxLayout;
class QLabel;
class QLineEdit;
class QStackedWidget;

namespace zelk {

class EmptyStateView;

// What both sections of the main window are made of: the search field at the top, with room
// beside it for the section's own buttons, and below it either an empty state or the list of
// rows over a footer bar. The section fills the footer and decides which of the two shows.
// Main thread.
class SectionFrame final : public QWidget {
    Q_OBJECT

public:
    SectionFrame(LazyRowList::Source& rows, QWidget* parent = nullptr);

    QLineEdit* searchField() const { return m_search; }
    // Places `widget` after the search field.
    void addBesideSearch(QWidget* widget);

    EmptyStateView& emptyState() const { return *m_empty; }
    LazyRowList& list() const { return *m_list; }
    // The footer bar and its row of widgets.
    QWidget* footer() const { return m_footer; }
    QHBoxLayout& footerRow() const { return *m_footerRow; }

    // Shows the list and its footer, or else the empty state.
    void showList(bool list);
    bool showsList() const;

    // A footer text: caption, secondary.
    static QLabel* footerLabel(QWidget* parent);

private:
    QLineEdit* m_search;
    QHBoxLayout* m_top;
    QStackedWidget* m_pages;
    EmptyStateView* m_empty;
    QWidget* m_listPage;
    LazyRowList* m_list;
    QWidget* m_footer;
    QHBoxLayout* m_footerRow;
};

} // namespace zelk
