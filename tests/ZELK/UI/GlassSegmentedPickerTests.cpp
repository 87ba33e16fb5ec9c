/*
 * Tests the segmented picker as its users see it: which clicks choose a segment, how the segments
 * share the width, and how the selected one stands out when painted. The selection lives outside
 * the picker in a small bound helper, which receives each choice, stores it and shows it in the
 * picker again. Clicks are aimed at the rectangles the picker reports, and colours are read from a
 * rendering. The last test only produces screenshots for a person to look at.
 */
#include "TextPrinters.h"
#include "UiFixture.h"
#include "ZELK/Support/PushToTalkKey.h"
#include "ZELK/Support/SpeechEngineChoice.h"
#include "ZELK/UI/GlassSegmentedPicker.h"
#include "ZELK/UI/Look.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QTest>
#include <QVBoxLayout>

namespace zelk {
namespace {

// A parent that counts the clicks that reach it.
class Backdrop final : public QWidget {
public:
    // Qt hands a mouse press on to the parent when the child ignores it, so a count above zero
    // means that the picker let the press through.
    int presses = 0;

protected:
    void mousePressEvent(QMouseEvent* event) override
    {
        ++presses;
        event->accept();
    }
};

// A picker over values with the selection held outside it, written the way views use it.
struct BoundPicker {
    // The picker is owned by its Qt parent, not by this struct, so the parent must outlive any use
    // of it. The handler captures this, so the struct must stay where it was built as long as the
    // picker can still report a choice.
    explicit BoundPicker(QWidget* parent, QList<int> options, int selection, QList<int> unavailable = {})
        : picker(new GlassSegmentedPicker(parent))
        , options(std::move(options))
        , value(selection)
        , unavailable(std::move(unavailable))
    {
        // The parameter of the same name has already been moved from, so the member has to be
        // named through this.
        onSegmentChosen(*picker, picker, this->options, [this](int chosen) {
            // The value is stored before the picker is refreshed, because the refresh reads it;
            // the other way round it would show the old selection.
            value = chosen;
            writes << chosen;
            sync();
        });
        sync();
        // Comes after the first sync, since the size hint depends on the titles. No layout sizes
        // the picker here, and the clicks need segments with real rectangles.
        picker->resize(picker->sizeHint());
    }

    // Passes the whole state on again: options, titles, the selected value and which options are
    // available. An option is available unless it is listed as unavailable.
    void sync()
    {
        showSegments(
            *picker, options, [](int v) { return QString::number(v); }, value,
            [this](int v) { return !unavailable.contains(v); });
    }

    void click(int index) { QTest::mouseClick(picker, Qt::LeftButton, {}, picker->segmentRect(index).center().toPoint()); }

    GlassSegmentedPicker* picker;
    QList<int> options;
    int value;
    QList<int> unavailable;
    // Keeps each reported choice in order, so choosing the selected value again can be told from
    // choosing nothing, although the value is the same after both.
    QList<int> writes;
};

using PickerTest = test::UiTest;

// An unavailable segment neither reports a choice nor takes the press, which goes on to the
// parent. Being selected does not change that: such a segment keeps its selection and still cannot
// be clicked.
TEST_F(PickerTest, ClicksChooseAvailableSegmentsAndPassUnavailableOnesThrough)
{
    struct Case {
        const char* name;
        int selection;
        QList<int> unavailable;
        int clicked; // segment index
        QList<int> writes;
        int valueAfter;
        int parentPresses;
    };
    const QList<int> options{0, 5, 15, 30};
    // Clicks are given as an index and values as options: index 1 is the value 5. The selection 7
    // is not among the options and stands for nothing selected.
    const Case cases[] = {
        {"another segment", 15, {}, 1, {5}, 5, 0},
        {"the selected segment writes its value again", 15, {}, 2, {15}, 15, 0},
        {"no option selected, then one chosen", 7, {}, 0, {0}, 0, 0},
        {"an unavailable segment", 15, {30}, 3, {}, 15, 1},
        {"an unavailable segment that is selected", 30, {30}, 3, {}, 30, 1},
        {"an available one beside an unavailable selection", 30, {30}, 0, {0}, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new parent and picker for each case, so presses and writes start from nothing.
        Backdrop parent;
        BoundPicker bound(&parent, options, c.selection, c.unavailable);
        // For the value 7 indexOf gives -1, and the picker must report the same for no selection.
        EXPECT_EQ(bound.picker->selectedIndex(), options.indexOf(c.selection));
        bound.click(c.clicked);
        EXPECT_EQ(bound.writes, c.writes);
        EXPECT_EQ(bound.value, c.valueAfter);
        EXPECT_EQ(bound.picker->selectedIndex(), options.indexOf(c.valueAfter));
        EXPECT_EQ(parent.presses, c.parentPresses);
    }
}

// Pressing one segment and releasing over another must not choose either of them, so a person can
// still back out of a press by moving away.
TEST_F(PickerTest, APressThatLeavesItsSegmentChoosesNothing)
{
    Backdrop parent;
    BoundPicker bound(&parent, {1, 2, 3}, 1);
    QTest::mousePress(bound.picker, Qt::LeftButton, {}, bound.picker->segmentRect(1).center().toPoint());
    QTest::mouseRelease(bound.picker, Qt::LeftButton, {}, bound.picker->segmentRect(2).center().toPoint());
    EXPECT_TRUE(bound.writes.isEmpty());
    // The gap between two segments belongs to none of them.
    const QRectF first = bound.picker->segmentRect(0);
    // Segments are 4 apart, so 2 past the right edge is the middle of the gap.
    EXPECT_EQ(bound.picker->segmentAt(QPointF(first.right() + 2, first.center().y())), -1);
    EXPECT_EQ(bound.picker->segmentAt(first.topLeft()), 0) << "the whole rectangle is the segment";
}

// The titles differ in length, so widths that merely followed the text would come out unequal. The
// extra 210 has to end up in segments of one width, with the margin at the right and the gap
// between segments staying at 4.
TEST_F(PickerTest, AWiderPickerSharesItsWidthEvenly)
{
    GlassSegmentedPicker picker;
    picker.setTitles({QStringLiteral("Never"), QStringLiteral("5 min"), QStringLiteral("Right Super")});
    const QSize natural = picker.sizeHint();
    picker.resize(natural.width() + 210, natural.height());
    const qreal width = picker.segmentRect(0).width();
    for (int i = 1; i < 3; ++i)
        EXPECT_DOUBLE_EQ(picker.segmentRect(i).width(), width);
    EXPECT_DOUBLE_EQ(picker.segmentRect(2).right(), picker.width() - 4.0);
    EXPECT_DOUBLE_EQ(picker.segmentRect(1).left() - picker.segmentRect(0).right(), 4.0);
}

// The highlight and the title colours as painted.
TEST_F(PickerTest, TheSelectedSegmentIsLiftedOutEvenWhenUnavailable)
{
    struct Case {
        const char* name;
        bool available;
    };
    for (const Case& c : {Case{"available", true}, Case{"unavailable", false}}) {
        SCOPED_TRACE(c.name);
        GlassSegmentedPicker picker;
        picker.setTitles({QStringLiteral("PocketSphinx"), QStringLiteral("Nemotron")});
        picker.setSelectedIndex(0);
        // Flags go by position, like the titles: the first belongs to the selected segment, and
        // the second segment stays available in both cases.
        picker.setAvailable({c.available, true});
        picker.resize(picker.sizeHint());
        const QImage image = test::render(picker);
        const QRectF selected = picker.segmentRect(0);
        const QRectF other = picker.segmentRect(1);
        // Just inside the segments' corners, clear of the titles: glass against bare track.
        const QColor lifted = image.pixelColor((selected.topLeft() + QPointF(10, 4)).toPoint() * 2);
        const QColor bare = image.pixelColor((other.topLeft() + QPointF(10, 4)).toPoint() * 2);
        EXPECT_GT(lifted.lightness(), bare.lightness() + 10);
    }
}

// Writes one picture for each pairing of appearance and language. The sole check is that a file
// name came back, so a change in looks does not fail it and has to be spotted by eye.
TEST_F(PickerTest, SettingsPickersScreenshot)
{
    for (const test::Appearance appearance : {test::Appearance::light, test::Appearance::dark}) {
        // Set before the widgets are made, so that they are built and measured under the look
        // being pictured.
        test::useScreenshotLook(appearance);
        for (const AppLanguage language : {AppLanguage(AppLanguage::en), AppLanguage(AppLanguage::ru)}) {
            // Has to come before the strings are read below, as they are fetched once for the
            // whole form.
            settings.setLanguage(language);
            const Strings L = settings.strings();
            // Owns the labels and pickers made below as their Qt parent and deletes them at the
            // end of the round, so the next round starts with an empty form.
            QWidget form;
            auto* layout = new QVBoxLayout(&form);
            const auto row = [&](const QString& title, GlassSegmentedPicker* picker) {
                layout->addWidget(new QLabel(title, &form));
                layout->addWidget(picker);
            };

            auto* keys = new GlassSegmentedPicker(&form);
            QList<PushToTalkKey> keyOptions;
            for (const auto key : PushToTalkKey::allCases())
                keyOptions << key;
            showSegments(*keys, keyOptions, [](PushToTalkKey key) { return key.displayName(); },
                         PushToTalkKey(PushToTalkKey::rightOption));
            row(L.settings.pushToTalk, keys);

            auto* engines = new GlassSegmentedPicker(&form);
            engines->setTitles({QStringLiteral("PocketSphinx"), QStringLiteral("Nemotron")});
            engines->setAvailable({false, true});
            engines->setSelectedIndex(1);
            row(L.settings.model + QStringLiteral(" (Apple unavailable)"), engines);

            // The same two options as above, but selected on the unavailable one, so the picture
            // shows both conditions on a single segment.
            auto* unavailableSelected = new GlassSegmentedPicker(&form);
            unavailableSelected->setTitles({QStringLiteral("PocketSphinx"), QStringLiteral("Nemotron")});
            unavailableSelected->setAvailable({false, true});
            unavailableSelected->setSelectedIndex(0);
            row(L.settings.model + QStringLiteral(" (unavailable and selected)"), unavailableSelected);

            auto* memory = new GlassSegmentedPicker(&form);
            // The choice never to unload comes first and shifts the minutes by one, so index 2
            // selected below is 15 minutes and not 30.
            QStringList minutes{L.settings.unloadNever};
            for (const int m : {5, 15, 30, 60})
                minutes << L.settings.unloadMinutes(m);
            memory->setTitles(minutes);
            memory->setSelectedIndex(2);
            row(L.settings.memory, memory);

            auto* languages = new GlassSegmentedPicker(&form);
            QList<AppLanguage> languageOptions;
            for (const auto choice : AppLanguage::allCases())
                languageOptions << choice;
            showSegments(*languages, languageOptions, [](AppLanguage choice) { return choice.displayName(); },
                         language);
            row(L.settings.language, languages);

            // The width is fixed to keep the pictures comparable between languages; the height
            // follows from the finished rows, so this comes after the last of them.
            form.resize(460, form.sizeHint().height());
            const QString name = QStringLiteral("pickers-%1-%2")
                                     .arg(appearance == test::Appearance::dark ? QStringLiteral("dark")
                                                                               : QStringLiteral("light"),
                                          language.rawValue());
            EXPECT_FALSE(test::saveScreenshot(form, name).isEmpty());
        }
    }
    // The look reaches beyond this test, so it is set back to its default once the pictures are
    // done.
    test::useScreenshotLook();
}

} // namespace
} // namespace zelk
