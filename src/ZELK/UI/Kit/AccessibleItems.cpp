/*
 * Gives each item that a widget paints for itself an accessible interface, and sends the events
 * that tell assistive technology about changes to such items. child() creates an Item on first
 * request and registers it; m_items maps the item's index to the registered id, through which the
 * destructor deletes it. An Item stores only its owner, the widget and its index, and gets its
 * name, place and state from the owner's virtual methods. The announce functions name an item by
 * the same index that child() takes.
 */
#include "AccessibleItems.h"

#include <QPointer>
#include <QWidget>
#include <QWindow>

namespace zelk {

// One painted item: asks its owner for everything, so it never shows a stale value. It lives
// as long as the owner's interface, which deletes it; an item whose index the widget no
// longer has is invalid.
class AccessibleItems::Item final : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    Item(const AccessibleItems& owner, int index)
        : m_owner(owner)
        , m_widget(owner.widget())
        , m_index(index)
    {
    }

    // The widget is tested first: the QPointer is null once the widget is destroyed, and
    // itemCount() is then not asked. A negative index cannot occur, as child() refuses it.
    bool isValid() const override { return m_widget && m_index < m_owner.itemCount(); }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return m_owner.window(); }

    QAccessibleInterface* parent() const override { return QAccessible::queryAccessibleInterface(m_widget); }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessibleInterface* focusChild() const override { return nullptr; }

    QString text(QAccessible::Text kind) const override
    {
        return kind == QAccessible::Name && isValid() ? m_owner.itemName(m_index) : QString();
    }
    void setText(QAccessible::Text, const QString&) override {}

    QRect rect() const override
    {
        if (!isValid())
            return {};
        const QRect local = m_owner.itemRect(m_index);
        // Only the corner is mapped to the screen; the size stays the same.
        return QRect(m_widget->mapToGlobal(local.topLeft()), local.size());
    }

    QAccessible::Role role() const override { return m_owner.itemRole(); }

    QAccessible::State state() const override
    {
        QAccessible::State state;
        if (!isValid()) {
            state.invalid = true;
            return state;
        }
        state = m_owner.itemState(m_index);
        const QAccessible::State widget = m_owner.state();
        // Visibility is the widget's, whatever itemState() said, since an item cannot be seen
        // while its widget is hidden. Focus needs both the widget's keyboard focus and this index.
        state.invisible = widget.invisible;
        state.offscreen = widget.offscreen;
        state.focused = m_widget->hasFocus() && m_owner.focusedItem() == m_index;
        return state;
    }

    void* interface_cast(QAccessible::InterfaceType type) override
    {
        // The cast is needed: with two base classes the action part has its own address, which a
        // void pointer could not be adjusted to later.
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this) : nullptr;
    }

    QStringList actionNames() const override
    {
        if (!isValid() || m_owner.itemState(m_index).disabled)
            return {};
        return {pressAction()};
    }

    void doAction(const QString& name) override
    {
        // Checked again, because the item may have been disabled or removed since actionNames()
        // was read.
        if (name == pressAction() && isValid() && !m_owner.itemState(m_index).disabled)
            const_cast<AccessibleItems&>(m_owner).pressItem(m_index);
    }

    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    // Const because child(), itself const, creates the items; doAction() casts that away for the
    // one call that acts.
    const AccessibleItems& m_owner;
    QPointer<QWidget> m_widget;
    int m_index;
};

AccessibleItems::AccessibleItems(QWidget* widget, QAccessible::Role role, QAccessible::Role itemRole)
    : QAccessibleWidget(widget, role)
    , m_itemRole(itemRole)
{
}

AccessibleItems::~AccessibleItems()
{
    // The items refer back to this object, so they must not outlive it; deleting by id also takes
    // them out of Qt's registry.
    for (const QAccessible::Id id : std::as_const(m_items))
        QAccessible::deleteAccessibleInterface(id);
}

int AccessibleItems::childCount() const
{
    return widget() ? itemCount() : 0;
}

QAccessibleInterface* AccessibleItems::child(int index) const
{
    if (index < 0 || index >= childCount())
        return nullptr;
    // Repeated requests return the same interface, which indexOfChild() relies on when it compares
    // pointers. An entry whose index drops out of range stays in the map and is used again if the
    // items grow back.
    if (const auto found = m_items.constFind(index); found != m_items.constEnd())
        return QAccessible::accessibleInterface(*found);
    auto* item = new Item(*this, index);
    m_items.insert(index, QAccessible::registerAccessibleInterface(item));
    return item;
}

int AccessibleItems::indexOfChild(const QAccessibleInterface* child) const
{
    if (!child)
        return -1;
    // Searches only the items created so far. One made for index 4 yields -1 once three items are
    // left.
    for (auto it = m_items.constBegin(); it != m_items.constEnd(); ++it) {
        if (QAccessible::accessibleInterface(it.value()) == child)
            return it.key() < childCount() ? it.key() : -1;
    }
    return -1;
}

QAccessibleInterface* AccessibleItems::childAt(int x, int y) const
{
    if (!widget())
        return nullptr;
    const QPoint local = widget()->mapFromGlobal(QPoint(x, y));
    for (int i = 0; i < childCount(); ++i) {
        if (itemRect(i).contains(local))
            return child(i);
    }
    return nullptr;
}

QAccessibleInterface* AccessibleItems::focusChild() const
{
    if (!widget() || !widget()->hasFocus())
        return nullptr;
    // A focusedItem() of -1 becomes null through the range check in child().
    return child(focusedItem());
}

void announceItemState(QWidget* widget, int index, QAccessible::State states)
{
    if (!QAccessible::isActive() || index < 0)
        return;
    // Carries which flags changed, not their new values; a listener reads those back through
    // Item::state(), so the widget must be updated before this call.
    QAccessibleStateChangeEvent event(widget, states);
    event.setChild(index);
    QAccessible::updateAccessibility(&event);
}

void announceItemFocus(QWidget* widget, int index)
{
    // While the widget lacks the keyboard focus, its current item does not have it either, and an
    // event would report a false move.
    if (!QAccessible::isActive() || index < 0 || !widget->hasFocus())
        return;
    QAccessibleEvent event(widget, QAccessible::Focus);
    event.setChild(index);
    QAccessible::updateAccessibility(&event);
}

void announceItemNames(QWidget* widget, int count)
{
    if (!QAccessible::isActive())
        return;
    // One event for each item, since an event without a child index would speak of the widget
    // itself.
    for (int i = 0; i < count; ++i) {
        QAccessibleEvent event(widget, QAccessible::NameChanged);
        event.setChild(i);
        QAccessible::updateAccessibility(&event);
    }
}

} // namespace zelk
