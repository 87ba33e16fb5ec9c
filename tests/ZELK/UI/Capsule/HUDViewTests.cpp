/*
 * Drives a HUDView through its setters and its settings, then compares what it reports (content,
 * visible lines, rectangles) and what it paints with values worked out here from font metrics,
 * design constants and the string tables. Results are read straight after a setter returns, so the
 * view's layout has to be current by then. Painted results come from drawing the view into a
 * double-size image and sampling pixels at points derived from the view's own rectangles. Level
 * changes run through an animation that is moved by hand, and the last test lets a controller feed
 * the view.
 */
#include "FakeDictationController.h"
#include "ManualAnimationDriver.h"
#include "TextPrinters.h"
#include "../UiFixture.h"
#include "ZELK/UI/Kit/DesignSystem.h"
#include "ZELK/UI/Capsule/HUDBinding.h"
#include "ZELK/UI/Capsule/HUDView.h"
#include "ZELK/UI/Kit/Look.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QPaintEvent>
#include <QPainter>
#include <QRegion>

#include <cmath>

namespace zelk {
namespace {

using namespace std::chrono_literals;
using Dot = HUDView::Dot;

// Has to stay too long for two lines at the widest capsule: tests below expect its beginning to be
// cut off both on one line and on two.
const QString kLongTranscript = QStringLiteral(
    "so the plan for tomorrow is to meet at nine in the small room, go through the numbers of the "
    "last quarter together and then decide which of the three designs we take to the customer");

// The view drawn over a plain white background at twice its size.
QImage renderOnWhite(HUDView& view)
{
    // Twice the pixels with a device pixel ratio of 2 keeps painting in the view's own
    // coordinates, while thin parts such as the meter's bars cover enough pixels to sample.
    QImage image(view.size() * 2, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(2);
    image.fill(Qt::white);
    QPainter painter(&image);
    // The flags leave out the widget's window background, so white survives wherever the view
    // paints nothing and translucent parts end up blended over white.
    view.render(&painter, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

// Takes a point in the view's coordinates and scales it to image pixels: with a ratio of 2, the
// point (2, 2) reads pixel (4, 4). The point must lie inside the view.
QColor pixelAt(const QImage& image, QPointF point)
{
    return image.pixelColor((point * image.devicePixelRatio()).toPoint());
}

// The largest difference among the red, green and blue channels, so one limit bounds all three:
// (10, 20, 30) against (12, 20, 25) gives 5. Alpha is not compared.
int distance(const QColor& a, const QColor& b)
{
    return std::max({std::abs(a.red() - b.red()), std::abs(a.green() - b.green()), std::abs(a.blue() - b.blue())});
}

// GoogleTest builds a new fixture for each test, so no state or transcript carries over from one
// test to the next. Within a test the view is reused, and whatever was set earlier stays until it
// is set again.
class HUDViewTest : public test::UiTest {
protected:
    // Built on the settings of the base class, which exist before this member and outlive it.
    // Tests change the language and the line count through those settings and not on the view.
    HUDView view{settings};

    // The English table whatever language the settings hold, so after a switch to Russian the
    // expected text has to come from elsewhere.
    const Strings::HUD& english() const { return Strings::english().hud; }

    // Adds up the capsule's width independently of the view: an inset at both ends, the dot, a gap
    // and the text, plus a further gap and the meter's 38 when it shows. The text's advance is
    // rounded up to a whole number, and a warning's sign is as wide as the font is high, also
    // rounded up. The result is not limited to the widest capsule; callers do that.
    qreal capsuleWidthFor(const QString& text, bool meter, bool warning = false) const
    {
        const QFontMetricsF metrics(Look::callout());
        const qreal dot = warning ? std::ceil(metrics.height()) : DS::HUD::pip;
        return 2 * DS::Space::roomy + dot + DS::Space::base + std::ceil(metrics.horizontalAdvance(text))
            + (meter ? DS::Space::base + 38 : 0);
    }
};

// One combination of inputs with the content expected from it. The expected text comes either from
// the string table, through a pointer to a member, or from a literal such as the transcript. Which
// of the two is used also matters when the text is cut: table texts keep their beginning, the
// others their end.
struct StateRow {
    const char* name;
    DictationState state;
    QString transcript;
    bool usingFallback;
    Dot dot;
    QString Strings::HUD::*text; // a text of the table, or null for `expectedText`
    QString expectedText;
    bool meter;
};

// Runs the table twice, with two lines and with one, on a single view. The rows fix the
// priorities: an error beats the fallback microphone and the transcript, words beat the
// microphone's warning, and while finishing without words the transcribing text replaces that
// warning although the dot stays on fallback.
TEST_F(HUDViewTest, EachStateShowsItsDotTextAndMeter)
{
    const QString words = QStringLiteral("hello there");
    const QString message = QStringLiteral("The microphone isn't available.");
    const StateRow rows[] = {
        {"idle", DictationState::idle, words, false, Dot::record, nullptr, QString(), false},
        {"starting", DictationState::starting, QString(), false, Dot::record, &Strings::HUD::listening, {}, true},
        {"starting, fallback microphone", DictationState::starting, QString(), true, Dot::fallback,
         &Strings::HUD::microphoneMissing, {}, true},
        {"starting ignores an early transcript", DictationState::starting, words, false, Dot::record,
         &Strings::HUD::listening, {}, true},
        {"listening, no words yet", DictationState::listening, QString(), false, Dot::record, &Strings::HUD::listening,
         {}, true},
        {"listening, no words, fallback microphone", DictationState::listening, QString(), true, Dot::fallback,
         &Strings::HUD::microphoneMissing, {}, true},
        {"listening with words", DictationState::listening, words, false, Dot::record, nullptr, words, true},
        {"listening with words, fallback microphone", DictationState::listening, words, true, Dot::fallback, nullptr,
         words, true},
        {"finishing, no words", DictationState::finishing, QString(), false, Dot::record, &Strings::HUD::transcribing,
         {}, true},
        {"finishing, no words, fallback microphone", DictationState::finishing, QString(), true, Dot::fallback,
         &Strings::HUD::transcribing, {}, true},
        {"finishing with words", DictationState::finishing, words, false, Dot::record, nullptr, words, true},
        {"error", DictationState::makeError(message), words, false, Dot::warning, nullptr, message, false},
        {"error, fallback microphone", DictationState::makeError(message), QString(), true, Dot::warning, nullptr,
         message, false},
    };
    for (const bool twoLines : {true, false}) {
        settings.setHudTwoLines(twoLines);
        for (const StateRow& row : rows) {
            SCOPED_TRACE(std::string(row.name) + (twoLines ? ", two lines" : ", one line"));
            // All three inputs are set for every row, since the view still holds those of the row
            // before; a row that left one out would depend on the table's order.
            view.setUsingFallbackMicrophone(row.usingFallback);
            view.setTranscript(row.transcript);
            view.setState(row.state);
            const HUDView::Content& content = view.content();
            EXPECT_EQ(content.dot, row.dot);
            EXPECT_EQ(content.text, row.text ? english().*row.text : row.expectedText);
            EXPECT_EQ(content.showsMeter, row.meter);
            // The meter's rectangle doubles as its visibility: it must be empty exactly when the
            // content shows no meter.
            EXPECT_EQ(content.showsMeter, !view.meterRect().isEmpty());
            // An error gets two lines even in the second pass, where the setting is off.
            EXPECT_EQ(content.twoLines, twoLines || row.dot == Dot::warning);

            // A text that fits shows whole in a capsule no wider than it needs; a longer one
            // wraps, or on one line in the widest capsule loses its end when it is the
            // capsule's own (the fallback microphone's warning) and its beginning when it is
            // a transcript.
            const qreal needed = capsuleWidthFor(content.text, row.meter, row.dot == Dot::warning);
            EXPECT_EQ(view.capsuleRect().width(), std::min(needed, DS::HUD::maxWidth));
            // The order of the branches matters. No text means an empty list, not a list holding
            // one empty string, so that case comes before the one for texts that fit. Wrapped
            // lines are joined with a space because the break swallows the space between two
            // words. In the cut cases the ellipsis, U+2026, is one character, so removing one
            // character leaves the part to compare with the full text.
            const QStringList lines = view.visibleLines();
            if (content.text.isEmpty())
                EXPECT_TRUE(lines.isEmpty());
            else if (needed <= DS::HUD::maxWidth)
                EXPECT_EQ(lines, QStringList{content.text});
            else if (content.twoLines)
                EXPECT_EQ(lines.join(u' '), content.text);
            else if (row.text)
                EXPECT_TRUE(lines.size() == 1 && lines[0].endsWith(QChar(0x2026))
                            && content.text.startsWith(lines[0].chopped(1)))
                    << lines.join(u'|').toStdString();
            else
                EXPECT_TRUE(lines.size() == 1 && lines[0].startsWith(QChar(0x2026))
                            && content.text.endsWith(lines[0].mid(1)))
                    << lines.join(u'|').toStdString();

            // What is painted: the dot's colour at its centre, the accent on the meter's middle line.
            const QImage image = renderOnWhite(view);
            const QPalette& palette = view.palette();
            // The warning is left out because it is a sign as large as the text is high, not a
            // plain dot with one colour at its centre.
            if (row.dot != Dot::warning) {
                const QColor expected = row.dot == Dot::fallback ? Look::orange(palette) : DS::Color::record;
                EXPECT_LE(distance(pixelAt(image, view.dotRect().center()), expected), 12);
            }
            if (row.meter) {
                // The meter's eight bars are 3 wide and 5 apart (7 * 5 + 3 = 38), so 1.5 from the
                // left edge is the middle of the first bar. Bars are never lower than 4, so the
                // middle line is painted even at silence.
                const QPointF firstBar(view.meterRect().left() + 1.5, view.meterRect().center().y());
                EXPECT_LE(distance(pixelAt(image, firstBar), Look::accent(palette)), 12);
            }
        }
    }
}

// On one line a transcript is cut at the front, so what was said last stays readable while the
// text grows.
TEST_F(HUDViewTest, ALongLineLosesItsBeginningAndKeepsTheNewestWords)
{
    settings.setHudTwoLines(false);
    view.setState(DictationState::listening);
    view.setTranscript(kLongTranscript);

    EXPECT_EQ(view.capsuleRect().width(), DS::HUD::maxWidth);
    const QStringList lines = view.visibleLines();
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].startsWith(QChar(0x2026))) << lines[0].toStdString();
    const QString kept = lines[0].mid(1);
    // Guards the next check, which a bare ellipsis would pass as well: any text ends with an empty
    // string.
    EXPECT_GT(kept.size(), 20);
    EXPECT_TRUE(kLongTranscript.endsWith(kept));
    // Measures the line with its ellipsis included; a cut that reckoned with the words alone would
    // run over the text's rectangle.
    EXPECT_LE(QFontMetricsF(Look::callout()).horizontalAdvance(lines[0]), view.textRect().width());
    // Dot, text and meter stay inside the capsule's insets.
    EXPECT_EQ(view.meterRect().right(), view.capsuleRect().right() - DS::Space::roomy);
}

// Feeds the transcript word by word, as dictation does, and checks that the capsule neither grows
// nor moves on the way. The two-line setting is not touched here, so the test relies on it being
// on from the start.
TEST_F(HUDViewTest, TheTwoLineBoxKeepsItsHeightAndShowsTheLastTwoLines)
{
    const QFontMetricsF metrics(Look::callout());
    const qreal line = metrics.ascent() + metrics.descent() + metrics.leading();
    // The height of one line is rounded up before it is doubled: a line of 16.3 gives 2 * 17 = 34,
    // where rounding the sum 32.6 would give 33.
    EXPECT_EQ(HUDView::twoLineHeight(), 2 * std::ceil(line));

    view.setState(DictationState::listening);
    const qreal height = HUDView::twoLineHeight() + 2 * DS::Space::base;
    const QStringList words = kLongTranscript.split(u' ');
    QString transcript;
    // Negative until the first word has been laid out, as there is no earlier edge to compare
    // with.
    qreal bottom = -1;
    for (const QString& word : words) {
        transcript += (transcript.isEmpty() ? QString() : QStringLiteral(" ")) + word;
        view.setTranscript(transcript);
        SCOPED_TRACE(transcript.toStdString());
        // Holds from the first word on, when one line would be enough: the box reserves room for
        // two.
        ASSERT_EQ(view.capsuleRect().height(), height);
        if (bottom >= 0) {
            ASSERT_EQ(view.capsuleRect().bottom(), bottom) << "the capsule's lower edge never moves";
        }
        bottom = view.capsuleRect().bottom();
    }
    EXPECT_EQ(view.capsuleRect().width(), DS::HUD::maxWidth);
    const QStringList lines = view.visibleLines();
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(kLongTranscript.endsWith(lines.join(u' '))) << "the newest words show";
    // Without this a text that fits whole would pass the check above; here the first line on show
    // must no longer be the transcript's beginning.
    EXPECT_FALSE(kLongTranscript.startsWith(lines[0]));
}

TEST_F(HUDViewTest, TheTwoLineBoxBreaksBetweenWordsAndInsideAWordOnlyWhenItIsLongerThanTheLine)
{
    settings.setHudTwoLines(true);
    view.setState(DictationState::listening);
    // Transcripts as a dictation delivers them, a word more each time, in both scripts: every
    // line on show is made of whole words, the first ones alone on a single line.
    const QString sentences[] = {
        kLongTranscript,
        QStringLiteral("let me see if we can move the meeting to Thursday afternoon because the room is taken"),
        QStringLiteral("ну что ж давайте встретимся завтра в девять и обсудим всё что осталось после вчерашнего"),
    };
    // At every desktop font size: the font's advances and the wrapped layout's widths part by
    // a pixel at some sizes, where the old measure broke "let" as "le / t".
    const QFont desktop = QApplication::font();
    for (const int pixels : {12, 13, 14, 15}) {
        QFont body = desktop;
        body.setPixelSize(pixels);
        QApplication::setFont(body);
        SCOPED_TRACE(pixels);
        for (const QString& sentence : sentences) {
            QString transcript;
            for (const QString& word : sentence.split(u' ')) {
                transcript += (transcript.isEmpty() ? QString() : QStringLiteral(" ")) + word;
                view.setTranscript(transcript);
                SCOPED_TRACE(transcript.toStdString());
                // Splitting the same string that the view was given yields the words allowed on
                // its lines. If "let" came out as "le" and "t", neither piece would be in this
                // list and the check below would fail.
                const QStringList words = transcript.split(u' ');
                const QStringList lines = view.visibleLines();
                ASSERT_FALSE(lines.isEmpty());
                if (words.size() == 1) {
                    EXPECT_EQ(lines, QStringList{transcript}) << "a lone word was broken";
                }
                for (const QString& line : lines) {
                    for (const QString& piece : line.split(u' ', Qt::SkipEmptyParts))
                        ASSERT_TRUE(words.contains(piece)) << "a word broken across the lines: " << lines.join(u'/').toStdString();
                }
                EXPECT_TRUE(transcript.endsWith(lines.last())) << "the newest words show";
            }
        }
    }
    // The font belongs to the whole application, so it is put back here, and the long words below
    // are measured at the desktop size.
    QApplication::setFont(desktop);

    // One word longer than the line is broken where it must, between whole characters: a
    // letter never parts from its accent.
    const QString accented = QStringLiteral("e\u0301");
    struct LongWord {
        const char* name;
        QString word;
    };
    // Both words need more than one line, and neither contains a space that the wrapping could
    // use.
    const LongWord longWords[] = {
        {"plain letters", QString(120, u'm')},
        {"letters with combining accents", accented.repeated(150)},
    };
    for (const LongWord& c : longWords) {
        SCOPED_TRACE(c.name);
        view.setTranscript(c.word);
        const QStringList lines = view.visibleLines();
        ASSERT_EQ(lines.size(), 2) << "the word was not broken at all";
        // Joined without a space, since a break inside a word swallows nothing. The lines must
        // form the word's end, as the box shows the last two.
        EXPECT_TRUE(c.word.endsWith(lines.join(QString()))) << lines.join(u'/').toStdString();
        // A line that began with a combining mark would have left the letter it belongs to on the
        // line before.
        for (const QString& line : lines)
            EXPECT_NE(line.front().category(), QChar::Mark_NonSpacing) << "broken inside a character";
    }
}

// An error is read from its beginning, unlike a transcript, so its box is anchored at the top and
// shows the first two lines.
TEST_F(HUDViewTest, AnErrorUsesTheTwoLineBoxFromItsTopEvenWithTwoLinesOff)
{
    settings.setHudTwoLines(false);
    settings.setLanguage(AppLanguage::ru);
    const QString message = Strings::russian().errors.modelDownloading(42);
    // Set before the error on purpose: the transcript remains in the view but must not show in
    // place of the message.
    view.setTranscript(QStringLiteral("left over"));
    view.setState(DictationState::makeError(message));

    const HUDView::Content& content = view.content();
    EXPECT_EQ(content.dot, Dot::warning);
    EXPECT_FALSE(content.showsMeter);
    EXPECT_TRUE(content.twoLines);
    EXPECT_TRUE(content.anchoredTop);
    EXPECT_EQ(content.text, message);
    EXPECT_EQ(view.capsuleRect().height(), HUDView::twoLineHeight() + 2 * DS::Space::base);
    const QStringList lines = view.visibleLines();
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(message.startsWith(lines.join(u' '))) << "the first two lines show";
}

// The warning and a transcript are cut at opposite ends on the same single line, and the switch
// between them has to follow the content at once.
TEST_F(HUDViewTest, TheMissingMicrophoneWarningKeepsItsBeginningOnOneLineInEitherLanguage)
{
    settings.setHudTwoLines(false);
    view.setUsingFallbackMicrophone(true);
    view.setState(DictationState::listening);
    for (const AppLanguage language : {AppLanguage::en, AppLanguage::ru}) {
        settings.setLanguage(language);
        const QString warning = settings.strings().hud.microphoneMissing;
        const QStringList lines = view.visibleLines();
        ASSERT_EQ(lines.size(), 1);
        // The premise of the checks that follow: a warning short enough to fit would have no
        // ellipsis to find.
        ASSERT_NE(lines[0], warning) << "the warning must be too long for one line";
        EXPECT_TRUE(lines[0].endsWith(QChar(0x2026))) << lines[0].toStdString();
        EXPECT_TRUE(warning.startsWith(lines[0].chopped(1))) << lines[0].toStdString();
        // More than half must remain, otherwise an ellipsis after a few letters would pass as
        // well.
        EXPECT_GT(lines[0].size(), warning.size() / 2) << lines[0].toStdString();

        // The first words spoken take its place, and they keep their end.
        view.setTranscript(kLongTranscript);
        ASSERT_EQ(view.visibleLines().size(), 1);
        EXPECT_TRUE(view.visibleLines()[0].startsWith(QChar(0x2026)));
        // Cleared so that the next language starts again from the warning and not from the words.
        view.setTranscript(QString());
    }
}

// Between a change of the settings and the check no setter of the view is called, so the view has
// to follow the settings by itself.
TEST_F(HUDViewTest, LanguageAndTwoLineSwitchesShowAtOnce)
{
    settings.setHudTwoLines(true);
    view.setState(DictationState::starting);
    EXPECT_EQ(view.content().text, english().listening);
    const qreal twoLineHeight = view.capsuleRect().height();

    settings.setLanguage(AppLanguage::ru);
    EXPECT_EQ(view.content().text, Strings::russian().hud.listening);
    EXPECT_EQ(view.visibleLines(), QStringList{Strings::russian().hud.listening});

    settings.setHudTwoLines(false);
    EXPECT_FALSE(view.content().twoLines);
    EXPECT_LT(view.capsuleRect().height(), twoLineHeight);
    // The capsule stands on the lower edge of the view, with the shadow's inset below it, so when
    // it shrinks to one line its top comes down.
    EXPECT_EQ(view.capsuleRect().bottom(), view.height() - DS::HUD::shadowInset);

    view.setUsingFallbackMicrophone(true);
    EXPECT_EQ(view.content().text, Strings::russian().hud.microphoneMissing);
}

// Compares sampled pixels with the tint blended by hand, because a shadow that also ran beneath
// the translucent glass would darken it.
TEST_F(HUDViewTest, TheShadowLiesOnlyOutsideTheCapsule)
{
    view.setState(DictationState::listening);
    view.setTranscript(QStringLiteral("glass"));
    const QImage image = renderOnWhite(view);
    const QRectF capsule = view.capsuleRect();

    // Inside, below the text and away from the rim: the glass over white, with no shadow in it.
    const QColor tint = Look::glassTint(view.palette());
    const qreal a = tint.alphaF();
    // Ordinary blending over white, channel by channel: a tint of 0.5 with an alpha of 0.8 gives
    // 0.5 * 0.8 + 0.2 = 0.6.
    const QColor glassOverWhite = QColor::fromRgbF(float(tint.redF() * a + (1 - a)), float(tint.greenF() * a + (1 - a)),
                                                   float(tint.blueF() * a + (1 - a)));
    const QPointF inside(capsule.center().x(), capsule.bottom() - 5);
    EXPECT_LE(distance(pixelAt(image, inside), glassOverWhite), 2);

    // Outside, just below and well beside it: the shadow, darkest below, and clear far away.
    const QColor below = pixelAt(image, QPointF(capsule.center().x(), capsule.bottom() + 6));
    const QColor beside = pixelAt(image, QPointF(capsule.right() + 30, capsule.center().y()));
    const QColor far = pixelAt(image, QPointF(2, 2));
    EXPECT_LT(below.lightness(), 200);
    EXPECT_LT(below.lightness(), beside.lightness());
    // Exactly white near the view's corner: the shadow has to fade out before the view ends, or it
    // would show a hard edge there.
    EXPECT_EQ(far, QColor(Qt::white));
}

// Samples the spot below the capsule where the translucent view shows its shadow; here it must
// stay pure white.
TEST_F(HUDViewTest, WithoutTranslucencyTheGlassIsOpaqueAndCastsNoShadow)
{
    view.setTranslucent(false);
    view.setState(DictationState::listening);
    const QImage image = renderOnWhite(view);
    const QRectF capsule = view.capsuleRect();
    EXPECT_EQ(pixelAt(image, QPointF(capsule.center().x(), capsule.bottom() + 6)), QColor(Qt::white));
    EXPECT_EQ(pixelAt(image, QPointF(capsule.center().x(), capsule.bottom() - 5)).alpha(), 255);
    EXPECT_TRUE(view.capsuleShape().contains(capsule.center()));
    // One point in from the corner is inside the bounding rectangle but outside the rounded shape,
    // so the shape cannot be the plain rectangle.
    EXPECT_FALSE(view.capsuleShape().contains(capsule.topLeft() + QPointF(1, 1))) << "the corners are round";
}

// Records the regions the view repaints.
class PaintSpy final : public QObject {
public:
    // The union of the regions from all paint events seen, so a single large repaint stays visible
    // in it after later small ones.
    QRegion painted;
    int paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint) {
            ++paints;
            painted += static_cast<QPaintEvent*>(event)->region();
        }
        // Lets the event go on to the view; returning true would swallow it and nothing would be
        // painted.
        return false;
    }
};

TEST_F(HUDViewTest, ALevelRepaintsTheMeterAlone)
{
    test::ManualAnimationDriver driver;
    view.setState(DictationState::listening);
    view.setTranscript(QStringLiteral("levels"));
    view.show();
    // Gets the first full paint out of the way before the spy is installed, as it would otherwise
    // count as painted by the level.
    QCoreApplication::processEvents();
    PaintSpy spy;
    view.installEventFilter(&spy);

    view.setLevel(0.8f);
    driver.step(30ms);
    // 70 ms in total, past the 60 ms a level takes, so the heights below are the final ones.
    driver.step(40ms);
    EXPECT_GT(spy.paints, 0);
    EXPECT_TRUE(QRegion(view.meterRect().toAlignedRect()).contains(spy.painted.boundingRect()))
        << "painted outside the meter";
    EXPECT_EQ(view.meter().current(), LevelMeter::heights(0.8f, true));
}

// What the controller holds before the binding must reach the view at once, and later changes must
// follow without another call. The fallback flag stays on through the last steps, which shows that
// finishing replaces the warning's text.
TEST_F(HUDViewTest, TheBindingFollowsTheController)
{
    test::FakeDictationController controller;
    controller.setState(DictationState::listening);
    controller.setTranscript(QStringLiteral("first words"));
    controller.setLevel(0.5f);
    bindHUDView(view, controller);
    EXPECT_EQ(view.content().text, QStringLiteral("first words"));
    EXPECT_EQ(view.meter().current(), LevelMeter::heights(0.5f, true)) << "a meter that appears stands at the level";

    controller.setTranscript(QString());
    EXPECT_EQ(view.content().text, english().listening);
    controller.setUsingFallbackMicrophone(true);
    EXPECT_EQ(view.content().text, english().microphoneMissing);
    EXPECT_EQ(view.content().dot, Dot::fallback);
    controller.setState(DictationState::finishing);
    EXPECT_EQ(view.content().text, english().transcribing);
    controller.setState(DictationState::idle);
    EXPECT_TRUE(view.content().text.isEmpty());
    EXPECT_FALSE(view.content().showsMeter);
}

} // namespace
} // namespace zelk
