/*
 * Replaces the metrics, geometry and painting of scroll bars and leaves other requests to
 * QProxyStyle. subControlRect() is the centre: from the option's range, page and position it works
 * out the knob and the track on either side. drawComplexControl() asks it for the knob and paints
 * a thinner shape there. Qt uses the same rectangles for hit testing, so the knob can be grabbed
 * across the full width of the bar, not just on the painted shape.
 */
#include "SlimScrollBarStyle.h"

#include "ZELK/UI/Kit/DesignSystem.h"
#include "ZELK/UI/Kit/Look.h"

#include <QPainter>
#include <QStyleOptionSlider>

#include <algorithm>
#include <climits>

namespace zelk {

namespace {

constexpr int kExtent = 12;
constexpr int kMinimumKnob = 32;
constexpr qreal kKnob = 6;
constexpr qreal kKnobHovered = 8;

} // namespace

SlimScrollBarStyle::SlimScrollBarStyle()
    : QProxyStyle()
{
}

int SlimScrollBarStyle::pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const
{
    switch (metric) {
    case PM_ScrollBarExtent:
        return kExtent;
    case PM_ScrollBarSliderMin:
        return kMinimumKnob;
    default:
        return QProxyStyle::pixelMetric(metric, option, widget);
    }
}

int SlimScrollBarStyle::styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                                  QStyleHintReturn* returnData) const
{
    // A click on the track jumps there, as on the desktops that draw slim bars.
    if (hint == SH_ScrollBar_LeftClickAbsolutePosition)
        return true;
    return QProxyStyle::styleHint(hint, option, widget, returnData);
}

QRect SlimScrollBarStyle::subControlRect(ComplexControl control, const QStyleOptionComplex* option,
                                         SubControl subControl, const QWidget* widget) const
{
    // The cast gives null for an option of another type, which is then left to the base class.
    const auto* bar = qstyleoption_cast<const QStyleOptionSlider*>(option);
    if (control != CC_ScrollBar || !bar)
        return QProxyStyle::subControlRect(control, option, subControl, widget);

    const bool horizontal = bar->orientation == Qt::Horizontal;
    const QRect whole = bar->rect;
    const int length = horizontal ? whole.width() : whole.height();
    // With nothing to scroll, the knob keeps the whole length.
    int knob = length;
    if (bar->maximum != bar->minimum) {
        // The distance between two ints can exceed an int, and so can the page times the length,
        // hence 64 bits.
        const qint64 range = qint64(bar->maximum) - bar->minimum;
        // The knob's share of the bar is the page's share of the whole content: page 100, range
        // 300 and length 200 give 100 * 200 / 400 = 50.
        knob = int(qint64(bar->pageStep) * length / (range + bar->pageStep));
        // Keeps the knob large enough to grab: page 100, range 9900 and length 200 would give 2,
        // raised to 32.
        if (knob < kMinimumKnob || range > INT_MAX / 2)
            knob = kMinimumKnob;
        // A bar shorter than the least knob is filled by it, so length - knob never goes negative
        // below.
        knob = std::min(knob, length);
    }
    // The knob travels over length - knob: with a knob of 50 in 200, position 150 of 0 to 300
    // starts it at 75. upsideDown reverses the direction.
    const int start = sliderPositionFromValue(bar->minimum, bar->maximum, bar->sliderPosition, length - knob,
                                              bar->upsideDown);
    const auto span = [&](int from, int size) {
        return horizontal ? QRect(whole.left() + from, whole.top(), size, whole.height())
                          : QRect(whole.left(), whole.top() + from, whole.width(), size);
    };
    // Slider and page areas meet without gap or overlap: in that example 0 to 75, 75 to 125 and
    // 125 to 200.
    switch (subControl) {
    case SC_ScrollBarSlider:
        return span(start, knob);
    case SC_ScrollBarSubPage:
        return span(0, start);
    case SC_ScrollBarAddPage:
        return span(start + knob, length - start - knob);
    case SC_ScrollBarGroove:
        return whole;
    default: // no arrow buttons
        return {};
    }
}

void SlimScrollBarStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                                            QPainter* painter, const QWidget* widget) const
{
    const auto* bar = qstyleoption_cast<const QStyleOptionSlider*>(option);
    if (control != CC_ScrollBar || !bar) {
        QProxyStyle::drawComplexControl(control, option, painter, widget);
        return;
    }
    if (bar->maximum == bar->minimum)
        return;
    const bool active = (bar->state & State_MouseOver) || (bar->activeSubControls & SC_ScrollBarSlider);
    const qreal thickness = active ? kKnobHovered : kKnob;
    const QRectF knob = subControlRect(control, option, SC_ScrollBarSlider, widget);
    const bool horizontal = bar->orientation == Qt::Horizontal;
    // The knob keeps to the far edge, clear of the content beside the bar.
    const qreal inset = DS::Space::tight / 2;
    const QRectF shape = horizontal
        ? QRectF(knob.left() + inset, knob.bottom() + 1 - inset - thickness, knob.width() - 2 * inset, thickness)
        : QRectF(knob.right() + 1 - inset - thickness, knob.top() + inset, thickness, knob.height() - 2 * inset);
    QColor fill = bar->palette.color(QPalette::WindowText);
    fill.setAlphaF(active ? 0.45f : 0.3f);
    // The painter belongs to the caller, so its pen, brush and hints are put back afterwards.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(Qt::NoPen);
    painter->setBrush(fill);
    painter->drawRoundedRect(shape, thickness / 2, thickness / 2);
    painter->restore();
}

} // namespace zelk
