/*
 * Paints a switch and turns mouse, keyboard and assistive input into one signal, clicked(),
 * without changing m_on itself. The owner answers with setOn(), which repaints and tells assistive
 * technology that the state changed. A left press sets m_pressed and darkens the track; the
 * release clears it and emits only inside the widget. An accessibility factory, installed with the
 * first switch, presents each switch as a check box.
 */
#include "MiniSwitch.h"

#include "ZELK/UI/Kit/Look.h"

#include <QAccessibleWidget>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

namespace zelk {

namespace {

constexpr int kWidth = 26;
constexpr int kHeight = 15;
constexpr qreal kKnobInset = 1.5;

// A check box for assistive technology, which can flip it as a click does.
class MiniSwitchAccessible final : public QAccessibleWidget {
public:
    explicit MiniSwitchAccessible(MiniSwitch* toggle)
        : QAccessibleWidget(toggle, QAccessible::CheckBox)
    {
    }

    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        state.checkable = true;
        state.checked = toggle().isOn();
        return state;
    }

    QStringList actionNames() const override
    {
        return QStringList{toggleAction(), pressAction()} + QAccessibleWidget::actionNames();
    }

    void doAction(const QString& name) override
    {
        // Emits the same signal as a click, so the owner decides here too. With the switch
        // disabled, the action goes to the base class instead.
        if ((name == toggleAction() || name == pressAction()) && toggle().isEnabled())
            emit toggle().clicked();
        else
            QAccessibleWidget::doAction(name);
    }

private:
    MiniSwitch& toggle() const { return *static_cast<MiniSwitch*>(widget()); }
};

QAccessibleInterface* accessibleFactory(const QString&, QObject* object)
{
    if (auto* toggle = qobject_cast<MiniSwitch*>(object))
        return new MiniSwitchAccessible(toggle);
    // Null tells Qt that this factory does not handle the object, so it can try another.
    return nullptr;
}

} // namespace

MiniSwitch::MiniSwitch(QWidget* parent)
    : QWidget(parent)
{
    // A function static is initialised once, so the factory is installed with the first switch and
    // not again for later ones. The comma expression gives the static a value to hold.
    static const bool factoryInstalled = (QAccessible::installFactory(accessibleFactory), true);
    Q_UNUSED(factoryInstalled);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setFocusPolicy(Qt::TabFocus);
    setCursor(Qt::PointingHandCursor);
}

void MiniSwitch::setOn(bool on)
{
    if (on == m_on)
        return;
    m_on = on;
    update();
    if (QAccessible::isActive()) {
        // The event names which state changed, not its new value, so checked is set for on and off
        // alike. The value is read through state(), which is why m_on is updated before this.
        QAccessible::State checked;
        checked.checked = true;
        QAccessibleStateChangeEvent event(this, checked);
        QAccessible::updateAccessibility(&event);
    }
}

void MiniSwitch::setOpacity(qreal opacity)
{
    if (opacity == m_opacity)
        return;
    m_opacity = opacity;
    update();
}

QSize MiniSwitch::sizeHint() const
{
    return QSize(kWidth, kHeight);
}

void MiniSwitch::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(m_opacity);
    const QPalette& colors = palette();
    const QRectF track((width() - kWidth) / 2.0, (height() - kHeight) / 2.0, kWidth, kHeight);
    const qreal radius = kHeight / 2.0;
    QColor trackColor = m_on ? Look::accent(colors) : Look::label(Look::Label::tertiary, colors);
    if (m_pressed)
        trackColor = trackColor.darker(115);
    painter.setPen(Qt::NoPen);
    painter.setBrush(trackColor);
    painter.drawRoundedRect(track, radius, radius);

    // The knob measures 15 - 2 * 1.5 = 12. In a widget of the hinted size it starts at x 1.5 when
    // off and at 26 - 1.5 - 12 = 12.5 when on.
    const qreal knob = kHeight - 2 * kKnobInset;
    const qreal x = m_on ? track.right() - kKnobInset - knob : track.left() + kKnobInset;
    const QRectF knobRect(x, track.top() + kKnobInset, knob, knob);
    painter.setBrush(QColor(0, 0, 0, 40));
    painter.drawEllipse(knobRect.translated(0, 0.5));
    painter.setBrush(Qt::white);
    painter.drawEllipse(knobRect);
    if (hasFocus()) {
        QColor ring = Look::accent(colors);
        ring.setAlphaF(0.5f);
        painter.setPen(QPen(ring, 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(track.adjusted(-1, -1, 1, 1), radius + 1, radius + 1);
    }
}

void MiniSwitch::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return QWidget::mousePressEvent(event);
    // The base class is not called here: it would ignore the event and let it travel on to the
    // parent.
    m_pressed = true;
    update();
}

void MiniSwitch::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !m_pressed)
        return QWidget::mouseReleaseEvent(event);
    // Cleared before the signal, so the owner's slot already finds the switch released.
    m_pressed = false;
    update();
    // Letting go outside the widget cancels the click.
    if (rect().contains(event->position().toPoint()))
        emit clicked();
}

void MiniSwitch::mouseDoubleClickEvent(QMouseEvent* event)
{
    // The second click of a double click is one more click on the switch, never the row's
    // double click that opens the editor.
    mousePressEvent(event);
}

void MiniSwitch::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Space) {
        emit clicked();
        return;
    }
    QWidget::keyPressEvent(event);
}

} // namespace zelk
