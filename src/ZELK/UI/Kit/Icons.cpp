/*
 * Turns the SVG symbols under the resource folder into coloured images, pixmaps and icons. Each
 * request finds its parsed file through renderer(), and tinted() renders it at the exact pixel
 * size and replaces its colour. Icons go through SymbolEngine, which keeps only name and colour
 * and renders when asked, so they stay sharp at any scale. An unknown name yields an empty result
 * or draws nothing. Tray icons take their ink from the palette at the moment they are made, and
 * onPaletteChange() tells an owner when to make them again.
 */
#include "Icons.h"

#include <QDir>
#include <QEvent>
#include <QGuiApplication>
#include <QFileInfo>
#include <QHash>
#include <QIconEngine>
#include <QImage>
#include <QPainter>
#include <QPalette>
#include <QSvgRenderer>

#include <memory>

namespace zelk::Icons {

namespace {

const QString kFolder = QStringLiteral(":/icons");

// One parsed renderer per symbol, made on first use and kept for the process.
QSvgRenderer* renderer(QStringView name)
{
    static QHash<QString, std::shared_ptr<QSvgRenderer>> cache;
    const QString key = name.toString();
    if (auto found = cache.constFind(key); found != cache.constEnd())
        return found->get();
    std::shared_ptr<QSvgRenderer> made;
    const QString path = kFolder + u'/' + key + QStringLiteral(".svg");
    if (QFileInfo::exists(path)) {
        made = std::make_shared<QSvgRenderer>(path);
        if (!made->isValid())
            made.reset();
    }
    // A failure is stored as well, so an unknown name is looked up on disk only once.
    cache.insert(key, made);
    return made.get();
}

// The largest rectangle of the symbol's aspect centred in `rect`.
QRectF fitted(const QSvgRenderer& svg, const QRectF& rect)
{
    QSizeF size = svg.viewBoxF().size();
    // Without a usable view box there is no aspect to keep, and the symbol fills the rectangle.
    if (size.isEmpty())
        return rect;
    size.scale(rect.size(), Qt::KeepAspectRatio);
    // A square symbol in a rectangle 40 by 20 becomes 20 by 20 and starts at x = 10.
    return QRectF(rect.center() - QPointF(size.width() / 2, size.height() / 2), size);
}

QImage tinted(QSvgRenderer& svg, QSize pixels, const QColor& color)
{
    QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    svg.render(&painter, fitted(svg, QRectF(QPointF(0, 0), QSizeF(pixels))));
    // The files are drawn in black; keep their coverage and take the colour.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    // SourceIn multiplies the colour's alpha by the coverage already there, so a translucent
    // colour gives a translucent symbol and the clear parts stay clear.
    painter.fillRect(image.rect(), color);
    return image;
}

class SymbolEngine final : public QIconEngine {
public:
    SymbolEngine(QString name, QColor color)
        : m_name(std::move(name))
        , m_color(color)
    {
    }

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override
    {
        // The namespace has to be spelled out, since inside the class plain paint means this
        // method.
        Icons::paint(*painter, rect, m_name, colorFor(mode));
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        return scaledPixmap(size, mode, state, 1.0);
    }

    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State, qreal scale) override
    {
        return Icons::pixmap(m_name, size, scale, colorFor(mode));
    }

    QIconEngine* clone() const override { return new SymbolEngine(m_name, m_color); }
    QString key() const override { return QStringLiteral("zelk-symbol"); }
    // No icon theme holds these symbols: a host that looks icons up by name (a tray host, an
    // exported menu) is given none and takes the pixels.
    QString iconName() override { return {}; }

private:
    QColor colorFor(QIcon::Mode mode) const
    {
        QColor color = m_color;
        // A disabled icon keeps its colour at 35 percent of its alpha; the other modes look like
        // the normal one.
        if (mode == QIcon::Disabled)
            color.setAlphaF(color.alphaF() * 0.35f);
        return color;
    }

    QString m_name;
    QColor m_color;
};

} // namespace

QStringList names()
{
    QStringList list;
    const QFileInfoList files = QDir(kFolder).entryInfoList({QStringLiteral("*.svg")}, QDir::Files, QDir::Name);
    for (const QFileInfo& file : files)
        list << file.completeBaseName();
    // Sorting files and sorting names can differ: "a-b.svg" comes before "a.svg", yet "a" comes
    // before "a-b".
    list.sort();
    return list;
}

bool contains(QStringView name)
{
    // Parses the file on first use, so a true answer means that it can be drawn and not just that
    // it exists.
    return renderer(name) != nullptr;
}

void paint(QPainter& painter, const QRectF& rect, QStringView name, const QColor& color)
{
    QSvgRenderer* svg = renderer(name);
    if (!svg || rect.isEmpty())
        return;
    const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    const QRectF target = fitted(*svg, rect);
    // Rendered in device pixels: 16 points at ratio 1.5 become 24 pixels. The lower bound of 1
    // keeps a tiny target from giving a null image.
    const QSize pixels = (target.size() * ratio).toSize().expandedTo(QSize(1, 1));
    painter.drawImage(target, tinted(*svg, pixels, color));
}

QPixmap pixmap(QStringView name, QSize size, qreal devicePixelRatio, const QColor& color)
{
    QSvgRenderer* svg = renderer(name);
    if (!svg || size.isEmpty())
        return {};
    // The pixmap has the full requested size, with clear edges where the symbol's aspect differs.
    QImage image = tinted(*svg, (QSizeF(size) * devicePixelRatio).toSize(), color);
    image.setDevicePixelRatio(devicePixelRatio);
    return QPixmap::fromImage(std::move(image));
}

QIcon icon(QStringView name, const QColor& color)
{
    if (!contains(name))
        return {};
    // QIcon takes ownership of the engine.
    return QIcon(new SymbolEngine(name.toString(), color));
}

QColor trayInk(const QPalette& palette)
{
    // Light ink on a dark window colour and dark ink on a light one, split at the middle of the
    // lightness range of 0 to 255.
    return palette.color(QPalette::Window).lightness() < 128 ? QColor(0xf2, 0xf2, 0xf4) : QColor(0x26, 0x26, 0x2a);
}

QIcon trayIcon(QStringView name)
{
    return icon(name, trayInk(QGuiApplication::palette()));
}

namespace {

// Lives as a child of its owner, and Qt drops the event filter when it is destroyed, so the
// callback can't outlast the owner.
class PaletteWatch final : public QObject {
public:
    PaletteWatch(QObject* owner, std::function<void()> changed)
        : QObject(owner)
        , m_changed(std::move(changed))
    {
        qApp->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // A filter on the application sees the events of its other objects too; without this test
        // the callback could run many times for one change.
        if (watched == qApp && event->type() == QEvent::ApplicationPaletteChange)
            m_changed();
        // Only listens: the event goes on to its receiver.
        return false;
    }

private:
    std::function<void()> m_changed;
};

} // namespace

void onPaletteChange(QObject* owner, std::function<void()> changed)
{
    new PaletteWatch(owner, std::move(changed));
}

} // namespace zelk::Icons
