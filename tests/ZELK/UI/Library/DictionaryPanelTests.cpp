/*
 * Drives the dictionary panel with clicks, keys and field edits, and checks the effects on screen,
 * in the store and in dictionary.txt. The fixture gives each test a temporary folder, a store over
 * it and a list that collects revealed paths. Changes travel both ways: an edit in the panel goes
 * through the store to the file, and a change made to the file from outside comes back through the
 * store to the panel. A test that writes the file under a live store must therefore wait until the
 * store has noticed before it looks at the panel.
 */
#include "QtWait.h"
#include "../SectionTestFixture.h"
#include "TestFiles.h"
#include "TextPrinters.h"
#include "FakeDictationControl.h"
#include "FakeModelDownloadStatus.h"
#include "ZELK/UI/Library/DictionaryEditor.h"
#include "ZELK/UI/Library/DictionaryPanel.h"
#include "ZELK/UI/Library/DictionaryRow.h"
#include "ZELK/UI/Library/EmptyStateView.h"
#include "ZELK/UI/Kit/GlassSegmentedPicker.h"
#include "ZELK/UI/Kit/LinkButton.h"
#include "ZELK/UI/Library/MainWindow.h"
#include "ZELK/UI/Kit/MiniSwitch.h"
#include "ZELK/UI/Kit/OneLineLabel.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocumentFragment>
#include <QToolButton>
#include <gtest/gtest.h>

#include <memory>

namespace zelk {
namespace {

using Kind = DictionaryEntry::Kind;

DictionaryEntry term(const char* text, bool enabled = true)
{
    // The entry takes the written text before the heard one, so a term leaves the heard text
    // empty.
    return DictionaryEntry(Kind::term, QString::fromUtf8(text), QString(), enabled);
}

DictionaryEntry correction(const char* hear, const char* write, bool enabled = true)
{
    // The arguments swap places here: the helper takes them in the order of a file line, heard
    // then written, while the entry wants the written text first. correction("cloud code", "Claude
    // Code") stands for the line "cloud code -> Claude Code".
    return DictionaryEntry(Kind::correction, QString::fromUtf8(write), QString::fromUtf8(hear), enabled);
}

class DictionaryPanelTest : public test::SectionTest {
protected:
    QTemporaryDir folder;
    // Members are initialised in the order of their declaration, so the folder has to stay above
    // both the path and the store that are built from it.
    QString path = folder.path() + QStringLiteral("/dictionary.txt");
    std::unique_ptr<DictionaryStore> store = std::make_unique<DictionaryStore>(folder.path());
    QStringList revealed;

    void fill(const QList<DictionaryEntry>& entries)
    {
        // add answers with a refusal or with nothing, so a false result means the entry was
        // accepted. A failed ASSERT here leaves only this helper; the test that called it goes on.
        for (const DictionaryEntry& entry : entries)
            ASSERT_FALSE(store->add(entry));
    }

    std::unique_ptr<DictionaryPanel> open()
    {
        // The callback only notes the path, so a test can see what would have been revealed
        // without a file manager being opened.
        auto panel = std::make_unique<DictionaryPanel>(settings, *store,
                                                       [this](const QString& file) { revealed << file; });
        panel->resize(660, 560);
        panel->show();
        // A widget gets the keyboard focus only in an active window, which the tests that press
        // keys depend on.
        QApplication::setActiveWindow(panel.get());
        settle();
        return panel;
    }

    QString fileBody() const
    {
        // The header is cut off after decoding, since its size counts characters of a QString and
        // not bytes of the file. What remains is the entry lines alone.
        return QString::fromUtf8(test::readFile(path)).mid(DictionaryStore::header().size());
    }

    // Keeps the order of the entries, so comparing the result checks their positions as well as
    // their texts.
    static QStringList writes(const QList<DictionaryEntry>& entries)
    {
        QStringList out;
        for (const DictionaryEntry& entry : entries)
            out << entry.write;
        return out;
    }
};

TEST_F(DictionaryPanelTest, EmptyStatesSearchAndFooterCountingEveryEntry)
{
    // Opened before the store has any entries, so that the empty state is seen first and the same
    // panel then has to follow the additions.
    auto panel = open();
    EXPECT_FALSE(panel->showsList());
    EXPECT_EQ(panel->emptyState().title(), Strings::english().dictionary.emptyTitle);
    EXPECT_EQ(panel->emptyState().symbol(), QStringLiteral("character.book.closed"));
    EXPECT_EQ(panel->emptyState().detail(), Strings::english().dictionary.emptyDetail);
    EXPECT_TRUE(panel->addButton()->isVisible());

    fill({term("Anthropic"), correction("cloud code", "Claude Code"), term("Café"), term("Zed"), term("Ёжик"),
          term("one"), term("two"), term("three"), correction("claude", "Claude"), term("ten")});
    // Nothing settles between the additions and these checks: the panel has to be up to date as
    // soon as add returns.
    EXPECT_TRUE(panel->showsList());
    EXPECT_EQ(panel->countLabel()->text(), QStringLiteral("10 entries"));

    struct Case {
        const char* query;
        QStringList listed;
    };
    // Blanks alone count as no query and list everything. The other queries ignore case and
    // accents: "CAFE" finds "Café", and "ЕЖИК" finds "Ёжик" although Е and Ё are different
    // letters.
    const std::vector<Case> cases = {
        {"   ", writes(store->entries())},
        {"claude", {QStringLiteral("Claude Code"), QStringLiteral("Claude")}},
        {"CAFE", {QStringLiteral("Café")}},
        {"ЕЖИК", {QStringLiteral("Ёжик")}},
    };
    for (const Case& c : cases) {
        panel->searchField()->setText(QString::fromUtf8(c.query));
        QStringList shown;
        // The panel lists ids, so each is turned back into its written text. The outer loop runs
        // over the panel's ids, which keeps the panel's order and lets the comparison check it.
        for (const QUuid& id : panel->listedIds()) {
            for (const DictionaryEntry& entry : store->entries())
                if (entry.id == id)
                    shown << entry.write;
        }
        EXPECT_EQ(shown, c.listed) << c.query;
        // The footer counts the whole dictionary and not the matches: with "CAFE" one row is
        // listed and the label still says 10.
        EXPECT_EQ(panel->countLabel()->text(), QStringLiteral("10 entries")) << c.query;
    }
    // A query without matches hides the list just as an empty dictionary does, but with a title
    // and symbol of its own.
    panel->searchField()->setText(QStringLiteral("nothing like it"));
    EXPECT_FALSE(panel->showsList());
    EXPECT_EQ(panel->emptyState().title(), Strings::english().dictionary.noMatchesTitle);
    EXPECT_EQ(panel->emptyState().symbol(), QStringLiteral("magnifyingglass"));
}

TEST_F(DictionaryPanelTest, RowsShowTheKindTheTextsAndDimASwitchedOffEntry)
{
    fill({term("Anthropic"), correction("cloud code", "Claude Code", false)});
    auto panel = open();
    DictionaryRow* termRow = panel->row(store->entries()[0].id);
    DictionaryRow* fixRow = panel->row(store->entries()[1].id);
    ASSERT_TRUE(termRow && fixRow);
    EXPECT_EQ(termRow->findChild<QLabel*>(QStringLiteral("kind"))->text(), QStringLiteral("Term"));
    // A term's row has the heard label too, only hidden, so finding the label says nothing about
    // the kind; its visibility does.
    EXPECT_FALSE(termRow->findChild<QLabel*>(QStringLiteral("hear"))->isVisible());
    EXPECT_EQ(termRow->findChild<QLabel*>(QStringLiteral("write"))->text(), QStringLiteral("Anthropic"));
    EXPECT_EQ(termRow->opacity(), 1.0);
    EXPECT_TRUE(termRow->toggle().isOn());
    EXPECT_EQ(fixRow->findChild<QLabel*>(QStringLiteral("kind"))->text(), QStringLiteral("Fix"));
    EXPECT_EQ(fixRow->findChild<QLabel*>(QStringLiteral("hear"))->text(), QStringLiteral("cloud code"));
    EXPECT_TRUE(fixRow->findChild<QLabel*>(QStringLiteral("hear"))->isVisible());

    EXPECT_EQ(fixRow->opacity(), 0.5);
    EXPECT_FALSE(fixRow->toggle().isOn());
    // The second item names the state it would switch to, not the present one: "On" for this
    // disabled entry, and "Off" once the switch has been clicked.
    EXPECT_EQ(fixRow->menuTexts(), (QStringList{QStringLiteral("Edit"), QStringLiteral("On"), QString(),
                                                QStringLiteral("Delete")}));

    // A click on the switch only toggles: the file is rewritten, and no editor opens.
    QTest::mouseClick(&fixRow->toggle(), Qt::LeftButton);
    settle();
    EXPECT_EQ(panel->editor(), nullptr);
    EXPECT_TRUE(store->entries()[1].isEnabled);
    // An enabled entry is written as a plain line, and switching it on leaves it in its place
    // after "Anthropic".
    EXPECT_EQ(fileBody(), QStringLiteral("Anthropic\ncloud code -> Claude Code\n"));
    // The row is looked up again because the change in the store may have replaced the widget that
    // the old pointer refers to.
    fixRow = panel->row(store->entries()[1].id);
    EXPECT_EQ(fixRow->opacity(), 1.0);
    EXPECT_EQ(fixRow->menuTexts().at(1), QStringLiteral("Off"));
}

// One language to run the width test in. The suffix ends up in the test's name and in the name of
// the screenshot, so it must be unique and made of characters allowed in both.
struct RowLanguage {
    AppLanguage language;
    const char* suffix;
};

class DictionaryRowWidthTest : public DictionaryPanelTest, public ::testing::WithParamInterface<RowLanguage> {};

// In the main window at every width down to its minimum, a row's texts never run past the
// row: each is whole, or cut with an ellipsis that fits its label, with the whole text in its
// tooltip.
TEST_P(DictionaryRowWidthTest, LongTextsEndInAnEllipsisDownToTheWindowsMinimumWidth)
{
    // Set before the window is built, so the rows are laid out with the labels of this language
    // from the start.
    settings.setLanguage(GetParam().language);
    const QString longWrite = QStringLiteral("Working Group on Accessible Interfaces for Speech & <Dictation> Tools");
    const QString longHear = QStringLiteral("воркинг груп он аксессибл интерфейсес фор спич энд диктейшн тулз");
    fill({term("Anthropic"), DictionaryEntry(Kind::term, longWrite),
          DictionaryEntry(Kind::correction, longWrite, longHear), correction("zelk", "ZELK")});
    // Both fakes are declared before the window, so they are destroyed after it and outlast its
    // use of them.
    test::FakeDictationControl controller;
    test::FakeModelDownloadStatus download;
    MainWindow window(MainWindow::Services{controller, download, settings,
                                           [this]() -> DictionaryStore& { return *store; }, [] {},
                                           [](const QString&) {}});
    window.show();
    window.setSection(MainWindow::Section::dictionary);
    // Fetched only after the section is chosen, because switching sections builds a new view.
    auto* panel = qobject_cast<DictionaryPanel*>(window.sectionView());
    ASSERT_NE(panel, nullptr);
    const QSize minimum = window.minimumSize();
    ASSERT_GT(minimum.width(), 0);

    // Thirteen widths, 50 apart. The 600 above the minimum is a multiple of the step, so the last
    // pass lands exactly on the minimum, which the check at the end of the loop body needs;
    // another step could miss it.
    for (int width = minimum.width() + 600; width >= minimum.width(); width -= 50) {
        window.resize(std::max(width, minimum.width()), minimum.height());
        settle();
        SCOPED_TRACE(width);
        int elided = 0;
        for (const DictionaryEntry& entry : store->entries()) {
            DictionaryRow* row = panel->row(entry.id);
            ASSERT_NE(row, nullptr);
            for (auto* label : row->findChildren<OneLineLabel*>()) {
                // A hidden label, such as the heard text in a term's row, is not laid out for
                // show, so its geometry proves nothing.
                if (!label->isVisible())
                    continue;
                const QString name = label->objectName() + QStringLiteral(" of ") + entry.write;
                EXPECT_LE(label->geometry().right(), row->contentsRect().right()) << name.toStdString();
                // Measures the drawn text itself against the label's inner width. A label can lie
                // within the row while its text is still clipped, which the check of its geometry
                // would not notice.
                EXPECT_LE(QFontMetrics(label->font()).horizontalAdvance(label->shownText()),
                          label->contentsRect().width())
                    << name.toStdString();
                // A text shown whole must carry no tooltip: the tooltip is there only to give back
                // what an ellipsis hides.
                if (!label->isElided()) {
                    EXPECT_EQ(label->shownText(), label->text()) << name.toStdString();
                    EXPECT_TRUE(label->toolTip().isEmpty()) << name.toStdString();
                    continue;
                }
                ++elided;
                EXPECT_TRUE(label->shownText().endsWith(QChar(0x2026))) << label->shownText().toStdString();
                // Without its last character, the ellipsis, the shown text has to be a beginning
                // of the full one, so texts are cut at the end and never in the middle.
                EXPECT_TRUE(label->text().startsWith(label->shownText().chopped(1)))
                    << label->shownText().toStdString();
                // The tooltip is rich text: the written text's "<" and "&" are escaped in it.
                EXPECT_EQ(QTextDocumentFragment::fromHtml(label->toolTip()).toPlainText(), label->text());
            }
            EXPECT_LE(row->geometry().right(), row->parentWidget()->width()) << entry.write.toStdString();
        }
        if (width == minimum.width()) {
            // Guards the test against proving nothing: if no label were cut even here, the checks
            // on ellipses and tooltips would not have run at this width.
            EXPECT_GT(elided, 0) << "at the minimum width the long texts are cut";
            test::saveScreenshot(window, QStringLiteral("dictionary-minimum-width-") + QLatin1String(GetParam().suffix));
        }
    }
    // Short texts are never cut.
    DictionaryRow* shortRow = panel->row(store->entries()[0].id);
    // The loop has left the window at its minimum width, so the short texts are checked where room
    // is tightest.
    EXPECT_FALSE(shortRow->findChild<OneLineLabel*>(QStringLiteral("write"))->isElided());
    EXPECT_FALSE(shortRow->findChild<OneLineLabel*>(QStringLiteral("kind"))->isElided());
}

// Runs the test once for each language, with "en" or "ru" at the end of its name.
INSTANTIATE_TEST_SUITE_P(Languages, DictionaryRowWidthTest,
                         ::testing::Values(RowLanguage{AppLanguage::en, "en"}, RowLanguage{AppLanguage::ru, "ru"}),
                         [](const auto& info) { return std::string(info.param.suffix); });

TEST_F(DictionaryPanelTest, DoubleClickEditsAndTheDeleteKeyDeletes)
{
    fill({term("Anthropic"), term("Zed")});
    auto panel = open();
    // A copy, since its id is needed to find the row again after the editor has been closed.
    const DictionaryEntry zed = store->entries()[1];
    QTest::mouseDClick(panel->row(zed.id), Qt::LeftButton);
    ASSERT_NE(panel->editor(), nullptr);
    EXPECT_EQ(panel->editor()->entry(), zed);
    // Cancelling must leave the entry alone, and the panel lets go of its editor once events have
    // settled.
    panel->editor()->reject();
    settle();
    EXPECT_EQ(panel->editor(), nullptr);

    DictionaryRow* row = panel->row(zed.id);
    row->setFocus();
    QTest::keyClick(row, Qt::Key_Delete);
    settle();
    EXPECT_EQ(writes(store->entries()), QStringList{QStringLiteral("Anthropic")});
    EXPECT_EQ(fileBody(), QStringLiteral("Anthropic\n"));
}

TEST_F(DictionaryPanelTest, CtrlNAddsAnEntryAtTheEnd)
{
    fill({term("Anthropic")});
    auto panel = open();
    // The key goes to the search field, so the shortcut has to work while a text field has the
    // focus and must not be taken as typing.
    QTest::keyClick(panel->searchField(), Qt::Key_N, Qt::ControlModifier);
    DictionaryEditor* editor = panel->editor();
    ASSERT_NE(editor, nullptr);
    // An editor without an entry is adding a new one; after a double click on a row it holds the
    // row's entry instead.
    EXPECT_FALSE(editor->entry());
    // The blanks around the text are dropped on saving: "  Zed  " reaches the store and the file
    // as "Zed".
    editor->writeField()->setText(QStringLiteral("  Zed  "));
    editor->saveButton()->click();
    settle();
    EXPECT_EQ(panel->editor(), nullptr);
    EXPECT_EQ(writes(store->entries()), (QStringList{QStringLiteral("Anthropic"), QStringLiteral("Zed")}));
    EXPECT_EQ(fileBody(), QStringLiteral("Anthropic\nZed\n"));
    EXPECT_EQ(panel->countLabel()->text(), QStringLiteral("2 entries"));
}

TEST_F(DictionaryPanelTest, FooterRevealsTheFileNamedInItsTooltip)
{
    fill({term("Anthropic")});
    auto panel = open();
    // The tooltip is rich text, so it is turned back into plain text before it is compared with
    // the path.
    EXPECT_EQ(QTextDocumentFragment::fromHtml(panel->revealButton()->toolTip()).toPlainText(), path);
    EXPECT_EQ(panel->revealButton()->text(), QStringLiteral("Reveal dictionary.txt"));
    panel->revealButton()->click();
    EXPECT_EQ(revealed, QStringList{path});
}

TEST_F(DictionaryPanelTest, AnUnreadableFileIsNamedInPlaceOfTheEmptyStateAndNeverOverwritten)
{
    // The byte 0xFF never occurs in UTF-8, so the second line cannot be decoded. One such line
    // makes the whole file unreadable, although "Anthropic" above it is sound.
    const QByteArray broken = DictionaryStore::header().toUtf8() + "Anthropic\ncloud \xff code -> Claude Code\n";
    // Reads the strings from the settings at each call, so the same checks serve both languages
    // and both panels.
    const auto showsUnreadable = [&](const DictionaryPanel& panel) {
        const EmptyStateView& state = panel.emptyState();
        EXPECT_FALSE(panel.showsList());
        EXPECT_EQ(state.symbol(), QStringLiteral("exclamationmark.triangle.fill"));
        EXPECT_EQ(state.title(), QString());
        EXPECT_EQ(state.detail(), describe(DictionaryEditRefusal::unreadableFile, settings.strings().language));
        EXPECT_EQ(state.file(), path);
        EXPECT_TRUE(state.revealButton()->isVisible());
        EXPECT_EQ(state.revealButton()->text(), settings.strings().dictionary.revealFile);
    };

    // Empty at first: the file turning unreadable changes no entry, and still shows.
    auto panel = open();
    EXPECT_EQ(panel->emptyState().title(), Strings::english().dictionary.emptyTitle);
    EXPECT_FALSE(panel->emptyState().revealButton()->isVisible());
    test::writeFile(path, broken);
    // The file was written behind the store's back, so the test waits until the store has seen it.
    // ASSERT stops the test if that never happens, as nothing after it would mean anything.
    ASSERT_TRUE(test::spinUntil([&] { return !store->isReadable(); }));
    settle();
    showsUnreadable(*panel);
    // A search must not turn the message into "no matches": the unreadable file takes precedence
    // over the query.
    panel->searchField()->setText(QStringLiteral("Anthropic"));
    showsUnreadable(*panel);
    panel->emptyState().revealButton()->click();
    EXPECT_EQ(revealed, QStringList{path});

    // What the panel offers is refused, and the file keeps its bytes.
    EXPECT_EQ(store->add(DictionaryEntry(Kind::term, QStringLiteral("Zed"))), DictionaryEditRefusal::unreadableFile);
    // Compared byte for byte, which shows that the refused addition did not write the file back
    // with the bad byte replaced.
    EXPECT_EQ(test::readFile(path), broken);

    settings.setLanguage(AppLanguage::ru);
    showsUnreadable(*panel);
    settings.setLanguage(AppLanguage::en);

    // Mended outside: the entries come back, and the next empty state names no file.
    test::writeFile(path, DictionaryStore::header().toUtf8() + "Anthropic\n");
    ASSERT_TRUE(test::spinUntil([&] { return store->isReadable(); }));
    settle();
    // The query "Anthropic" is still in the search field, and the list shows because the mended
    // file has an entry that matches it.
    EXPECT_TRUE(panel->showsList());
    panel->searchField()->setText(QStringLiteral("zebra"));
    EXPECT_EQ(panel->emptyState().title(), Strings::english().dictionary.noMatchesTitle);
    EXPECT_EQ(panel->emptyState().file(), QString());
    EXPECT_FALSE(panel->emptyState().revealButton()->isVisible());

    // Opened over an unreadable file, too.
    test::writeFile(path, broken);
    ASSERT_TRUE(test::spinUntil([&] { return !store->isReadable(); }));
    // This panel is built when the store is already unreadable, so it has to ask for the state
    // itself and cannot wait for a change to be announced.
    auto reopened = open();
    showsUnreadable(*reopened);
    for (const auto& [language, suffix] : {std::pair(AppLanguage::en, "en"), std::pair(AppLanguage::ru, "ru")}) {
        settings.setLanguage(language);
        settle();
        test::saveScreenshot(*reopened, QStringLiteral("dictionary-unreadable-") + QLatin1String(suffix));
    }
}

TEST_F(DictionaryPanelTest, AnEditOfAnEntryReloadedMeanwhileIsNeverDropped)
{
    struct Case {
        const char* name;
        // What the file holds below its header after another program has rewritten it while the
        // editor is open.
        QByteArray outside;
        QStringList expected;
    };
    const std::vector<Case> cases = {
        // The same line survives the outside edit: it is the one updated.
        {"entry still there", "Zed\ncloud code -> Claude Code\nAnthropic\n",
         {QStringLiteral("Zed"), QStringLiteral("Claude Code!"), QStringLiteral("Anthropic")}},
        // The line is gone: the edit comes in as a new entry.
        {"entry gone", "Zed\n", {QStringLiteral("Zed"), QStringLiteral("Claude Code!")}},
    };
    for (const Case& c : cases) {
        // The old store is destroyed before the file is rewritten, so it cannot react to the
        // change, and the new one starts from the fresh content. The panel of the previous round
        // is gone by then, having ended with the loop body.
        store = nullptr;
        test::writeFile(path, DictionaryStore::header().toUtf8() + "Anthropic\ncloud code -> Claude Code\n");
        store = std::make_unique<DictionaryStore>(folder.path());
        auto panel = open();
        const DictionaryEntry entry = store->entries()[1];
        panel->edit(entry);
        DictionaryEditor* editor = panel->editor();
        ASSERT_NE(editor, nullptr);
        test::writeFile(path, DictionaryStore::header().toUtf8() + c.outside);
        // Waits for the reload. In the first case the very same line is still in the file, so the
        // wait ends only because a reloaded line becomes an entry that no longer equals the old
        // one.
        ASSERT_TRUE(test::spinUntil([&] { return !store->entries().contains(entry); })) << c.name;
        editor->writeField()->setText(QStringLiteral("Claude Code!"));
        editor->saveButton()->click();
        settle();
        EXPECT_EQ(panel->editor(), nullptr) << c.name;
        // The order tells the two outcomes apart: the surviving line is changed in its new place,
        // between "Zed" and "Anthropic", while the lost one is added after "Zed".
        EXPECT_EQ(writes(store->entries()), c.expected) << c.name;
    }
}

TEST_F(DictionaryPanelTest, EveryTextFollowsALanguageSwitchAtOnce)
{
    fill({term("Anthropic", false), correction("cloud code", "Claude Code")});
    auto panel = open();
    panel->edit(store->entries()[1]);
    // No settling follows, so the panel, its rows and the open editor have to change their texts
    // within this call.
    settings.setLanguage(AppLanguage::ru);
    const Strings& ru = Strings::russian();
    EXPECT_EQ(panel->searchField()->placeholderText(), ru.dictionary.searchPlaceholder);
    EXPECT_EQ(panel->addButton()->text(), ru.dictionary.add);
    // Russian picks the noun's form by the number, and two entries take "записи".
    EXPECT_EQ(panel->countLabel()->text(), QStringLiteral("2 записи"));
    EXPECT_EQ(panel->revealButton()->text(), ru.dictionary.revealFile);
    DictionaryRow* row = panel->row(store->entries()[0].id);
    EXPECT_EQ(row->findChild<QLabel*>(QStringLiteral("kind"))->text(), ru.dictionary.kindTerm);
    EXPECT_EQ(row->menuTexts().at(1), ru.dictionary.turnOn);
    DictionaryEditor* editor = panel->editor();
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->windowTitle(), ru.dictionary.editEntry);
    EXPECT_EQ(editor->kindPicker().titles(), (QStringList{ru.dictionary.kindTerm, ru.dictionary.kindCorrection}));
    EXPECT_EQ(editor->writeLabel()->text(), ru.dictionary.write);
    EXPECT_EQ(editor->saveButton()->text(), ru.dictionary.save);
    EXPECT_EQ(editor->cancelButton()->text(), ru.dictionary.cancel);
    editor->reject();
    settle();
    // After the first deletion the second entry moves up to index 0, so the same line twice
    // empties the store.
    store->delete_(store->entries()[0]);
    store->delete_(store->entries()[0]);
    EXPECT_EQ(panel->emptyState().title(), ru.dictionary.emptyTitle);
}

} // namespace
} // namespace zelk
