#pragma once

#include <QImage>
#include <QString>

class QWidget;

namespace zelk::test {

enum class Appearance {
    light,
    dark,
};

// Makes widgets look the same on every machine: the Fusion style, DejaVu Sans (which covers
// Cyrillic) at 13 pixels as the application font, and Fusion's palette in `appearance`.
// Application-wide; call it before the widgets under test are made. Fails the running test
// when DejaVu Sans is not installed (fonts-dejavu-core).
void useScreenshotLook(Appearance appearance = Appearance::light);

// What lies behind a translucent widget in a rendering: its window colour, or a light or a
// dark desktop with a little content for the glass to show through.
enum class Backdrop {
    window,
    light,
    dark,
};

// `widget` and its children drawn at twice its size over `backdrop`, as it would be on
// screen (the widget need not be shown).
QImage render(QWidget& widget, Backdrop backdrop = Backdrop::window);

// The folder screenshots go to: <build>/artifacts/screenshots, made when missing.
QString screenshotFolder();

// Saves render(widget, backdrop) as "<name>.png" in screenshotFolder() and returns the file's
// path; fails the running test when it cannot be written.
QString saveScreenshot(QWidget& widget, const QString& name, Backdrop backdrop = Backdrop::window);

} // namespace zelk::test
