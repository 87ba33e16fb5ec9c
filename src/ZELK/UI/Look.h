#pragma once

#include <QColor>
#include <QFont>
#include <QPalette>

namespace zelk {

// Our tokens for what the design tokens (DS) leave to the platform: the text styles, the
// semantic label colours, orange, the accent, the bar material and the glass tint. Colours
// follow the palette they are given, so a view passes its own palette() and looks right in a
// light and in a dark appearance. Main thread.
namespace Look {

// The body text is the application's font; the other styles are sized against it in the
// proportions of a desktop type ramp (body 13, callout 12, caption 10, caption 2 10).
QFont body();
QFont callout();
QFont caption();
QFont caption2();
// `font` in the semibold weight.
QFont semibold(QFont font);

// The levels of the hierarchical foreground style: the palette's text colour at falling
// opacities, primary for content, secondary for supporting text, tertiary for unavailable
// text, quaternary for faint fills.
enum class Label {
    primary,
    secondary,
    tertiary,
    quaternary,
};
QColor label(Label level, const QPalette& palette);

// Whether the palette is a dark appearance (a dark window colour).
bool isDark(const QPalette& palette);

// The platform's standard orange (fallback microphone, warnings).
QColor orange(const QPalette& palette);
// The accent colour: the palette's highlight.
QColor accent(const QPalette& palette);
// The translucent fill of a bar laid over content (toolbars, footers).
QColor barMaterial(const QPalette& palette);
// The tint of a clear glass surface (the capsule, the selected segment): light over a light
// appearance, dark over a dark one, translucent enough to let the backdrop show.
QColor glassTint(const QPalette& palette);

} // namespace Look

} // namespace zelk
