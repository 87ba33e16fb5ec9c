#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QRectF>
#include <QStringList>
#include <QStringView>

#include <functional>

class QObject;
class QPainter;
class QPalette;

namespace zelk {

// The interface's symbols: monochrome SVG files of our own in the ":/icons" resource, named
// after the symbols the interface asks for ("waveform", "gearshape", ...), drawn in any colour
// at any size. No icon theme is involved, so they look the same everywhere. Main thread.
namespace Icons {

// Every symbol the resource holds, sorted.
QStringList names();

// Whether `name` is one of names().
bool contains(QStringView name);

// Draws the symbol into `rect` (its aspect kept, centred) in `color`. Nothing for an unknown name.
void paint(QPainter& painter, const QRectF& rect, QStringView name, const QColor& color);

// The symbol as a pixmap of `size` points at `devicePixelRatio`, transparent around it.
// A null pixmap for an unknown name.
QPixmap pixmap(QStringView name, QSize size, qreal devicePixelRatio, const QColor& color);

// The symbol as an icon drawn afresh at every size it is asked for: `color` when normal or
// active, at a lower opacity when disabled. A null icon for an unknown name.
QIcon icon(QStringView name, const QColor& color);

// The ink of the tray item's symbol: near white over a dark appearance, near black over a
// light one, so that it stands out from a panel drawn in the desktop's palette.
QColor trayInk(const QPalette& palette);
// The tray item's symbol in trayInk() of the application's current palette.
QIcon trayIcon(QStringView name);
// Calls `changed` whenever the application's palette changes (the desktop switched between
// light and dark), for as long as `owner` lives.
void onPaletteChange(QObject* owner, std::function<void()> changed);

} // namespace Icons

} // namespace zelk
