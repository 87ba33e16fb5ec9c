#pragma once

#include <QProxyStyle>

namespace zelk {

// The look of a scroll bar in a window that scrolls a form: a slim rounded knob on a clear
// track, without arrow buttons, that widens a little under the pointer. Set it on the scroll
// bar alone (QWidget::setStyle); everything else comes from the application's style. Main
// thread.
class SlimScrollBarStyle final : public QProxyStyle {
    Q_OBJECT

public:
    SlimScrollBarStyle();

    int pixelMetric(PixelMetric metric, const QStyleOption* option = nullptr,
                    const QWidget* widget = nullptr) const override;
    QRect subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl subControl,
                         const QWidget* widget = nullptr) const override;
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                            const QWidget* widget = nullptr) const override;
    int styleHint(StyleHint hint, const QStyleOption* option = nullptr, const QWidget* widget = nullptr,
                  QStyleHintReturn* returnData = nullptr) const override;
};

} // namespace zelk
