/*
 * Draws widgets into images without showing them and saves these as PNG files, with style, font
 * and palette pinned so that the desktop's settings do not alter the result. A test first calls
 * useScreenshotLook, which changes application-wide state, then builds its widgets and hands them
 * to saveScreenshot. That goes through render, which settles the layout, paints a backdrop and
 * draws the widget over it. A font that does not load or a file that cannot be written is reported
 * as a non-fatal test failure, so the calling test runs on.
 */
#include "Screenshots.h"

#include <QApplication>
#include <QDir>
#include <QFontDatabase>
#include <QLayout>
#include <QLinearGradient>
#include <QPainter>
#include <QStyle>
#include <QStyleFactory>
#include <QWidget>
#include <gtest/gtest.h>

#include <cmath>

namespace zelk::test {

namespace {

constexpr qreal kScale = 2.0;
const QString kFamily = QStringLiteral("DejaVu Sans");

// The work is done once per process and its outcome kept, so a failure is remembered too and not
// tried again.
bool loadFonts()
{
    static const bool loaded = [] {
        bool any = false;
        for (const char* file : {"DejaVuSans.ttf", "DejaVuSans-Bold.ttf"}) {
            const QString path = QStringLiteral("/usr/share/fonts/truetype/dejavu/") + QLatin1String(file);
            // addApplicationFont returns -1 on failure. The call stands left of the || so that the
            // bold file is still loaded after the regular one has succeeded.
            any = QFontDatabase::addApplicationFont(path) >= 0 || any;
        }
        return any && QFontDatabase::families().contains(kFamily);
    }();
    return loaded;
}

QPalette darkPalette()
{
    QPalette palette;
    const QColor window(40, 40, 44);
    const QColor base(30, 30, 33);
    const QColor text(236, 236, 240);
    palette.setColor(QPalette::Window, window);
    palette.setColor(QPalette::WindowText, text);
    palette.setColor(QPalette::Base, base);
    palette.setColor(QPalette::AlternateBase, window);
    palette.setColor(QPalette::ToolTipBase, base);
    palette.setColor(QPalette::ToolTipText, text);
    palette.setColor(QPalette::PlaceholderText, QColor(140, 140, 146));
    palette.setColor(QPalette::Text, text);
    palette.setColor(QPalette::Button, QColor(56, 56, 61));
    palette.setColor(QPalette::ButtonText, text);
    palette.setColor(QPalette::BrightText, Qt::white);
    palette.setColor(QPalette::Light, QColor(72, 72, 78));
    palette.setColor(QPalette::Midlight, QColor(60, 60, 66));
    palette.setColor(QPalette::Mid, QColor(36, 36, 40));
    palette.setColor(QPalette::Dark, QColor(22, 22, 25));
    palette.setColor(QPalette::Shadow, Qt::black);
    palette.setColor(QPalette::Highlight, QColor(10, 132, 255));
    palette.setColor(QPalette::HighlightedText, Qt::white);
    palette.setColor(QPalette::Link, QColor(64, 156, 255));
    const QColor disabled(120, 120, 126);
    // setColor without a group sets the colour for all groups, so the greyed texts must come after
    // the general ones or they would be overwritten.
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        palette.setColor(QPalette::Disabled, role, disabled);
    return palette;
}

void paintBackdrop(QPainter& painter, const QRectF& rect, Backdrop backdrop, const QColor& window)
{
    if (backdrop == Backdrop::window) {
        painter.fillRect(rect, window);
        return;
    }
    const bool light = backdrop == Backdrop::light;
    QLinearGradient wash(rect.topLeft(), rect.bottomRight());
    wash.setColorAt(0, light ? QColor(238, 242, 248) : QColor(44, 48, 60));
    wash.setColorAt(1, light ? QColor(214, 222, 234) : QColor(16, 18, 24));
    painter.fillRect(rect, wash);
    // Lines of a document behind the glass, so that its translucency shows.
    painter.save();
    painter.setPen(Qt::NoPen);
    painter.setBrush(light ? QColor(60, 70, 90, 40) : QColor(200, 210, 230, 36));
    // Bars 8 high, one every 22 units. The fraction of y * 0.37 makes their lengths uneven but the
    // same on every run: at y = 14 it is 0.18, so the bar takes 0.613 of the width, less 36 for
    // the margins.
    for (qreal y = rect.top() + 14; y < rect.bottom(); y += 22) {
        const qreal width = rect.width() * (0.55 + 0.35 * std::fmod(y * 0.37, 1.0));
        painter.drawRoundedRect(QRectF(rect.left() + 18, y, width - 36, 8), 4, 4);
    }
    painter.restore();
}

} // namespace

void useScreenshotLook(Appearance appearance)
{
    if (!loadFonts())
        ADD_FAILURE() << "DejaVu Sans is not installed (fonts-dejavu-core)";
    // The style is set before the palette, because the light palette is read from the style then
    // in force.
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QFont font(kFamily);
    font.setPixelSize(13);
    font.setHintingPreference(QFont::PreferNoHinting);
    QApplication::setFont(font);
    QApplication::setPalette(appearance == Appearance::dark ? darkPalette() : QApplication::style()->standardPalette());
}

QImage render(QWidget& widget, Backdrop backdrop)
{
    // A widget that was never shown has not been polished or laid out yet; without these steps its
    // children could be drawn at stale positions and sizes.
    widget.ensurePolished();
    if (widget.layout())
        widget.layout()->activate();
    QImage image(widget.size() * kScale, QImage::Format_ARGB32_Premultiplied);
    // With the ratio set before the painter starts, drawing stays in widget units: a 300 by 200
    // widget fills an image of 600 by 400 pixels.
    image.setDevicePixelRatio(kScale);
    QPainter painter(&image);
    paintBackdrop(painter, QRectF(QPointF(0, 0), QSizeF(widget.size())), backdrop,
                  widget.palette().color(QPalette::Window));
    QWidget::RenderFlags flags = QWidget::DrawChildren;
    // A translucent widget is drawn without its window background, which could otherwise hide the
    // backdrop painted just before.
    if (!widget.testAttribute(Qt::WA_TranslucentBackground))
        flags |= QWidget::DrawWindowBackground;
    widget.render(&painter, QPoint(), QRegion(), flags);
    painter.end();
    return image;
}

QString screenshotFolder()
{
    const QString folder = QStringLiteral(ZELK_ARTIFACTS_DIR "/screenshots");
    QDir().mkpath(folder);
    return folder;
}

QString saveScreenshot(QWidget& widget, const QString& name, Backdrop backdrop)
{
    // The name goes into the path as it is, and an earlier file of the same name is replaced.
    const QString path = screenshotFolder() + u'/' + name + QStringLiteral(".png");
    if (!render(widget, backdrop).save(path, "PNG")) {
        ADD_FAILURE() << "could not write " << path.toStdString();
        return {};
    }
    return path;
}

} // namespace zelk::test
