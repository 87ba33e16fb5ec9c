#pragma once

#include <QColor>
#include <QFont>
#include <QPalette>

#include <initializer_list>

namespace zelk {

// Our tokens for what the design tokens (DS) leave to the platform: the text styles, the
// semantic label colours, orange, the accent, the bar material and the glass tint. Colours
// follow the palette they are given, so a view passes its own palette() and looks right in a
// light and in a dark appearance. Main thread.
namespace Look {

// The body text is the application's font; the callout is 12/13 of it. The captions, the
// secondary text of rows, footers and notes, are the desktop's small font: 0.85 of the body,
// and never below 9 points, so that they stay readable at 1x.
QFont body();
QFont callout();
QFont caption();
QFont caption2();
// `font` in the semibold weight.
QFont semibold(QFont font);

// The levels of the hierarchical foreground style: the palette's text colour at falling
// opacities, primary for content, secondary for supporting text, tertiary for unavailable
// text, quaternary for faint fills. Primary and secondary are text and always readable (see
// readable()); secondary is then opaque.
enum class Label {
    primary,
    secondary,
    tertiary,
    quaternary,
};
QColor label(Label level, const QPalette& palette);

// Whether the palette is a dark appearance (a dark window colour).
bool isDark(const QPalette& palette);

// The platform's standard orange (fallback microphone, warnings), for symbols and dots.
QColor orange(const QPalette& palette);
// Orange for text: the same hue, dark or light enough to read (see readable()).
QColor orangeText(const QPalette& palette);
// The accent colour: the palette's highlight, for fills and symbols.
QColor accent(const QPalette& palette);
// The accent for text (links, the copy button, the engine chip): readable, as above.
QColor accentText(const QPalette& palette);

// `top` (with its alpha) painted over the opaque `bottom`: the opaque result.
QColor over(const QColor& top, const QColor& bottom);

// The contrast ratio of two opaque colours by WCAG 2: from 1 (the same) to 21 (black on white).
double contrast(const QColor& a, const QColor& b);
// The least contrast every text must have against what lies behind it (WCAG AA).
constexpr double minimumTextContrast = 4.5;
// `ink` as text over the palette's window and base colours and any `alsoOver` (opaque):
// unchanged (its own alpha kept) when it already reads at minimumTextContrast over each,
// otherwise opaque and moved toward the palette's text colour, its hue kept as a tint, just
// far enough to read.
QColor readable(const QColor& ink, const QPalette& palette, std::initializer_list<QColor> alsoOver = {});
// The translucent fill of a bar laid over content (toolbars, footers).
QColor barMaterial(const QPalette& palette);
// The tint of a clear glass surface (the capsule, the selected segment): light over a light
// appearance, dark over a dark one, translucent enough to let the backdrop show.
QColor glassTint(const QPalette& palette);

} // namespace Look

} // namespace zelk
