/*
 * Derives the text styles from the application's font and the colours from the palette passed in.
 * Nothing is cached, so a new font or palette takes effect at the next call. Colours that differ
 * between light and dark all ask isDark().
 */
#include "Look.h"

#include <QGuiApplication>

#include <cmath>

namespace zelk::Look {

namespace {

// `font` scaled to `numerator`/13 of the body size, in whichever unit it was given.
QFont scaled(int numerator)
{
    QFont font = body();
    const qreal factor = numerator / 13.0;
    // A font sized in points reports a pixel size of -1, so this picks the unit in use. 16 pixels
    // at 10/13 give 12.3, rounded to 12; the minimum of 1 keeps the size valid.
    if (font.pixelSize() > 0)
        font.setPixelSize(std::max(1, int(std::lround(font.pixelSize() * factor))));
    else
        font.setPointSizeF(font.pointSizeF() * factor);
    return font;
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
    return scaled(10);
}

QFont caption2()
{
    QFont font = scaled(10);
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
    // Lightness runs from 0 to 255, so 127 is dark and 128 light.
    return palette.color(QPalette::Window).lightness() < 128;
}

QColor label(Label level, const QPalette& palette)
{
    // The levels below replace the opacity of this colour and keep its hue.
    QColor color = palette.color(QPalette::WindowText);
    const bool dark = isDark(palette);
    switch (level) {
    case Label::primary:
        color.setAlphaF(0.85f);
        break;
    case Label::secondary:
        color.setAlphaF(dark ? 0.55f : 0.5f);
        break;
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

QColor accent(const QPalette& palette)
{
    return palette.color(QPalette::Highlight);
}

QColor barMaterial(const QPalette& palette)
{
    QColor color = palette.color(QPalette::Window);
    color.setAlphaF(0.92f);
    return color;
}

QColor glassTint(const QPalette& palette)
{
    // The last number is the opacity out of 255: about 72% in dark, 78% in light.
    return isDark(palette) ? QColor(36, 36, 40, 184) : QColor(250, 250, 252, 199);
}

} // namespace zelk::Look
