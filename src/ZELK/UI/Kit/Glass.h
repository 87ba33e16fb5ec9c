#pragma once

#include <QColor>
#include <QImage>
#include <QRectF>

#include <span>

class QPainter;

namespace zelk {

// The layers of a glass surface, painted by our own code: a sheen on its upper half, a thin
// bright rim inside its edge, and soft shadows blurred here (no graphics effect involved).
// The shapes are rounded rectangles; a radius of half the height makes a capsule.
namespace Glass {

// Fills the shape with white from `opacity` at its top edge to clear at its vertical centre.
void paintSheen(QPainter& painter, const QRectF& rect, qreal radius, qreal opacity = 0.24);

// Strokes a 1-point border inside the shape's edge, white from `top` opacity at the top to
// `bottom` opacity at the bottom.
void paintRim(QPainter& painter, const QRectF& rect, qreal radius, qreal top = 0.6, qreal bottom = 0.04);

// One black copy of the shape beneath it: its opacity, its blur radius (the Gaussian's
// standard deviation) and how far down it is moved, in points.
struct ShadowLayer {
    qreal opacity;
    qreal blur;
    qreal offsetY;
};

// The shadow of a shape of `size` and `radius`: the layers drawn in order, each over the one
// before, on a transparent image that reaches `margin` beyond the shape on every side, at
// `devicePixelRatio`. With `outsideOnly` the shape itself is cut out, so that a translucent
// surface drawn over it never shows its own shadow. Draw the image at the shape's top-left
// corner less `margin`.
QImage shadow(QSizeF size, qreal radius, qreal margin, std::span<const ShadowLayer> layers, qreal devicePixelRatio,
              bool outsideOnly);

// The narrowest width from which a horizontal capsule's shadow of `height` can be stretched:
// the middle column of its straight part then lies beyond the reach of every layer's blur.
qreal stretchableWidth(qreal height, std::span<const ShadowLayer> layers);

// Draws the shadow of a horizontal capsule `shape` from `reference`, the shadow() of a capsule
// of the same height and `referenceWidth` (at least stretchableWidth(), even), by repeating
// its middle column: the same picture as the capsule's own shadow, without blurring anew.
void paintStretchedShadow(QPainter& painter, const QImage& reference, qreal referenceWidth, const QRectF& shape,
                          qreal margin);

// Blurs an 8-bit alpha image in place with a Gaussian of `sigma` pixels (three box blurs).
void blurAlpha(QImage& alpha, qreal sigma);

} // namespace Glass

} // namespace zelk
