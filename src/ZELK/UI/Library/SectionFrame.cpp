/*
 * Lays out a section as a column: the search row on top and a stack of two pages below. The footer
 * belongs to the list page, so it disappears together with the list when showList() turns to the
 * empty state. The frame only switches pages; it does not look at the number of rows itself.
 */
#include "SectionFrame.h"

#include "ZELK/UI/Kit/DesignSystem.h"
#include "ZELK/UI/Library/EmptyStateView.h"
#include "ZELK/UI/Kit/Look.h"
#include "ZELK/UI/Kit/MaterialBar.h"
#include "ZELK/UI/Library/SearchField.h"
#include "ZELK/UI/Kit/ViewSync.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace zelk {

SectionFrame::SectionFrame(LazyRowList::Source& rows, QWidget* parent)
    : QWidget(parent)
{
    const int base = int(DS::Space::base);
    const int snug = int(DS::Space::snug);

    m_search = makeSearchField(this);
    m_top = new QHBoxLayout;
    m_top->setContentsMargins(base, base, base, snug);
    m_top->setSpacing(snug);
    m_top->addWidget(m_search, 1);

    m_empty = new EmptyStateView(this);

    m_listPage = new QWidget(this);
    // The list keeps a reference to `rows`, so the source has to live as long as the list uses it.
    m_list = new LazyRowList(rows, m_listPage);
    m_list->setSpacing(int(DS::Space::tight));
    m_list->setContentMargins(QMargins(base, snug, base, snug));
    m_footer = new MaterialBar(MaterialBar::Edge::top, m_listPage);
    m_footerRow = new QHBoxLayout(m_footer);
    m_footerRow->setContentsMargins(base, snug, base, snug);
    m_footerRow->setSpacing(snug);
    auto* listColumn = new QVBoxLayout(m_listPage);
    listColumn->setContentsMargins(0, 0, 0, 0);
    listColumn->setSpacing(0);
    // Only the list stretches; the footer keeps its own height below it.
    listColumn->addWidget(m_list, 1);
    listColumn->addWidget(m_footer);

    m_pages = new QStackedWidget(this);
    // The first page added to a QStackedWidget becomes the current one, so the empty state shows
    // until showList(true).
    m_pages->addWidget(m_empty);
    m_pages->addWidget(m_listPage);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addLayout(m_top);
    column->addWidget(m_pages, 1);
}

void SectionFrame::addBesideSearch(QWidget* widget)
{
    m_top->addWidget(widget);
    // Tab follows the eye: the search field, what stands beside it, then the list.
    QWidget::setTabOrder(m_search, widget);
}

void SectionFrame::showList(bool list)
{
    m_pages->setCurrentWidget(list ? m_listPage : static_cast<QWidget*>(m_empty));
}

bool SectionFrame::showsList() const
{
    // Read from the stack rather than from a separate flag, so the answer cannot disagree with the
    // page shown.
    return m_pages->currentWidget() == m_listPage;
}

QLabel* SectionFrame::footerLabel(QWidget* parent)
{
    QLabel* label = plainTextLabel(parent);
    label->setFont(Look::caption());
    QPalette colors = label->palette();
    // The secondary colour is worked out from the label's palette at creation and then stored in
    // that palette.
    colors.setColor(QPalette::WindowText, Look::label(Look::Label::secondary, colors));
    label->setPalette(colors);
    return label;
}

} // namespace zelk
