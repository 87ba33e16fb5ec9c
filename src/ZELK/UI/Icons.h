#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QRectF>
#include <QStringList>
#include <QStringView>

class QPainter;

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

} // namespace Icons

} // namespace zelk
