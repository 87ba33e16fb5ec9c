/*
 * Drives GlassSegmentedPicker with synthetic mouse, key, wheel and accessibility events, and
 * checks what is written, who holds the focus and what is painted. Most tests go through
 * BoundPicker, which keeps the value outside the widget: a choice runs its handler, which stores
 * the value, logs it and pushes the new state back into the picker. Backdrop sits behind the
 * picker as its parent, so a press the picker lets through can be counted. The painted tests
 * sample single pixels of a rendered image, and the last test saves sheets of pickers to look at.
 */
#include "TextPrinters.h"
#include "../UiFixture.h"
#include "ZELK/Settings/PushToTalkKey.h"
#include "ZELK/Settings/SpeechEngineChoice.h"
#include "ZELK/UI/Kit/GlassSegmentedPicker.h"
#include "ZELK/UI/Kit/Look.h"

#include <QAccessible>
#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QTest>
#include <QVBoxLayout>

namespace zelk {
namespace {

// A parent that counts the clicks that reach it.
class Backdrop final : public QWidget {
public:
    // Counts presses and not releases, so one whole click that passes through the picker adds
    // exactly 1.
    int presses = 0;

protected:
    // Qt offers a mouse press to the parent widget when the child ignores it, so this runs only
    // for presses the picker did not take.
    void mousePressEvent(QMouseEvent* event) override
    {
        ++presses;
        event->accept();
    }
};

// A picker over values with the selection held outside it, written the way views use it.
struct BoundPicker {
    // The parent widget owns the picker; this struct only points at it. The handler captures this,
    // so a BoundPicker must stay where it was built and must not be copied or moved. The tests
    // declare the parent first, so the struct goes away before the parent deletes the picker.
    explicit BoundPicker(QWidget* parent, QList<int> options, int selection, QList<int> unavailable = {})
        : picker(new GlassSegmentedPicker(parent))
        , options(std::move(options))
        , value(selection)
        , unavailable(std::move(unavailable))
    {
        // this->options is meant: the plain name is the constructor's parameter, already moved
        // from by the initialiser above. The handler ends with sync() because the selection is
        // held here: the picker is told its new selection from value.
        onSegmentChosen(*picker, picker, this->options, [this](int chosen) {
            value = chosen;
            writes << chosen;
            sync();
        });
        // The segments go in before the size is asked for, so the hint is taken with the titles in
        // place. Without a layout nobody else sizes the picker, and click() aims by segmentRect().
        sync();
        picker->resize(picker->sizeHint());
    }

    // Pushes titles, selection and availability in one go, so it has to run after each change to
    // value. A value that is not among the options, such as 7 in {0, 5, 15, 30}, leaves no segment
    // selected.
    void sync()
    {
        showSegments(
            *picker, options, [](int v) { return QString::number(v); }, value,
            [this](int v) { return !unavailable.contains(v); });
    }

    // Takes a segment's index, not its value: with options {1, 2, 3}, click(2) chooses 3. Press
    // and release both land on the segment's centre.
    void click(int index) { QTest::mouseClick(picker, Qt::LeftButton, {}, picker->segmentRect(index).center().toPoint()); }

    GlassSegmentedPicker* picker;
    QList<int> options;
    int value;
    QList<int> unavailable;
    // One entry for each call of the handler, repeats included. That tells a second write of the
    // same value from no write at all, which value alone cannot show.
    QList<int> writes;
};

using PickerTest = test::UiTest;

// A segment as assistive technology reads it.
struct Segment {
    QString name;
    bool checked;
    bool disabled;
    // Lets whole lists of segments be compared in one EXPECT_EQ.
    friend bool operator==(const Segment&, const Segment&) = default;
    // GoogleTest finds this by argument-dependent lookup and uses it in failure messages, where a
    // segment then reads like "5 checked" instead of raw bytes.
    friend void PrintTo(const Segment& segment, std::ostream* out)
    {
        *out << segment.name.toStdString() << (segment.checked ? " checked" : "")
             << (segment.disabled ? " disabled" : "");
    }
};

// The rows pair each click with its two possible outcomes: the value is written and the parent
// sees nothing, or nothing is written and the parent gets the press. Being selected does not make
// an unavailable segment clickable.
TEST_F(PickerTest, ClicksChooseAvailableSegmentsAndPassUnavailableOnesThrough)
{
    struct Case {
        const char* name;
        int selection;
        QList<int> unavailable;
        int clicked; // segment index
        QList<int> writes;
        // The value held outside the picker once the click is done; equal to selection when
        // nothing was written.
        int valueAfter;
        int parentPresses;
    };
    const QList<int> options{0, 5, 15, 30};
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
        // A new parent and picker for each row, so counts and writes start from nothing.
        Backdrop parent;
        BoundPicker bound(&parent, options, c.selection, c.unavailable);
        // indexOf() gives -1 for a value not in the list, which is also the picker's index for no
        // selection. For 7 both sides are -1; for 15 both are 2.
        EXPECT_EQ(bound.picker->selectedIndex(), options.indexOf(c.selection));
        bound.click(c.clicked);
        EXPECT_EQ(bound.writes, c.writes);
        EXPECT_EQ(bound.value, c.valueAfter);
        // Checks the way back as well: after the click on index 1, value is 5 and the picker
        // itself has to report index 1, which it learns through sync().
        EXPECT_EQ(bound.picker->selectedIndex(), options.indexOf(c.valueAfter));
        EXPECT_EQ(parent.presses, c.parentPresses);
    }
}

// A choice needs press and release on the same segment, so a user can still back out by dragging
// away before letting go.
TEST_F(PickerTest, APressThatLeavesItsSegmentChoosesNothing)
{
    Backdrop parent;
    BoundPicker bound(&parent, {1, 2, 3}, 1);
    // Value 1 is selected, the press lands on 2 and the release on 3. All three differ, so
    // choosing either the pressed or the released segment would show up in writes.
    QTest::mousePress(bound.picker, Qt::LeftButton, {}, bound.picker->segmentRect(1).center().toPoint());
    QTest::mouseRelease(bound.picker, Qt::LeftButton, {}, bound.picker->segmentRect(2).center().toPoint());
    EXPECT_TRUE(bound.writes.isEmpty());
    // The gap between two segments belongs to none of them.
    const QRectF first = bound.picker->segmentRect(0);
    // The gaps are 4 wide, as the test of the wider picker measures, so 2 beyond the right edge is
    // the middle of the gap.
    EXPECT_EQ(bound.picker->segmentAt(QPointF(first.right() + 2, first.center().y())), -1);
    EXPECT_EQ(bound.picker->segmentAt(first.topLeft()), 0) << "the whole rectangle is the segment";
}

// Keys walk from the selected index in one direction, pass over unavailable segments and stop at
// the ends without wrapping round. A key that finds no other segment to go to writes nothing,
// unlike a click on the selected segment, which writes its value again.
TEST_F(PickerTest, ArrowKeysHomeAndEndChooseTheNextAvailableSegmentAsAClickWould)
{
    struct Case {
        const char* name;
        int selection;
        QList<int> unavailable;
        Qt::Key key;
        QList<int> writes;
    };
    // With 15 unavailable, right from 5 goes from index 1 past index 2 to index 3 and writes 30.
    // With nothing selected the walk starts outside the row: right enters at index 0, left at
    // index 3.
    const QList<int> options{0, 5, 15, 30};
    const Case cases[] = {
        {"right", 5, {}, Qt::Key_Right, {15}},
        {"down moves on like right", 5, {}, Qt::Key_Down, {15}},
        {"left", 5, {}, Qt::Key_Left, {0}},
        {"up moves back like left", 5, {}, Qt::Key_Up, {0}},
        {"right at the last segment stays", 30, {}, Qt::Key_Right, {}},
        {"left at the first segment stays", 0, {}, Qt::Key_Left, {}},
        {"right skips an unavailable segment", 5, {15}, Qt::Key_Right, {30}},
        {"left from an unavailable selection", 30, {30}, Qt::Key_Left, {15}},
        {"nothing available beyond", 15, {30}, Qt::Key_Right, {}},
        {"home", 15, {}, Qt::Key_Home, {0}},
        {"home skips an unavailable first segment", 15, {0}, Qt::Key_Home, {5}},
        {"end", 5, {}, Qt::Key_End, {30}},
        {"home on the first segment writes nothing", 0, {}, Qt::Key_Home, {}},
        {"no option selected: right takes the first", 7, {}, Qt::Key_Right, {0}},
        {"no option selected: left takes the last", 7, {}, Qt::Key_Left, {30}},
        {"other keys choose nothing", 5, {}, Qt::Key_A, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Backdrop parent;
        BoundPicker bound(&parent, options, c.selection, c.unavailable);
        // The key is sent straight to the picker, which is neither shown nor focused here; how the
        // focus gets there has its own test.
        QTest::keyClick(bound.picker, c.key);
        EXPECT_EQ(bound.writes, c.writes);
        // Without a write the selection must be the one the row began with, which for a starting
        // value of 7 means none.
        const int expected = c.writes.isEmpty() ? c.selection : c.writes.last();
        EXPECT_EQ(bound.picker->selectedIndex(), options.indexOf(expected));
    }
}

// The picker takes the focus by Tab but not by click, so choosing with the mouse does not
// interrupt typing in a field.
TEST_F(PickerTest, TabReachesThePickerButAClickLeavesTheFocusWhereItWas)
{
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* before = new QLineEdit(&window);
    layout->addWidget(before);
    BoundPicker bound(&window, {1, 2, 3}, 1);
    layout->addWidget(bound.picker);
    window.show();
    // hasFocus() holds only in the active window, so the window is made active before the field is
    // given the focus.
    QApplication::setActiveWindow(&window);
    before->setFocus();
    ASSERT_TRUE(before->hasFocus());

    bound.click(2);
    EXPECT_EQ(bound.value, 3);
    EXPECT_TRUE(before->hasFocus()) << "the click took the focus from the field";
    // Tab follows the order in which the widgets were created, and the picker was made right after
    // the field.
    QTest::keyClick(before, Qt::Key_Tab);
    EXPECT_TRUE(bound.picker->hasFocus());
    QTest::keyClick(bound.picker, Qt::Key_Left);
    // The click wrote 3, at index 2; Left then moved to index 1 and wrote 2. The key therefore
    // started from the clicked segment, not from the initial selection.
    EXPECT_EQ(bound.writes, (QList<int>{3, 2}));
}

// Painted: the focus ring in the accent colour around the selected segment, or round the track
// when none is selected; none without the focus.
TEST_F(PickerTest, TheFocusRingMarksTheSegmentTheKeysActOn)
{
    struct Case {
        const char* name;
        int selected;
        bool focused;
    };
    const Case cases[] = {
        {"focused with a selection", 1, true},
        {"focused with none selected", -1, true},
        {"not focused", 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QWidget window;
        auto* layout = new QVBoxLayout(&window);
        auto* other = new QLineEdit(&window);
        layout->addWidget(other);
        auto* picker = new GlassSegmentedPicker(&window);
        picker->setTitles({QStringLiteral("Never"), QStringLiteral("5 min"), QStringLiteral("15 min")});
        picker->setSelectedIndex(c.selected);
        layout->addWidget(picker);
        window.show();
        QApplication::setActiveWindow(&window);
        (c.focused ? static_cast<QWidget*>(picker) : other)->setFocus(Qt::TabFocusReason);
        // Stops the test here if the focus went elsewhere, since the pixel checks below would then
        // say nothing about the ring.
        ASSERT_EQ(picker->hasFocus(), c.focused);

        const QImage image = test::render(*picker);
        const QColor accent = Look::accent(picker->palette());
        // A pixel counts as ring when its blue exceeds its red by more than 60. The accent must
        // pass the same test, so with an accent that is not blue nothing counts and the focused
        // rows fail. Points are doubled because the rendered image has two pixels to each unit of
        // the widget.
        const auto isRing = [&](QPointF at) {
            const QColor pixel = image.pixelColor((at * 2).toPoint());
            return pixel.blue() > pixel.red() + 60 && accent.blue() > accent.red() + 60;
        };
        // Just left of the middle segment, in the gap; and just inside the track's left edge.
        const QRectF middle = picker->segmentRect(1);
        // The gap to the left of the segment is 4 wide, so 1.5 out is still inside it and clear of
        // the segment's own fill.
        const QPointF besideMiddle(middle.left() - 1.5, middle.center().y());
        const QPointF trackEdge(1, picker->height() / 2.0);
        // The two checks exclude each other: with index 1 selected the ring may show only beside
        // the segment, with -1 only at the track's edge, and without the focus at neither.
        EXPECT_EQ(isRing(besideMiddle), c.focused && c.selected == 1);
        EXPECT_EQ(isRing(trackEdge), c.focused && c.selected < 0);
    }
}

// An ignored wheel event goes on to the picker's parents: in the settings page, the page
// scrolls. Focused or not, the picker chooses nothing by the wheel.
TEST_F(PickerTest, TheWheelIsLeftToWhatHoldsThePicker)
{
    for (const bool focused : {false, true}) {
        SCOPED_TRACE(focused ? "focused" : "not focused");
        QWidget window;
        auto* layout = new QVBoxLayout(&window);
        auto* other = new QLineEdit(&window);
        layout->addWidget(other);
        // The middle value is selected, so a picker that did follow the wheel would have a segment
        // to move to in either direction.
        BoundPicker bound(&window, {1, 2, 3}, 2);
        layout->addWidget(bound.picker);
        window.show();
        QApplication::setActiveWindow(&window);
        (focused ? static_cast<QWidget*>(bound.picker) : other)->setFocus(Qt::TabFocusReason);
        ASSERT_EQ(bound.picker->hasFocus(), focused);
        const QPoint at = bound.picker->segmentRect(1).center().toPoint();
        // An angle delta of -120 is one notch of an ordinary wheel, turned towards the user.
        QWheelEvent wheel(at, bound.picker->mapToGlobal(at), {}, QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(bound.picker, &wheel);
        // Stays unaccepted only if neither the picker nor the plain window around it took the
        // event.
        EXPECT_FALSE(wheel.isAccepted());
        EXPECT_TRUE(bound.writes.isEmpty());
    }
}

TEST_F(PickerTest, AssistiveTechnologySeesANamedRadioGroupOfSegments)
{
    Backdrop parent;
    BoundPicker bound(&parent, {0, 5, 15}, 5, {15});
    bound.picker->setAccessibleName(QStringLiteral("Memory"));
    QAccessibleInterface* group = QAccessible::queryAccessibleInterface(bound.picker);
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->role(), QAccessible::Grouping);
    EXPECT_EQ(group->text(QAccessible::Name), QStringLiteral("Memory"));
    EXPECT_TRUE(group->state().focusable);

    // Reads the children afresh on each call, so the same lambda shows the state before and after
    // an action. It also checks that the links agree in both directions: child(i) names the group
    // as its parent, and the group finds that child at i.
    const auto segments = [&] {
        QList<Segment> found;
        for (int i = 0; i < group->childCount(); ++i) {
            QAccessibleInterface* segment = group->child(i);
            EXPECT_EQ(segment->role(), QAccessible::RadioButton);
            EXPECT_EQ(segment->parent(), group);
            EXPECT_EQ(group->indexOfChild(segment), i);
            EXPECT_TRUE(segment->state().checkable);
            found.append({segment->text(QAccessible::Name), bool(segment->state().checked),
                          bool(segment->state().disabled)});
        }
        return found;
    };
    EXPECT_EQ(segments(), (QList<Segment>{{QStringLiteral("0"), false, false},
                                          {QStringLiteral("5"), true, false},
                                          {QStringLiteral("15"), false, true}}));

    // A segment's press action is a click: it writes an available value and nothing else.
    QAccessibleActionInterface* first = group->child(0)->actionInterface();
    ASSERT_NE(first, nullptr);
    first->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(bound.writes, QList<int>{0});
    // Segment 2 is unavailable: its action may be invoked but adds no write, so the list still
    // holds the single 0 from the first press.
    group->child(2)->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(bound.writes, QList<int>{0});
    EXPECT_EQ(segments(), (QList<Segment>{{QStringLiteral("0"), true, false},
                                          {QStringLiteral("5"), false, false},
                                          {QStringLiteral("15"), false, true}}));

    // The segment under a point, and its place on screen.
    const QRect second = group->child(1)->rect();
    EXPECT_TRUE(second.contains(bound.picker->mapToGlobal(bound.picker->segmentRect(1).center().toPoint())));
    // segmentRect() has fractional edges while the accessible rectangle is in whole pixels;
    // toAlignedRect() rounds outwards, so the whole segment is covered.
    EXPECT_EQ(second.size(), bound.picker->segmentRect(1).toAlignedRect().size());
    EXPECT_EQ(group->childAt(second.center().x(), second.center().y()), group->child(1));

    // Fewer titles leave the segments beyond them invalid.
    QAccessibleInterface* third = group->child(2);
    // third was fetched while there were three titles. Assistive technology can hold on to such an
    // interface, so it has to report itself invalid once its segment is gone.
    bound.picker->setTitles({QStringLiteral("a"), QStringLiteral("b")});
    EXPECT_EQ(group->childCount(), 2);
    EXPECT_FALSE(third->isValid());
}

TEST_F(PickerTest, AWiderPickerSharesItsWidthEvenly)
{
    GlassSegmentedPicker picker;
    picker.setTitles({QStringLiteral("Never"), QStringLiteral("5 min"), QStringLiteral("Right Super")});
    const QSize natural = picker.sizeHint();
    // The 210 extra units are shared by three segments. The titles differ in length, so equal
    // widths show that the space is not dealt out by title.
    picker.resize(natural.width() + 210, natural.height());
    const qreal width = picker.segmentRect(0).width();
    for (int i = 1; i < 3; ++i)
        EXPECT_DOUBLE_EQ(picker.segmentRect(i).width(), width);
    // The last segment ends 4 before the picker's right edge, so rounding or leftover width does
    // not collect there.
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
        // Only the selected segment's availability changes between the two cases; the other one
        // stays available as the bare track to compare with.
        picker.setAvailable({c.available, true});
        picker.resize(picker.sizeHint());
        const QImage image = test::render(picker);
        const QRectF selected = picker.segmentRect(0);
        const QRectF other = picker.segmentRect(1);
        // Just inside the segments' corners, clear of the titles: glass against bare track.
        const QColor lifted = image.pixelColor((selected.topLeft() + QPointF(10, 4)).toPoint() * 2);
        const QColor bare = image.pixelColor((other.topLeft() + QPointF(10, 4)).toPoint() * 2);
        // Both samples sit at the same offset in their segments, so only the highlight can
        // separate them. It has to be lighter by more than 10 of 255 steps, available or not.
        EXPECT_GT(lifted.lightness(), bare.lightness() + 10);
    }
}

TEST_F(PickerTest, SettingsPickersScreenshot)
{
    for (const test::Appearance appearance : {test::Appearance::light, test::Appearance::dark}) {
        test::useScreenshotLook(appearance);
        for (const AppLanguage language : {AppLanguage(AppLanguage::en), AppLanguage(AppLanguage::ru)}) {
            settings.setLanguage(language);
            // Fetched after the language is set, since the row titles below are taken from it.
            const Strings L = settings.strings();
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

            // Selected and unavailable at once, the state in which the highlight and the dimming
            // have to be readable together.
            auto* unavailableSelected = new GlassSegmentedPicker(&form);
            unavailableSelected->setTitles({QStringLiteral("PocketSphinx"), QStringLiteral("Nemotron")});
            unavailableSelected->setAvailable({false, true});
            unavailableSelected->setSelectedIndex(0);
            row(L.settings.model + QStringLiteral(" (unavailable and selected)"), unavailableSelected);

            auto* memory = new GlassSegmentedPicker(&form);
            QStringList minutes{L.settings.unloadNever};
            for (const int m : {5, 15, 30, 60})
                minutes << L.settings.unloadMinutes(m);
            memory->setTitles(minutes);
            // Index 2 is 15 minutes: "never" takes index 0 and 5 minutes index 1.
            memory->setSelectedIndex(2);
            row(L.settings.memory, memory);

            auto* languages = new GlassSegmentedPicker(&form);
            QList<AppLanguage> languageOptions;
            for (const auto choice : AppLanguage::allCases())
                languageOptions << choice;
            showSegments(*languages, languageOptions, [](AppLanguage choice) { return choice.displayName(); },
                         language);
            row(L.settings.language, languages);

            form.resize(460, form.sizeHint().height());
            // Appearance and language are both in the name, so the four sheets do not overwrite
            // one another.
            const QString name = QStringLiteral("pickers-%1-%2")
                                     .arg(appearance == test::Appearance::dark ? QStringLiteral("dark")
                                                                               : QStringLiteral("light"),
                                          language.rawValue());
            // Only the saving is checked; nothing compares the picture.
            EXPECT_FALSE(test::saveScreenshot(form, name).isEmpty());
        }
    }
    // Back to the default look, so that tests run later in this process do not inherit the dark
    // one.
    test::useScreenshotLook();
}

} // namespace
} // namespace zelk
