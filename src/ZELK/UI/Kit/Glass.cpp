/*
 * Paints the sheen and rim of a glass surface straight onto a QPainter and builds its soft shadow
 * as a separate image. For a shadow, each layer's shape is drawn into an alpha mask, blurred by
 * blurAlpha() and composited in black onto one transparent image. A capsule whose width changes
 * can be blurred once, at stretchableWidth(), and then drawn at greater widths by
 * paintStretchedShadow(). Nothing is kept between calls, so reusing a shadow image is up to the
 * caller.
 */
#include "Glass.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace zelk::Glass {

namespace {

QPainterPath rounded(const QRectF& rect, qreal radius)
{
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    return path;
}

QColor white(qreal opacity)
{
    QColor color(Qt::white);
    color.setAlphaF(float(std::clamp(opacity, qreal(0), qreal(1))));
    return color;
}

// The widths of three box blurs whose succession approximates a Gaussian of `sigma`.
std::array<int, 3> boxSizes(qreal sigma)
{
    constexpr int n = 3;
    // A box of odd width w has variance (w * w - 1) / 12, and variances of successive blurs add
    // up. This is the width at which three equal boxes would reach sigma squared.
    const qreal ideal = std::sqrt(12 * sigma * sigma / n + 1);
    int lower = int(std::floor(ideal));
    // Only an odd box has a centre pixel; an even one would shift the image by half a pixel.
    if (lower % 2 == 0)
        --lower;
    const int upper = lower + 2;
    const qreal mIdeal = (12 * sigma * sigma - n * lower * lower - 4 * n * lower - 3 * n) / (-4.0 * lower - 4);
    // The number of passes that take the smaller box, to come nearest the wanted variance. For
    // sigma 2, ideal is 4.12, lower 3 and upper 5; mIdeal is 1.5, so m is 2 and the widths are 3,
    // 3 and 5.
    const int m = int(std::lround(mIdeal));
    std::array<int, 3> sizes{};
    for (int i = 0; i < n; ++i)
        sizes[i] = i < m ? lower : upper;
    return sizes;
}

// One box blur of radius `r` along rows (stride 1) or columns, from `in` to `out`.
void boxPass(const uchar* in, uchar* out, int lines, int length, qsizetype lineStep, qsizetype itemStep, int r)
{
    const int width = 2 * r + 1;
    for (int line = 0; line < lines; ++line) {
        const uchar* src = in + line * lineStep;
        uchar* dst = out + line * lineStep;
        // Outside the image counts as clear.
        int sum = 0;
        // The window of item 0 reaches from -r to r, of which only 0 to r can lie in the image.
        for (int i = 0; i <= std::min(r, length - 1); ++i)
            sum += src[i * itemStep];
        for (int i = 0; i < length; ++i) {
            // Adding half the width rounds to nearest. A full window of 255 gives 255 again, so
            // the result always fits a byte.
            dst[i * itemStep] = uchar((sum + width / 2) / width);
            const int entering = i + r + 1;
            const int leaving = i - r;
            if (entering < length)
                sum += src[entering * itemStep];
            if (leaving >= 0)
                sum -= src[leaving * itemStep];
        }
    }
}

} // namespace

void paintSheen(QPainter& painter, const QRectF& rect, qreal radius, qreal opacity)
{
    // The gradient ends at the vertical centre, and its last colour, clear white, carries on below
    // that.
    QLinearGradient gradient(rect.topLeft(), QPointF(rect.left(), rect.center().y()));
    gradient.setColorAt(0, white(opacity));
    gradient.setColorAt(1, white(0));
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(gradient);
    painter.drawPath(rounded(rect, radius));
    painter.restore();
}

void paintRim(QPainter& painter, const QRectF& rect, qreal radius, qreal top, qreal bottom)
{
    QLinearGradient gradient(rect.topLeft(), rect.bottomLeft());
    gradient.setColorAt(0, white(top));
    gradient.setColorAt(1, white(bottom));
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(QBrush(gradient), 1.0));
    // The pen is centred on its path, so moving the path in by half its width keeps the whole
    // stroke inside the shape. The radius shrinks by the same 0.5 to stay concentric.
    const QRectF inside = rect.adjusted(0.5, 0.5, -0.5, -0.5);
    painter.drawPath(rounded(inside, std::max(qreal(0), radius - 0.5)));
    painter.restore();
}

qreal stretchableWidth(qreal height, std::span<const ShadowLayer> layers)
{
    // Beyond three standard deviations a Gaussian has practically faded out.
    qreal reach = 0;
    for (const ShadowLayer& layer : layers)
        reach = std::max(reach, 3 * layer.blur);
    // The two round ends take up one height together, and the blur reaches inwards from both. For
    // height 30 and blur 1.5 this is 30 + 9 + 2 = 41, made 42 so that half the width is a whole
    // number of points.
    const qreal width = std::ceil(height + 2 * reach) + 2;
    return std::fmod(width, 2) == 0 ? width : width + 1;
}

// Draws three slices: left half, stretched middle column, right half. With referenceWidth 42,
// margin 10 and a shape 100 wide, they are 31, 58 and 31 wide, together 120, the shape and both
// margins. The margin must be the one the reference was made with.
void paintStretchedShadow(QPainter& painter, const QImage& reference, qreal referenceWidth, const QRectF& shape,
                          qreal margin)
{
    const qreal ratio = reference.devicePixelRatio();
    const QPointF origin = shape.topLeft() - QPointF(margin, margin);
    const qreal full = shape.height() + 2 * margin;
    const qreal split = margin + referenceWidth / 2;
    const qreal stretch = shape.width() - referenceWidth;
    // QImage::width() counts device pixels, while the target rectangles are in points; the source
    // rectangles below are in pixels again.
    const qreal rest = reference.width() / ratio - split;
    painter.drawImage(QRectF(origin, QSizeF(split, full)), reference, QRectF(0, 0, split * ratio, full * ratio));
    if (stretch > 0)
        painter.drawImage(QRectF(origin + QPointF(split, 0), QSizeF(stretch, full)), reference,
                          QRectF(split * ratio, 0, 1, full * ratio));
    painter.drawImage(QRectF(origin + QPointF(split + std::max(stretch, qreal(0)), 0), QSizeF(rest, full)), reference,
                      QRectF(split * ratio, 0, rest * ratio, full * ratio));
}

void blurAlpha(QImage& alpha, qreal sigma)
{
    if (sigma <= 0 || alpha.isNull())
        return;
    Q_ASSERT(alpha.format() == QImage::Format_Alpha8);
    const int w = alpha.width();
    const int h = alpha.height();
    const qsizetype stride = alpha.bytesPerLine();
    // Has the same stride as the image, so one set of steps addresses both buffers.
    std::vector<uchar> scratch(size_t(stride) * h);
    uchar* image = alpha.bits();
    for (const int size : boxSizes(sigma)) {
        const int r = (size - 1) / 2;
        boxPass(image, scratch.data(), h, w, stride, 1, r);
        // Swapping the two steps makes the same pass run down columns. It also brings the result
        // back into the image, ready for the next box.
        boxPass(scratch.data(), image, w, h, 1, stride, r);
    }
}

QImage shadow(QSizeF size, qreal radius, qreal margin, std::span<const ShadowLayer> layers, qreal devicePixelRatio,
              bool outsideOnly)
{
    const QSizeF full(size.width() + 2 * margin, size.height() + 2 * margin);
    const QSize pixels = (full * devicePixelRatio).toSize();
    QImage result(pixels, QImage::Format_ARGB32_Premultiplied);
    result.fill(Qt::transparent);
    const QRectF shape(QPointF(margin, margin), size);

    QPainter composite(&result);
    composite.scale(devicePixelRatio, devicePixelRatio);
    for (const ShadowLayer& layer : layers) {
        QImage mask(pixels, QImage::Format_Alpha8);
        mask.fill(0);
        {
            QPainter painter(&mask);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.scale(devicePixelRatio, devicePixelRatio);
            painter.setPen(Qt::NoPen);
            painter.setBrush(QColor(0, 0, 0, 255));
            painter.drawPath(rounded(shape.translated(0, layer.offsetY), radius));
        }
        blurAlpha(mask, layer.blur * devicePixelRatio);
        // An alpha image draws as black with its coverage.
        composite.setOpacity(layer.opacity);
        composite.drawImage(QRectF(QPointF(0, 0), full), mask);
    }
    // Otherwise the last layer's opacity would apply to the cut below and leave part of the shadow
    // inside the shape.
    composite.setOpacity(1.0);
    if (outsideOnly) {
        composite.setRenderHint(QPainter::Antialiasing);
        composite.setCompositionMode(QPainter::CompositionMode_DestinationOut);
        composite.setPen(Qt::NoPen);
        composite.setBrush(QColor(0, 0, 0, 255));
        // The cut is made at the shape's own place, not moved by offsetY, and after all layers, so
        // that none shows through.
        composite.drawPath(rounded(shape, radius));
    }
    composite.end();
    // Set last: both painters scale by the ratio themselves, and a ratio already on the image
    // would be applied a second time.
    result.setDevicePixelRatio(devicePixelRatio);
    return result;
}

} // namespace zelk::Glass
