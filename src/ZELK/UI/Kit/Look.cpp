/*
 * Derives fonts from the application's font and colours from the palette passed in, and holds no
 * state of its own. The text styles start at body(), so they follow a change of the application's
 * font at the next call. Primary and secondary labels, orangeText() and accentText() go through
 * readable(), which flattens an ink with over(), measures it with contrast() and mixes it toward a
 * stronger colour until it passes. Fills such as accent() and orange() are returned unadjusted.
 */
#include "Look.h"

#include <QGuiApplication>
#include <QScreen>

#include <QList>

#include <algorithm>

#include <cmath>

namespace zelk::Look {

namespace {

// `font` scaled to `numerator`/13 of the body size, in whichever unit it was given.
QFont scaled(int numerator)
{
    QFont font = body();
    const qreal factor = numerator / 13.0;
    // A font set in points reports a pixel size of -1, so the sign picks the unit. For callout() a
    // body of 13 pixels becomes 12.
    if (font.pixelSize() > 0)
        font.setPixelSize(std::max(1, int(std::lround(font.pixelSize() * factor))));
    else
        font.setPointSizeF(font.pointSizeF() * factor);
    return font;
}

// `from` moved `t` (0 to 1) of the way to `to`, opaque.
QColor mix(const QColor& from, const QColor& to, double t)
{
    return QColor::fromRgbF(float(from.redF() + (to.redF() - from.redF()) * t),
                            float(from.greenF() + (to.greenF() - from.greenF()) * t),
                            float(from.blueF() + (to.blueF() - from.blueF()) * t));
}

// The relative luminance of an sRGB colour (WCAG 2).
double luminance(const QColor& color)
{
    // sRGB channels are gamma encoded and must be made linear before they are summed. The weights
    // add up to 1, so white gives 1 and black 0.
    const auto linear = [](double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
    const QColor rgb = color.toRgb();
    return 0.2126 * linear(rgb.redF()) + 0.7152 * linear(rgb.greenF()) + 0.0722 * linear(rgb.blueF());
}

} // namespace

QFont body()
{
    return QGuiApplication::font();
}

QFont callout()
{
    return scaled(12);
}

QFont caption()
{
    // The desktop's small font: 0.85 of the body, at least 9 points.
    constexpr qreal kSmall = 0.85;
    constexpr qreal kLeastPoints = 9;
    QFont font = body();
    if (font.pixelSize() > 0) {
        // Turns the 9 point floor into pixels, 72 points to the inch: at 96 dpi it is 12, so a 13
        // pixel body gives max(12, 11) = 12. Without a screen 96 dpi is assumed.
        const qreal dpi = QGuiApplication::primaryScreen() ? QGuiApplication::primaryScreen()->logicalDotsPerInchY()
                                                           : 96.0;
        const int least = int(std::ceil(kLeastPoints * dpi / 72.0));
        font.setPixelSize(std::max(least, int(std::lround(font.pixelSize() * kSmall))));
    } else {
        font.setPointSizeF(std::max(kLeastPoints, font.pointSizeF() * kSmall));
    }
    return font;
}

QFont caption2()
{
    QFont font = caption();
    // The second caption style sets its letters a little wider apart.
    font.setLetterSpacing(QFont::AbsoluteSpacing, 0.2);
    return font;
}

QFont semibold(QFont font)
{
    font.setWeight(QFont::DemiBold);
    return font;
}

bool isDark(const QPalette& palette)
{
    // Lightness runs from 0 to 255, so this splits at the middle.
    return palette.color(QPalette::Window).lightness() < 128;
}

QColor label(Label level, const QPalette& palette)
{
    QColor color = palette.color(QPalette::WindowText);
    const bool dark = isDark(palette);
    switch (level) {
    case Label::primary:
        color.setAlphaF(0.85f);
        return readable(color, palette);
    case Label::secondary:
        color.setAlphaF(dark ? 0.55f : 0.5f);
        return readable(color, palette);
    // The two faint levels skip readable() and keep their alpha, so they blend with whatever they
    // are painted on.
    case Label::tertiary:
        color.setAlphaF(dark ? 0.25f : 0.26f);
        break;
    case Label::quaternary:
        color.setAlphaF(0.1f);
        break;
    }
    return color;
}

QColor orange(const QPalette& palette)
{
    return isDark(palette) ? QColor(255, 159, 10) : QColor(255, 149, 0);
}

QColor orangeText(const QPalette& palette)
{
    return readable(orange(palette), palette);
}

QColor accent(const QPalette& palette)
{
    return palette.color(QPalette::Highlight);
}

QColor accentText(const QPalette& palette)
{
    return readable(accent(palette), palette);
}

QColor over(const QColor& top, const QColor& bottom)
{
    const double a = top.alphaF();
    return QColor::fromRgbF(float(top.redF() * a + bottom.redF() * (1 - a)),
                            float(top.greenF() * a + bottom.greenF() * (1 - a)),
                            float(top.blueF() * a + bottom.blueF() * (1 - a)));
}

double contrast(const QColor& a, const QColor& b)
{
    const double la = luminance(a);
    const double lb = luminance(b);
    // The 0.05 terms keep the division defined for black: white on black is 1.05 / 0.05 = 21.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor readable(const QColor& ink, const QPalette& palette, std::initializer_list<QColor> alsoOver)
{
    QList<QColor> grounds{palette.color(QPalette::Window), palette.color(QPalette::Base)};
    grounds.append(QList<QColor>(alsoOver));
    // A translucent ink looks different over each ground, so it is flattened onto each one before
    // it is measured.
    const auto reads = [&](const QColor& color) {
        return std::all_of(grounds.cbegin(), grounds.cend(), [&](const QColor& ground) {
            return contrast(over(color, ground), ground) >= minimumTextContrast;
        });
    };
    if (reads(ink))
        return ink;
    // Toward the text colour, or toward black or white when the text colour itself is faint.
    const QColor text = palette.color(QPalette::WindowText);
    // The mix ends at this colour, so it has to be strong itself: on a dark palette, text of
    // lightness 180 is replaced by white.
    const QColor target = isDark(palette) ? (text.lightness() > 200 ? text : QColor(Qt::white))
                                          : (text.lightness() < 56 ? text : QColor(Qt::black));
    const QColor start = over(ink, palette.color(QPalette::Window));
    QColor mixed = start;
    // Moves in steps of 2 percent and stops at the first mix that reads, which may be the
    // flattened ink itself. Step 50 reaches the target, which is then returned whatever it
    // measures.
    for (int step = 1; step <= 50 && !reads(mixed); ++step)
        mixed = mix(start, target, step / 50.0);
    return mixed;
}

QColor barMaterial(const QPalette& palette)
{
    QColor color = palette.color(QPalette::Window);
    color.setAlphaF(0.92f);
    return color;
}

QColor glassTint(const QPalette& palette)
{
    return isDark(palette) ? QColor(36, 36, 40, 184) : QColor(250, 250, 252, 199);
}

} // namespace zelk::Look
