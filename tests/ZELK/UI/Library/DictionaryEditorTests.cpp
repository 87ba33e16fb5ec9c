/*
 * Drives the dictionary's entry dialog through its fields, buttons, kind picker and keys, and
 * looks at what it hands to its save callback. The editor gets two callbacks: one asks in advance
 * whether an entry would be refused, the other does the save and may still refuse. The fixture
 * connects the first to a real store in a temporary folder and the second to a list with a reply
 * the test can set, so nothing is written to the store by a save. Most tests open an editor, type,
 * and then compare the button, the warnings and the recorded entries.
 */
#include "../SectionTestFixture.h"
#include "TestFiles.h"
#include "TextPrinters.h"
#include "ZELK/UI/Library/DictionaryEditor.h"
#include "ZELK/UI/Kit/GlassSegmentedPicker.h"

#include <QAccessible>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <memory>

namespace zelk {
namespace {

using Kind = DictionaryEntry::Kind;

class DictionaryEditorTest : public test::SectionTest {
protected:
    // Declared before the store, which takes its path from it: members are built in this order and
    // destroyed in reverse, so the folder outlives the store.
    QTemporaryDir folder;
    DictionaryStore store{folder.path()};
    // Holds each entry passed to the save callback, including those that are then refused.
    QList<DictionaryEntry> saved;
    // The callback's reply: empty accepts the save and lets the dialog close, a value refuses it.
    std::optional<DictionaryEditRefusal> answer;

    // Opens an editor on the given entry, or on a new one when there is none. The callbacks
    // capture the fixture, so a test may change the reply while the editor is open.
    std::unique_ptr<DictionaryEditor> open(std::optional<DictionaryEntry> entry = std::nullopt)
    {
        auto editor = std::make_unique<DictionaryEditor>(
            std::move(entry), settings, [this](const DictionaryEntry& e) { return store.refusal(e); },
            [this](const DictionaryEntry& e) {
                saved << e;
                return answer;
            });
        editor->show();
        // Keyboard focus is only given to widgets of the active window, and the tests of focus and
        // keys depend on it.
        QApplication::setActiveWindow(editor.get());
        settle();
        return editor;
    }

    // Clicks the middle of the segment as a user would, so the pointer's effect on the focus is
    // included; setKind() is used where only the kind matters.
    static void choose(DictionaryEditor& editor, Kind kind)
    {
        // Follows the picker's order: segment 0 is the term and segment 1 the correction.
        const int index = kind == Kind::term ? 0 : 1;
        QTest::mouseClick(&editor.kindPicker(), Qt::LeftButton, Qt::NoModifier,
                          editor.kindPicker().segmentRect(index).center().toPoint());
    }
};

TEST_F(DictionaryEditorTest, NewEntryStartsAsAnEmptyTermThatCannotBeSaved)
{
    auto editor = open();
    EXPECT_EQ(editor->windowTitle(), QStringLiteral("New entry"));
    EXPECT_EQ(editor->kind(), Kind::term);
    EXPECT_EQ(editor->kindPicker().selectedIndex(), 0);
    EXPECT_FALSE(editor->hearField()->isVisible());
    EXPECT_TRUE(editor->writeField()->text().isEmpty());
    EXPECT_EQ(editor->writeLabel()->text(), QStringLiteral("Word or phrase"));
    EXPECT_EQ(editor->writeField()->placeholderText(), QStringLiteral("Anthropic"));
    EXPECT_TRUE(editor->shownWarnings().isEmpty());
    EXPECT_FALSE(editor->saveButton()->isEnabled());
}

TEST_F(DictionaryEditorTest, SaveNeedsTheTextsOfTheKindAfterTrimming)
{
    struct Case {
        const char* name;
        Kind kind;
        const char* hear;
        const char* write;
        bool enabled;
    };
    // A term needs only its written text, so leftover heard text is ignored. A correction needs
    // both, and text made of blanks counts as none.
    const std::vector<Case> cases = {
        {"padded term", Kind::term, "", "  Anthropic  ", true},
        {"blank term", Kind::term, "", " \n\t ", false},
        {"term with a leftover heard text", Kind::term, "ignored", "Zed", true},
        {"correction without heard text", Kind::correction, "", "Claude", false},
        {"correction with blank heard text", Kind::correction, "   ", "Claude", false},
        {"correction without written text", Kind::correction, "claude", " ", false},
        {"full correction", Kind::correction, "клод код", "Claude Code", true},
    };
    for (const Case& c : cases) {
        auto editor = open();
        editor->setKind(c.kind);
        editor->hearField()->setText(QString::fromUtf8(c.hear));
        editor->writeField()->setText(QString::fromUtf8(c.write));
        EXPECT_EQ(editor->saveButton()->isEnabled(), c.enabled) << c.name;
        // Called directly, past the disabled button, so save() itself has to refuse an incomplete
        // entry.
        editor->save();
        EXPECT_EQ(saved.size(), c.enabled ? 1 : 0) << c.name;
        // Emptied for each case, so the expected count is 1 or 0 and not a running total.
        saved.clear();
    }
}

TEST_F(DictionaryEditorTest, SavedEntryHasTrimmedTextsANewIdAndIsOn)
{
    auto editor = open();
    editor->writeField()->setText(QStringLiteral("  Anthropic  "));
    editor->saveButton()->click();
    ASSERT_EQ(saved.size(), 1);
    EXPECT_EQ(saved[0].kind, Kind::term);
    EXPECT_EQ(saved[0].write, QStringLiteral("Anthropic"));
    EXPECT_TRUE(saved[0].hear.isEmpty());
    EXPECT_TRUE(saved[0].isEnabled);
    EXPECT_FALSE(saved[0].id.isNull());
    // An accepted save closes the dialog.
    EXPECT_FALSE(editor->isVisible());
}

TEST_F(DictionaryEditorTest, SwitchingTheKindKeepsWhatWasTyped)
{
    auto editor = open();
    choose(*editor, Kind::correction);
    EXPECT_TRUE(editor->hearField()->isVisible());
    EXPECT_EQ(editor->writeLabel()->text(), QStringLiteral("Write"));
    EXPECT_EQ(editor->writeField()->placeholderText(), QStringLiteral("Claude Code"));
    EXPECT_EQ(editor->hearField()->placeholderText(), QStringLiteral("клод код"));
    editor->hearField()->setText(QStringLiteral("клод код"));
    editor->writeField()->setText(QStringLiteral("Claude Code"));

    choose(*editor, Kind::term);
    EXPECT_FALSE(editor->hearField()->isVisible());
    EXPECT_TRUE(editor->saveButton()->isEnabled());
    // The draft leaves the heard text out for a term, though the hidden field still holds it. That
    // is why it can come back below and yet never reach a saved term.
    EXPECT_TRUE(editor->draft().hear.isEmpty());
    choose(*editor, Kind::correction);
    EXPECT_EQ(editor->hearField()->text(), QStringLiteral("клод код"));
    choose(*editor, Kind::term);
    editor->save();
    ASSERT_EQ(saved.size(), 1);
    EXPECT_EQ(saved[0].kind, Kind::term);
    EXPECT_TRUE(saved[0].hear.isEmpty());
}

TEST_F(DictionaryEditorTest, EditingKeepsTheIdAndTheSwitch)
{
    // Starts switched off, unlike a new entry, which is saved as on.
    const DictionaryEntry off(Kind::correction, QStringLiteral("Claude Code"), QStringLiteral("cloud code"), false);
    auto editor = open(off);
    EXPECT_EQ(editor->windowTitle(), QStringLiteral("Edit entry"));
    EXPECT_EQ(editor->kindPicker().selectedIndex(), 1);
    // Unchanged, it hands back the very entry it was given.
    editor->save();
    ASSERT_EQ(saved.size(), 1);
    EXPECT_EQ(saved[0], off);
}

TEST_F(DictionaryEditorTest, WarningsShowUnderTheFieldsWithoutBlockingTheSave)
{
    auto editor = open();
    editor->setKind(Kind::correction);
    editor->hearField()->setText(QStringLiteral("code"));
    editor->writeField()->setText(QStringLiteral("Code"));
    QStringList expected;
    // The expected texts come from the same check run on the same draft, so rewording a warning
    // does not break this test.
    for (const DictionaryWarning& warning : DictionaryWarning::check(editor->draft()))
        expected << warning.message;
    // Makes sure there is something to compare; two empty lists would be equal as well.
    ASSERT_EQ(expected.size(), 2);
    EXPECT_EQ(editor->shownWarnings(), expected);
    EXPECT_TRUE(editor->saveButton()->isEnabled());
    // Editing a field works the warnings out again, without a save or a change of kind.
    editor->hearField()->setText(QStringLiteral("cloud code"));
    EXPECT_TRUE(editor->shownWarnings().isEmpty());
}

TEST_F(DictionaryEditorTest, ReturnSavesOnlyWhileSaveIsEnabledAndEscapeCancels)
{
    auto editor = open();
    editor->writeField()->setFocus();
    // The new entry is still empty, so Return must neither save nor close.
    QTest::keyClick(editor->writeField(), Qt::Key_Return);
    EXPECT_TRUE(saved.isEmpty());
    EXPECT_TRUE(editor->isVisible());

    QTest::keyClicks(editor->writeField(), QStringLiteral("Zed"));
    // Whatever has the focus, Return means Save.
    editor->cancelButton()->setFocus();
    QTest::keyClick(editor->cancelButton(), Qt::Key_Return);
    ASSERT_EQ(saved.size(), 1);
    EXPECT_EQ(saved[0].write, QStringLiteral("Zed"));
    EXPECT_FALSE(editor->isVisible());

    auto other = open();
    QTest::keyClicks(other->writeField(), QStringLiteral("Kept out"));
    QTest::keyClick(other->writeField(), Qt::Key_Escape);
    EXPECT_FALSE(other->isVisible());
    EXPECT_EQ(other->result(), QDialog::Rejected);
    // Still the one entry from the first editor: Escape drops the text typed into the second.
    EXPECT_EQ(saved.size(), 1);
}

TEST_F(DictionaryEditorTest, TextTheStoreWouldRefuseKeepsSaveDisabledWithTheReason)
{
    struct Case {
        const char* name;
        Kind kind;
        QString hear;
        QString write;
        DictionaryEditRefusal refusal;
    };
    // Each case has the texts its kind needs, so Save is disabled by the refusal and not by an
    // empty field.
    const std::vector<Case> cases = {
        {"term read as a comment", Kind::term, {}, QStringLiteral("#tag"), DictionaryEditRefusal::startsComment},
        {"term read as a correction", Kind::term, {}, QStringLiteral("a -> b"), DictionaryEditRefusal::termWithArrow},
        {"heard text split at the arrow", Kind::correction, QStringLiteral("a->b"), QStringLiteral("c"),
         DictionaryEditRefusal::heardWithArrow},
        {"line break inside", Kind::term, {}, QStringLiteral("two\nlines"), DictionaryEditRefusal::lineBreak},
    };
    for (const Case& c : cases) {
        for (const AppLanguage language : {AppLanguage(AppLanguage::en), AppLanguage(AppLanguage::ru)}) {
            settings.setLanguage(language);
            auto editor = open();
            editor->setKind(c.kind);
            editor->hearField()->setText(c.hear);
            editor->writeField()->setText(c.write);
            ASSERT_EQ(editor->refusal(), c.refusal) << c.name;
            EXPECT_FALSE(editor->saveButton()->isEnabled()) << c.name;
            ASSERT_FALSE(editor->shownWarnings().isEmpty()) << c.name;
            // The reason is looked for at the end of the list, as ordinary warnings may stand
            // before it.
            EXPECT_EQ(editor->shownWarnings().last(), describe(c.refusal, language.resolved())) << c.name;
            // Return is a second way to save and must be held back just like the button.
            QTest::keyClick(editor->writeField(), Qt::Key_Return);
            EXPECT_TRUE(saved.isEmpty()) << c.name;
        }
    }
}

TEST_F(DictionaryEditorTest, RefusalsFollowTheFileAndALanguageSwitch)
{
    // A file that cannot be read is not saved over: every save is refused.
    test::writeFile(folder.path() + QStringLiteral("/dictionary.txt"), "\xFF\xFE broken\n");
    DictionaryStore broken(folder.path());
    // Built by hand because open() asks the fixture's store. Here both the advance check and the
    // save go to the broken one.
    auto editor = std::make_unique<DictionaryEditor>(
        std::nullopt, settings, [&](const DictionaryEntry& e) { return broken.refusal(e); },
        [&](const DictionaryEntry& e) { return broken.add(e); });
    editor->writeField()->setText(QStringLiteral("Zed"));
    EXPECT_FALSE(editor->saveButton()->isEnabled());
    EXPECT_EQ(editor->shownWarnings(),
              QStringList{describe(DictionaryEditRefusal::unreadableFile, AppLanguage::Resolved::en)});
    // No text is edited after this, so the editor has to reword the reason on the language change
    // alone.
    settings.setLanguage(AppLanguage::ru);
    EXPECT_EQ(editor->shownWarnings(),
              QStringList{describe(DictionaryEditRefusal::unreadableFile, AppLanguage::Resolved::ru)});
}

TEST_F(DictionaryEditorTest, ASaveRefusedAtTheLastMomentKeepsTheSheetOpenWithTheReason)
{
    // The store finds nothing wrong with this text, so Save is enabled and the refusal comes only
    // from the save callback.
    answer = DictionaryEditRefusal::unreadableFile;
    auto editor = open();
    editor->writeField()->setText(QStringLiteral("Zed"));
    editor->saveButton()->click();
    EXPECT_EQ(saved.size(), 1);
    EXPECT_TRUE(editor->isVisible());
    EXPECT_EQ(editor->shownWarnings(),
              QStringList{describe(DictionaryEditRefusal::unreadableFile, AppLanguage::Resolved::en)});
    // The refused text cannot be sent again as it stands; the edit below is what enables Save once
    // more.
    EXPECT_FALSE(editor->saveButton()->isEnabled());
    answer.reset();
    editor->writeField()->setText(QStringLiteral("Zed2"));
    EXPECT_TRUE(editor->saveButton()->isEnabled());
}

TEST_F(DictionaryEditorTest, TabGoesKindTextsThenTheButtons)
{
    struct Case {
        const char* name;
        std::optional<DictionaryEntry> entry;
        QStringList stops;
    };
    const Case cases[] = {
        {"a term", DictionaryEntry(Kind::term, QStringLiteral("Anthropic"), QString(), true),
         {QStringLiteral("kind"), QStringLiteral("write"), QStringLiteral("cancel"), QStringLiteral("save")}},
        {"a correction", DictionaryEntry(Kind::correction, QStringLiteral("Claude"), QStringLiteral("clod"), true),
         {QStringLiteral("kind"), QStringLiteral("hear"), QStringLiteral("write"), QStringLiteral("cancel"),
          QStringLiteral("save")}},
        {"a new entry: Save disabled is no stop", std::nullopt,
         {QStringLiteral("kind"), QStringLiteral("write"), QStringLiteral("cancel")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto editor = open(c.entry);
        // The stops are recorded by object name, so the picker needs one to appear in the list.
        editor->kindPicker().setObjectName(QStringLiteral("kind"));
        editor->kindPicker().setFocus(Qt::TabFocusReason);
        QStringList stops;
        // Goes round until Tab returns to the picker. The longest round expected has five stops,
        // so a limit of ten makes a chain that never returns fail the comparison instead of
        // looping for ever.
        for (int i = 0; i < 10; ++i) {
            QWidget* focus = QApplication::focusWidget();
            ASSERT_NE(focus, nullptr);
            stops << focus->objectName();
            QTest::keyClick(focus, Qt::Key_Tab);
            if (QApplication::focusWidget() == &editor->kindPicker())
                break;
        }
        EXPECT_EQ(stops, c.stops);
    }
}

TEST_F(DictionaryEditorTest, ChoosingCorrectionWithThePointerFocusesTheFirstEmptyField)
{
    struct Case {
        const char* name;
        QString hear; // typed while a correction, before switching to a term
        QString write;
        QString focused; // where the focus is after Correction is clicked
    };
    // The last two cases both end on the written text for different reasons: in one it is the
    // first empty field, in the other nothing is empty and the focus stays where it was.
    const Case cases[] = {
        {"both empty", {}, {}, QStringLiteral("hear")},
        {"the written text typed", {}, QStringLiteral("Claude Code"), QStringLiteral("hear")},
        {"the heard text kept from before", QStringLiteral("клод код"), {}, QStringLiteral("write")},
        {"both filled: the focus stays", QStringLiteral("клод код"), QStringLiteral("Claude Code"),
         QStringLiteral("write")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The heard text is given with the entry, in place of typing it, and the written text
        // starts empty.
        auto editor = open(DictionaryEntry(Kind::correction, QString(), c.hear, true));
        choose(*editor, Kind::term);
        editor->writeField()->setText(c.write);
        // The focus starts on the written text, so a result of "hear" shows that the click moved
        // it.
        editor->writeField()->setFocus();
        choose(*editor, Kind::correction);
        ASSERT_NE(QApplication::focusWidget(), nullptr);
        EXPECT_EQ(QApplication::focusWidget()->objectName(), c.focused);
    }
}

TEST_F(DictionaryEditorTest, ChoosingTheKindWithTheKeysLeavesTheFocusOnThePicker)
{
    auto editor = open();
    editor->kindPicker().setFocus(Qt::TabFocusReason);
    QTest::keyClick(&editor->kindPicker(), Qt::Key_Right);
    EXPECT_EQ(editor->kind(), Kind::correction);
    // The focus must not jump to the new field here, or the next arrow key would go to that field
    // instead of the picker.
    EXPECT_TRUE(editor->kindPicker().hasFocus());
    QTest::keyClick(&editor->kindPicker(), Qt::Key_Tab);
    EXPECT_TRUE(editor->hearField()->hasFocus()) << "the newly shown field is next";
    // Goes back to the picker first, since the Left key changes the kind only from there.
    QTest::keyClick(editor->hearField(), Qt::Key_Backtab);
    QTest::keyClick(&editor->kindPicker(), Qt::Key_Left);
    EXPECT_EQ(editor->kind(), Kind::term);
}

TEST_F(DictionaryEditorTest, TheKindPickerAndTheFieldsAreNamed)
{
    for (const AppLanguage language : {AppLanguage(AppLanguage::en), AppLanguage(AppLanguage::ru)}) {
        SCOPED_TRACE(language.rawValue().toStdString());
        settings.setLanguage(language);
        const Strings L = settings.strings();
        auto editor = open(DictionaryEntry(Kind::correction, QStringLiteral("Claude"), QStringLiteral("clod"), true));
        QAccessibleInterface* picker = QAccessible::queryAccessibleInterface(&editor->kindPicker());
        EXPECT_EQ(picker->role(), QAccessible::Grouping);
        // The group carries the term's name even while the correction is chosen; the checked state
        // of its children tells which one is selected.
        EXPECT_EQ(picker->text(QAccessible::Name), L.dictionary.kindTerm);
        // Stops the test here if the count is wrong, because the children are used below without a
        // null check.
        ASSERT_EQ(picker->childCount(), 2);
        EXPECT_EQ(picker->child(0)->text(QAccessible::Name), L.dictionary.kindTerm);
        EXPECT_FALSE(picker->child(0)->state().checked);
        EXPECT_EQ(picker->child(1)->text(QAccessible::Name), L.dictionary.kindCorrection);
        EXPECT_TRUE(picker->child(1)->state().checked);
        EXPECT_EQ(QAccessible::queryAccessibleInterface(editor->hearField())->text(QAccessible::Name),
                  L.dictionary.whenYouHear);
        EXPECT_EQ(QAccessible::queryAccessibleInterface(editor->writeField())->text(QAccessible::Name),
                  L.dictionary.write);
    }
}

TEST_F(DictionaryEditorTest, TheKindPickerWithTheKeyboardFocusScreenshot)
{
    for (const AppLanguage language : {AppLanguage(AppLanguage::en), AppLanguage(AppLanguage::ru)}) {
        settings.setLanguage(language);
        auto editor = open();
        editor->kindPicker().setFocus(Qt::TabFocusReason);
        QTest::keyClick(&editor->kindPicker(), Qt::Key_Right);
        ASSERT_EQ(editor->kind(), Kind::correction);
        settle();
        // An empty result means no picture was saved. The language in the name keeps the two
        // pictures from overwriting each other.
        EXPECT_FALSE(test::saveScreenshot(*editor, QStringLiteral("editor-kind-focus-%1").arg(language.rawValue()))
                         .isEmpty());
    }
}

} // namespace
} // namespace zelk
