/*
 * Checks the colours and fonts that Look hands out, first on their own and then as the labels of
 * two real sections show them. Font sizes are compared through two helpers, one giving points and
 * one the unit the font was set in. Colours are flattened onto a ground and held against Look's
 * minimum contrast in the light and the dark appearance. The tests change the application's font
 * and look, which are shared by the whole process, so each change has to be undone before the next
 * test runs.
 */
#include "../SectionTestFixture.h"
#include "TextPrinters.h"
#include "ZELK/UI/Library/DictionaryPanel.h"
#include "ZELK/UI/Kit/Look.h"
#include "ZELK/UI/Library/TranscriptionList.h"

#include <QApplication>
#include <QFontInfo>
#include <QLabel>
#include <QScreen>
#include <QTemporaryDir>
#include <QToolButton>
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace zelk {
namespace {

class LookTest : public test::SectionTest {
protected:
    // Goes back to the light look before the base class tears down, so a test that ended in the
    // dark appearance does not pass its palette on to the next one.
    void TearDown() override
    {
        test::useScreenshotLook(test::Appearance::light);
        test::SectionTest::TearDown();
    }
};

// A QFont holds either a point size or a pixel size, and the unused one reads as -1. Pixels are
// converted at 72 points to the inch: at 96 dpi, 12 px is 12 * 72 / 96 = 9 pt. That path needs a
// primary screen.
qreal pointsOf(const QFont& font)
{
    if (font.pointSizeF() > 0)
        return font.pointSizeF();
    const qreal dpi = QGuiApplication::primaryScreen()->logicalDotsPerInchY();
    return font.pixelSize() * 72.0 / dpi;
}

// Gives the number in whichever unit the font carries, without converting, so that fonts set in
// the same unit can be compared.
qreal sizeOf(const QFont& font)
{
    return font.pixelSize() > 0 ? font.pixelSize() : font.pointSizeF();
}

TEST_F(LookTest, ContrastIsTheWcagRatio)
{
    struct Case {
        QColor a;
        QColor b;
        double ratio;
    };
    // The ratio is (lighter + 0.05) / (darker + 0.05) in relative luminance. Black and white give
    // 1.05 / 0.05 = 21 in either order, and a colour on itself gives 1.
    for (const Case& c : {Case{Qt::black, Qt::white, 21.0}, Case{Qt::white, Qt::black, 21.0},
                          Case{QColor(0x76, 0x76, 0x76), Qt::white, 4.54}, Case{QColor(0x80, 0x80, 0x80), Qt::white, 3.95},
                          Case{QColor(255, 149, 0), Qt::white, 2.2}, Case{QColor(0x33, 0x66, 0x99), QColor(0x33, 0x66, 0x99), 1.0}})
        EXPECT_NEAR(Look::contrast(c.a, c.b), c.ratio, 0.01) << c.a.name().toStdString() << " on " << c.b.name().toStdString();
}

// Captions are the desktop's small font: 0.85 of the body and at least 9 points, whatever the
// body size and whether it is given in pixels or in points.
TEST_F(LookTest, CaptionsAreNeverBelowTheSmallFont)
{
    const QFont original = QApplication::font();
    struct Case {
        int pixels; // or 0
        qreal points; // or 0
    };
    for (const Case& c : {Case{10, 0}, Case{12, 0}, Case{13, 0}, Case{16, 0}, Case{24, 0}, Case{0, 7}, Case{0, 9},
                          Case{0, 10}, Case{0, 11}, Case{0, 14}}) {
        // Starts from the original font in each case, so one case's size never leaks into the
        // next.
        QFont body = original;
        if (c.pixels > 0)
            body.setPixelSize(c.pixels);
        else
            body.setPointSizeF(c.points);
        QApplication::setFont(body);
        SCOPED_TRACE(c.pixels > 0 ? std::to_string(c.pixels) + " px" : std::to_string(c.points) + " pt");
        for (const QFont& caption : {Look::caption(), Look::caption2(), Look::semibold(Look::caption())}) {
            // Half a point of tolerance leaves room for whole pixels: at 96 dpi a 12 px caption is
            // 9 pt and passes, while 11 px is 8.25 pt and fails.
            EXPECT_GE(pointsOf(caption), 9.0 - 0.5);
            // Rounded down, because 0.85 of a 13 px body is 11.05 and an 11 px caption must pass.
            EXPECT_GE(sizeOf(caption), std::floor(0.85 * sizeOf(body)));
            // With a tiny body the 9 point floor makes the caption larger than the body, so the
            // upper bound also takes the callout size into account.
            EXPECT_LE(sizeOf(caption), std::max(sizeOf(body), sizeOf(Look::callout())) + 3);
        }
    }
    // The checks in the loop are EXPECTs, which do not leave the test, so this line is reached
    // even after a failure.
    QApplication::setFont(original);
}

// Every colour that text is drawn in reads at 4.5:1 on the window and on the list's base, in
// the light and the dark appearance; a colour that fails keeps its hue as a tint.
TEST_F(LookTest, TextColoursMeetTheContrastFloorInLightAndDarkAndKeepTheirHue)
{
    for (const test::Appearance appearance : {test::Appearance::light, test::Appearance::dark}) {
        test::useScreenshotLook(appearance);
        // Read after the look is set, since the palette belongs to the application and differs
        // between the appearances.
        const QPalette palette = QApplication::palette();
        SCOPED_TRACE(appearance == test::Appearance::dark ? "dark" : "light");
        struct Ink {
            const char* name;
            QColor color;
            QColor hueOf; // the colour whose hue it keeps, or invalid
        };
        // An empty last member is an invalid QColor, which skips the hue check for the two plain
        // label colours.
        const Ink inks[] = {
            {"primary", Look::label(Look::Label::primary, palette), {}},
            {"secondary", Look::label(Look::Label::secondary, palette), {}},
            {"orange", Look::orangeText(palette), Look::orange(palette)},
            {"accent", Look::accentText(palette), Look::accent(palette)},
        };
        for (const Ink& ink : inks) {
            for (const QPalette::ColorRole role : {QPalette::Window, QPalette::Base}) {
                const QColor ground = palette.color(role);
                EXPECT_GE(Look::contrast(Look::over(ink.color, ground), ground), Look::minimumTextContrast)
                    << ink.name << " on " << ground.name().toStdString();
            }
            if (ink.hueOf.isValid()) {
                EXPECT_LE(std::abs(ink.color.hslHue() - ink.hueOf.hslHue()), 12) << ink.name;
            }
        }
        // A colour that already reads is left exactly as it is.
        const QColor strong = appearance == test::Appearance::dark ? QColor(Qt::white) : QColor(Qt::black);
        EXPECT_EQ(Look::readable(strong, palette), strong);
        // A further ground is honoured too.
        const QColor chip = Look::over(QColor(0, 0, 0, 60), palette.color(QPalette::Base));
        const QColor onChip = Look::readable(Look::accentText(palette), palette, {chip});
        EXPECT_GE(Look::contrast(onChip, chip), Look::minimumTextContrast);
    }
}

// What the sections show, made in each appearance: every visible text is at least the
// caption size and reads at 4.5:1 against the section's window and base colours.
TEST_F(LookTest, EveryTextOfTheSectionsIsLargeAndDarkEnoughToRead)
{
    // One run with a correction, and one dictionary entry below, give both sections rows with text
    // to measure.
    RunLog::record(DictationRun(QDateTime::currentDateTimeUtc(), QStringLiteral("Nemotron (streaming)"), 3, 0.42,
                                QStringLiteral("hello there"),
                                QList<AppliedCorrection>{{QStringLiteral("teh"), QStringLiteral("the"), 1}}),
                   true);
    QTemporaryDir folder;
    DictionaryStore store(folder.path());
    // add() hands back a refusal, so a false result means the entry was stored.
    ASSERT_FALSE(store.add(DictionaryEntry(DictionaryEntry::Kind::correction, QStringLiteral("Claude"),
                                           QStringLiteral("cloud"))));
    for (const test::Appearance appearance : {test::Appearance::light, test::Appearance::dark}) {
        test::useScreenshotLook(appearance);
        SCOPED_TRACE(appearance == test::Appearance::dark ? "dark" : "light");
        settings.setSaveTranscripts(false); // the footer's second note
        TranscriptionList list(settings, QLocale(QLocale::English, QLocale::UnitedStates));
        DictionaryPanel panel(settings, store, [](const QString&) {});
        for (QWidget* section : {static_cast<QWidget*>(&list), static_cast<QWidget*>(&panel)}) {
            section->resize(860, 560);
            section->show();
            settle();
            const QPalette& colors = section->palette();
            const qreal least = std::floor(sizeOf(Look::caption()));
            int checked = 0;
            for (const QLabel* label : section->findChildren<QLabel*>()) {
                if (!label->isVisible() || label->text().isEmpty())
                    continue;
                ++checked;
                const std::string name = label->objectName().toStdString() + " \"" + label->text().toStdString() + '"';
                // QFontInfo tells the size of the font really used, in pixels, even where the
                // label's font was set in points.
                EXPECT_GE(QFontInfo(label->font()).pixelSize(), least) << name;
                // Asks for the role the label draws with, so a label that uses another role than
                // the default is measured in its own colour.
                const QColor ink = label->palette().color(label->foregroundRole());
                for (const QPalette::ColorRole role : {QPalette::Window, QPalette::Base}) {
                    const QColor ground = colors.color(role);
                    EXPECT_GE(Look::contrast(Look::over(ink, ground), ground), Look::minimumTextContrast)
                        << name << " on " << ground.name().toStdString();
                }
            }
            // Without this, a section that showed no labels would pass with nothing measured.
            EXPECT_GT(checked, 2);
            section->hide();
        }
    }
}

} // namespace
} // namespace zelk
