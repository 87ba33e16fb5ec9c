// Screenshots of the main window at 860×620 in English and Russian, for people to look at:
// the history with rows and badges, its three empty states, the dictionary with its three
// kinds of row, the entry editor with warnings, and the two forms of the download banner.

#include "FakeDictationControl.h"
#include "FakeModelDownloadStatus.h"
#include "../SectionTestFixture.h"
#include "ZELK/UI/Library/DictionaryEditor.h"
#include "ZELK/UI/Library/DictionaryPanel.h"
#include "ZELK/UI/Library/MainWindow.h"
#include "ZELK/UI/Library/TranscriptionList.h"
#include "ZELK/UI/Library/TranscriptionRow.h"

#include <QFileInfo>
#include <QImage>
#include <QLineEdit>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <memory>

namespace zelk {
namespace {

using Kind = DictionaryEntry::Kind;

// The language of a run and the ending that keeps its screenshots and test names apart from those
// of the other language.
struct Language {
    AppLanguage language;
    const char* suffix;
};

// Runs each test once per language with fakes in place of dictation and download. The fakes and
// the store are members, so they outlast the window a test holds in a local variable.
class MainWindowScreenshotTest : public test::SectionTest, public ::testing::WithParamInterface<Language> {
protected:
    test::FakeDictationControl controller;
    test::FakeModelDownloadStatus download;
    QTemporaryDir folder;
    std::unique_ptr<DictionaryStore> store = std::make_unique<DictionaryStore>(folder.path());

    void SetUp() override
    {
        // The base fixture is set up first and the language chosen after it, before a test body
        // builds a window.
        SectionTest::SetUp();
        settings.setLanguage(GetParam().language);
    }

    std::unique_ptr<MainWindow> open(MainWindow::Section section = MainWindow::Section::transcriptions)
    {
        // The window gets its dictionary through a callback and not directly; here the callback
        // hands out the store the fixture already made. The two empty callbacks leave opening the
        // settings and revealing a file without effect.
        MainWindow::Services services{controller, download, settings,
                                      [this]() -> DictionaryStore& { return *store; }, [] {}, [](const QString&) {}};
        auto window = std::make_unique<MainWindow>(std::move(services));
        window->resize(860, 620);
        window->show();
        window->setSection(section);
        settle();
        return window;
    }

    // Saves the screenshot and checks that it is the window's whole size and not one flat colour.
    void shoot(QWidget& widget, const char* name)
    {
        settle();
        const QString path =
            test::saveScreenshot(widget, QString::fromLatin1(name) + u'-' + QString::fromLatin1(GetParam().suffix));
        ASSERT_FALSE(path.isEmpty());
        const QImage image(path);
        // The picture is rendered at twice the widget's size: a window of 860×620 gives 1720×1240
        // pixels.
        EXPECT_EQ(image.size(), widget.size() * 2) << name;
        const QRgb corner = image.pixel(0, 0);
        // Looks at every seventh pixel in both directions and stops at the first that differs from
        // the top left corner. For the window that is at most 246 by 178 samples, far fewer than
        // the full picture.
        bool varied = false;
        for (int y = 0; y < image.height() && !varied; y += 7)
            for (int x = 0; x < image.width() && !varied; x += 7)
                varied = image.pixel(x, y) != corner;
        EXPECT_TRUE(varied) << name << " is blank";
    }

    // Records a dictation at a fixed day and hour, with only the minute chosen. The time is made
    // as local time and then converted to UTC, so it reads the same on the local clock in whatever
    // time zone the test runs.
    static void record(const QString& text, int minute, double process,
                       std::optional<QList<AppliedCorrection>> corrections = std::nullopt,
                       const QString& engine = QStringLiteral("Nemotron (streaming)"))
    {
        RunLog::record(DictationRun(QDateTime(QDate(2026, 3, 4), QTime(9, minute), Qt::LocalTime).toUTC(), engine, 4,
                                    process, text, std::move(corrections)),
                       true);
    }
};

TEST_P(MainWindowScreenshotTest, HistoryWithRowsAndBadges)
{
    record(QStringLiteral("Remind me to send the quarterly report to Anna before Friday."), 2, 0.42);
    record(QStringLiteral("Привет! Созвонимся завтра в десять, я пришлю ссылку на встречу."), 14, 0.87, std::nullopt,
           QStringLiteral("Apple (streaming)"));
    record(QStringLiteral("Open the Claude Code settings and turn on the new theme, then restart the app so "
                          "that every window picks it up."),
           31, 1.5,
           QList<AppliedCorrection>{{QStringLiteral("cloud code"), QStringLiteral("Claude Code"), 1},
                                    {QStringLiteral("teh"), QStringLiteral("the"), 2}});
    record(QStringLiteral("Ship it."), 47, 0.2);
    auto window = open();
    auto* list = qobject_cast<TranscriptionList*>(window->sectionView());
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->listedIds().size(), 4);
    // The list puts the newest first, so index 1 is the dictation of minute 31, the one with
    // corrections. Its text is copied before the picture is taken.
    list->row(list->listedIds().at(1))->copy();
    drain();
    shoot(*window, "history");
}

TEST_P(MainWindowScreenshotTest, HistoryEmptyStates)
{
    auto window = open();
    shoot(*window, "history-empty");
    // One window goes through all three states. Saving is switched off while the history is still
    // empty, and on again before a dictation is recorded for the search that finds nothing.
    settings.setSaveTranscripts(false);
    shoot(*window, "history-saving-off");
    settings.setSaveTranscripts(true);
    record(QStringLiteral("hello"), 1, 0.3);
    qobject_cast<TranscriptionList*>(window->sectionView())->searchField()->setText(QStringLiteral("zebra"));
    shoot(*window, "history-no-matches");
}

TEST_P(MainWindowScreenshotTest, DictionaryWithATermACorrectionAndADisabledEntry)
{
    // The entries go in before the window opens, and a refused one stops the test, as the picture
    // would lack a kind of row.
    for (const DictionaryEntry& entry :
         {DictionaryEntry(Kind::term, QStringLiteral("Anthropic")),
          DictionaryEntry(Kind::correction, QStringLiteral("Claude Code"), QStringLiteral("клод код")),
          DictionaryEntry(Kind::correction, QStringLiteral("ZELK"), QStringLiteral("zelk")),
          DictionaryEntry(Kind::correction, QStringLiteral("Rule"), QStringLiteral("some rule"), false)})
        ASSERT_FALSE(store->add(entry));
    auto window = open(MainWindow::Section::dictionary);
    shoot(*window, "dictionary");
}

TEST_P(MainWindowScreenshotTest, EditorWithWarnings)
{
    // Both callbacks answer with no refusal, so the two warnings come from the editor's own look
    // at the fields, where the heard and the written text differ only in case.
    DictionaryEditor editor(std::nullopt, settings, [](const DictionaryEntry&) { return std::nullopt; },
                            [](const DictionaryEntry&) { return std::nullopt; });
    editor.setKind(Kind::correction);
    editor.hearField()->setText(QStringLiteral("code"));
    editor.writeField()->setText(QStringLiteral("Code"));
    editor.show();
    ASSERT_EQ(editor.shownWarnings().size(), 2);
    shoot(editor, "editor-warnings");

    // This editor asks the real store for its verdict, and the single warning expected below
    // depends on the store refusing "#hashtag".
    DictionaryEditor refused(std::nullopt, settings, [this](const DictionaryEntry& e) { return store->refusal(e); },
                             [](const DictionaryEntry&) { return std::nullopt; });
    refused.writeField()->setText(QStringLiteral("#hashtag"));
    refused.show();
    ASSERT_EQ(refused.shownWarnings().size(), 1);
    shoot(refused, "editor-refused");
}

TEST_P(MainWindowScreenshotTest, DownloadBanners)
{
    record(QStringLiteral("The banner sits above the list."), 5, 0.5);
    auto window = open();
    // The banner cuts the share to whole percent, so 0.637 is shown as 63. The listening state set
    // next puts the record button in its Stop form for the same picture.
    download.set(true, 0.637, std::nullopt);
    controller.setState(DictationState::listening);
    shoot(*window, "banner-progress");
    controller.setState(DictationState::idle);
    // The failure shows only because downloading is now false; while a download runs, the banner
    // prefers progress.
    download.set(false, 0.637, QStringLiteral("The model file failed verification (size 12 bytes, expected 751 MB)."));
    shoot(*window, "banner-failure");
}

INSTANTIATE_TEST_SUITE_P(Languages, MainWindowScreenshotTest,
                         ::testing::Values(Language{AppLanguage::en, "en"}, Language{AppLanguage::ru, "ru"}),
                         [](const auto& info) { return std::string(info.param.suffix); });

} // namespace
} // namespace zelk
