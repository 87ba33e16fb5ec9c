#pragma once

#include <QAccessible>
#include <QAccessibleWidget>
#include <QHash>
#include <QRect>
#include <QString>

namespace zelk {

// The accessible side of a widget that paints items of its own (the segments of a picker, the
// rows of the sidebar): the widget's interface lists one child per item, and assistive
// technology sees each item with its role, name, state, place on screen and a press action,
// as it would see a real button. The widget's own interface keeps the items' interfaces and
// drops them with itself. Main thread.
class AccessibleItems : public QAccessibleWidget {
public:
    AccessibleItems(QWidget* widget, QAccessible::Role role, QAccessible::Role itemRole);
    ~AccessibleItems() override;

    int childCount() const override;
    QAccessibleInterface* child(int index) const override;
    int indexOfChild(const QAccessibleInterface* child) const override;
    QAccessibleInterface* childAt(int x, int y) const override;
    QAccessibleInterface* focusChild() const override;

    // What a subclass tells about its items, in the widget's coordinates.
    virtual int itemCount() const = 0;
    virtual QString itemName(int index) const = 0;
    virtual QRect itemRect(int index) const = 0;
    virtual QAccessible::State itemState(int index) const = 0;
    // The item that holds the keyboard focus while the widget has it, or -1.
    virtual int focusedItem() const = 0;
    // Does what a click on the item does.
    virtual void pressItem(int index) = 0;

    QAccessible::Role itemRole() const noexcept { return m_itemRole; }

private:
    class Item;

    QAccessible::Role m_itemRole;
    mutable QHash<int, QAccessible::Id> m_items;
};

// Tells assistive technology that the item `index` of `widget` changed `states`.
void announceItemState(QWidget* widget, int index, QAccessible::State states);
// Tells assistive technology that the keyboard focus is on the item `index` of `widget`.
void announceItemFocus(QWidget* widget, int index);
// Tells assistive technology that the items of `widget` changed their names.
void announceItemNames(QWidget* widget, int count);

} // namespace zelk
