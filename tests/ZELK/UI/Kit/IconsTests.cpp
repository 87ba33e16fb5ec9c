/*
 * Renders the named symbols to pixels and checks their colour, holes, modes and how the tray
 * symbol follows the desktop's appearance. coverage() is the common measure: it counts
 * full-strength pixels and pixels of a wrong colour. The appearance is global to the process, so
 * the suite sets it once at the start, and tests that change it put a light or default look back
 * at their end.
 */
#include "Screenshots.h"
#include "TextPrinters.h"
#include "ZELK/UI/Kit/Icons.h"
#include "ZELK/UI/Kit/Look.h"

#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QWidget>
#include <gtest/gtest.h>

#include <cstdlib>

namespace zelk {
namespace {

// The symbols the windows, the menu and the capsule ask for by name.
const QStringList kSymbols = {
    QStringLiteral("arrow.right"),
    QStringLiteral("character.book.closed"),
    QStringLiteral("exclamationmark.triangle.fill"),
    QStringLiteral("eye.slash"),
    QStringLiteral("gearshape"),
    QStringLiteral("magnifyingglass"),
    QStringLiteral("plus"),
    QStringLiteral("record.circle"),
    QStringLiteral("stop.fill"),
    QStringLiteral("waveform"),
    QStringLiteral("waveform.circle.fill"),
};

// The two counts are independent: an opaque pixel of the wrong colour is in both.
struct Coverage {
    int opaque = 0; // pixels drawn at full strength
    int other = 0; // pixels drawn in another colour than the one asked for
};

Coverage coverage(const QImage& image, const QColor& color)
{
    Coverage result;
    // The plain format stores colours unpremultiplied, so a half-transparent edge pixel can be
    // compared with the full colour directly.
    const QImage plain = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < plain.height(); ++y) {
        for (int x = 0; x < plain.width(); ++x) {
            const QColor pixel = plain.pixelColor(x, y);
            // A fully transparent pixel has no colour left to compare.
            if (pixel.alpha() == 0)
                continue;
            if (pixel.alpha() == 255)
                ++result.opaque;
            // Edge pixels keep their colour only as exactly as premultiplied alpha stores it.
            const int slack = 255 / pixel.alpha() + 1;
            if (std::abs(pixel.red() - color.red()) > slack || std::abs(pixel.green() - color.green()) > slack
                || std::abs(pixel.blue() - color.blue()) > slack)
                ++result.other;
        }
    }
    return result;
}

class IconsTest : public ::testing::Test {
protected:
    // Runs once before the first test of the suite, not before each one.
    static void SetUpTestSuite() { test::useScreenshotLook(); }
};

TEST_F(IconsTest, EverySymbolTheInterfaceNamesIsInTheResource)
{
    // Compares order as well as content, so a symbol added to the resource needs its entry in
    // kSymbols at the matching place.
    EXPECT_EQ(Icons::names(), kSymbols);
    for (const QString& name : kSymbols)
        EXPECT_TRUE(Icons::contains(name)) << name.toStdString();
}

TEST_F(IconsTest, SymbolsDrawInTheColourAskedForAndNothingElse)
{
    const QColor colors[] = {QColor(255, 59, 48), QColor(20, 20, 20), QColor(250, 250, 250)};
    for (const QString& name : kSymbols) {
        for (const QColor& color : colors) {
            SCOPED_TRACE(name.toStdString() + " in " + color.name().toStdString());
            const QPixmap pixmap = Icons::pixmap(name, QSize(20, 20), 2.0, color);
            // 20 units at a ratio of 2 make 40 pixels a side.
            ASSERT_EQ(pixmap.size(), QSize(40, 40));
            EXPECT_EQ(pixmap.devicePixelRatio(), 2.0);
            const Coverage drawn = coverage(pixmap.toImage(), color);
            EXPECT_GT(drawn.opaque, 40) << "the symbol is missing or faint";
            // The limit is 1200 of the 1600 pixels; a symbol rendered as a filled square would
            // exceed it.
            EXPECT_LT(drawn.opaque, 40 * 40 * 3 / 4) << "the symbol fills its whole square";
            EXPECT_EQ(drawn.other, 0);
        }
    }
}

TEST_F(IconsTest, CutOutShapesLeaveTheirHolesClear)
{
    // The disc's bars and the triangle's mark are holes: the centre shows what lies behind.
    for (const QString& name : {QStringLiteral("waveform.circle.fill"), QStringLiteral("exclamationmark.triangle.fill")}) {
        const QImage image = Icons::pixmap(name, QSize(40, 40), 1.0, Qt::black).toImage();
        EXPECT_EQ(qAlpha(image.pixel(20, 18)), 0) << name.toStdString();
    }
}

TEST_F(IconsTest, IconsFollowTheirModeAndUnknownNamesGiveNothing)
{
    const QIcon icon = Icons::icon(u"gearshape", QColor(0, 0, 0));
    ASSERT_FALSE(icon.isNull());
    const QImage normal = icon.pixmap(QSize(32, 32), 1.0, QIcon::Normal).toImage();
    const QImage disabled = icon.pixmap(QSize(32, 32), 1.0, QIcon::Disabled).toImage();
    int strongest = 0;
    int strongestDisabled = 0;
    for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 32; ++x) {
            // The strongest pixel is compared because symbols have soft edges: in normal mode some
            // pixel must reach 255, while in disabled mode even the strongest stays below half.
            strongest = std::max(strongest, qAlpha(normal.pixel(x, y)));
            strongestDisabled = std::max(strongestDisabled, qAlpha(disabled.pixel(x, y)));
        }
    }
    EXPECT_EQ(strongest, 255);
    EXPECT_LT(strongestDisabled, 128);

    EXPECT_FALSE(Icons::contains(u"no.such.symbol"));
    // An unknown name gives a null icon and a null pixmap, not a placeholder, so callers can test
    // for it.
    EXPECT_TRUE(Icons::icon(u"no.such.symbol", Qt::black).isNull());
    EXPECT_TRUE(Icons::pixmap(u"no.such.symbol", QSize(16, 16), 1.0, Qt::black).isNull());
}

TEST_F(IconsTest, IconsCarryNoThemeNameSoHostsTakeTheirPixels)
{
    for (const QString& name : kSymbols)
        EXPECT_TRUE(Icons::icon(name, Qt::black).name().isEmpty()) << name.toStdString();
    // A host that is handed a theme name may draw its own theme's icon of that name instead of
    // these pixels.
    EXPECT_TRUE(Icons::trayIcon(u"waveform").name().isEmpty());
}

// The tray symbol follows the desktop's appearance: a dark ink on a light panel, a light one on
// a dark panel, each readable there; and it is drawn again when the appearance changes.
TEST_F(IconsTest, TheTraySymbolFollowsTheLightOrDarkAppearance)
{
    struct Case {
        const char* name;
        test::Appearance appearance;
        bool lightInk;
    };
    int changes = 0;
    // Declared after changes, so it is destroyed first and its callback cannot outlive the counter
    // it refers to.
    QObject owner;
    Icons::onPaletteChange(&owner, [&] { ++changes; });
    // The suite starts in the light appearance.
    for (const Case& c : {Case{"dark", test::Appearance::dark, true}, Case{"light", test::Appearance::light, false},
                          Case{"dark again", test::Appearance::dark, true}}) {
        SCOPED_TRACE(c.name);
        const int before = changes;
        // Each row differs from the look before it, light to dark to light to dark, so each call
        // is a real change.
        test::useScreenshotLook(c.appearance);
        EXPECT_GT(changes, before) << "a change of appearance is told";
        const QPalette palette = QGuiApplication::palette();
        const QColor ink = Icons::trayInk(palette);
        // Ink lightness above 128 of 255 counts as light.
        EXPECT_EQ(ink.lightness() > 128, c.lightInk);
        EXPECT_GE(Look::contrast(ink, palette.color(QPalette::Window)), Look::minimumTextContrast);
        for (const char16_t* symbol : {u"waveform", u"waveform.circle.fill"}) {
            // The icon is asked for again after the change, and its pixels must match the ink of
            // the new palette.
            const QImage image = Icons::trayIcon(symbol).pixmap(QSize(22, 22), 1.0).toImage();
            const Coverage drawn = coverage(image, ink);
            EXPECT_GT(drawn.opaque, 0);
            EXPECT_EQ(drawn.other, 0);
        }
    }
    const int before = changes;
    { QObject gone; Icons::onPaletteChange(&gone, [&] { changes += 100; }); }
    test::useScreenshotLook(test::Appearance::light);
    // The step from dark to light adds 1 through owner. Had the callback of the destroyed object
    // still run, the sum would be 101 higher than before.
    EXPECT_EQ(changes, before + 1) << "a watch ends with its owner";
}

// A sheet of every symbol at the sizes the interface uses, to look at.
TEST_F(IconsTest, SymbolSheetScreenshot)
{
    for (const test::Appearance appearance : {test::Appearance::light, test::Appearance::dark}) {
        test::useScreenshotLook(appearance);
        QWidget sheet;
        auto* grid = new QGridLayout(&sheet);
        int row = 0;
        for (const QString& name : kSymbols) {
            auto* title = new QLabel(name, &sheet);
            grid->addWidget(title, row, 0);
            // Column 0 holds the name. The four sizes take columns 1 to 4, which leaves column at
            // 5 for the orange sample after the loop.
            int column = 1;
            for (const int size : {12, 16, 20, 32}) {
                auto* image = new QLabel(&sheet);
                image->setPixmap(Icons::pixmap(name, QSize(size, size), 2.0,
                                               Look::label(Look::Label::primary, sheet.palette())));
                grid->addWidget(image, row, column++);
            }
            auto* accent = new QLabel(&sheet);
            accent->setPixmap(Icons::pixmap(name, QSize(20, 20), 2.0, Look::orange(sheet.palette())));
            grid->addWidget(accent, row, column);
            ++row;
        }
        // The sheet is not shown, so it has to be given its layout's size before it is saved.
        sheet.adjustSize();
        EXPECT_FALSE(test::saveScreenshot(sheet, appearance == test::Appearance::dark ? QStringLiteral("icons-dark")
                                                                                      : QStringLiteral("icons-light"))
                         .isEmpty());
    }
    test::useScreenshotLook();
}

} // namespace
} // namespace zelk
