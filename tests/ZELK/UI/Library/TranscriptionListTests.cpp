/*
 * Drives the transcription list as a user would and checks what shows: which records are listed,
 * the empty states, the footer, the rows and the delete confirmation. A test saves runs through
 * the log into the shared store, opens a list bound to the fixture's settings, acts on it by
 * query, click or key, and reads widgets back by id or object name. The log and the store are
 * shared state, which the base fixture clears before each list test. Layout and posted events need
 * a settle before they are read; the copy confirmation runs on the fixture's clock and moves on
 * only when a test advances it.
 */
#include "TextPrinters.h"
#include "../SectionTestFixture.h"
#include "ZELK/UI/Library/CorrectionBadges.h"
#include "ZELK/UI/Library/EmptyStateView.h"
#include "ZELK/UI/Kit/LinkButton.h"
#include "ZELK/UI/Library/TranscriptionList.h"
#include "ZELK/UI/Library/TranscriptionRow.h"

#include <QClipboard>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

#include <memory>

namespace zelk {
namespace {

using namespace std::chrono_literals;

// Takes the hour on the local wall clock and stores it as UTC, so a row that converts back shows
// the same hour in whatever zone the tests run: localTime(4, 15, 7) reads as 3:07 PM.
QDateTime localTime(int day, int hour, int minute)
{
    return QDateTime(QDate(2026, 3, day), QTime(hour, minute), Qt::LocalTime).toUTC();
}

class TranscriptionListTest : public test::SectionTest {
protected:
    // Returns the saved run so that a test can find its row by id. Runs made with the default date
    // all share it, so their order in the list cannot come from the date. Corrections left out
    // (nullopt) and an empty list of corrections are different inputs, and the badge test uses
    // both.
    DictationRun record(const QString& text, std::optional<QList<AppliedCorrection>> corrections = std::nullopt,
                        QDateTime date = localTime(4, 15, 7), double processSeconds = 1.5)
    {
        DictationRun run(date, QStringLiteral("Nemotron (streaming)"), 3, processSeconds, text, std::move(corrections));
        RunLog::record(run, true);
        return run;
    }

    // The locale and the window size are fixed so that times and row layout do not follow the
    // machine's settings. The caller owns the list, and row pointers taken from it must not be
    // used after it is gone. The settle after show gives the list its layout before a test looks
    // at it.
    std::unique_ptr<TranscriptionList> open(const QLocale& locale = QLocale(QLocale::English, QLocale::UnitedStates))
    {
        auto list = std::make_unique<TranscriptionList>(settings, locale);
        list->resize(860, 560);
        list->show();
        settle();
        return list;
    }

    // The outer loop runs over the listed ids, so the texts come in the order of the list and not
    // of the store. An id with no run in the store adds nothing, which makes the result shorter
    // and fails a comparison.
    static QStringList listedTexts(const TranscriptionList& list)
    {
        QStringList texts;
        const QList<QUuid> ids = list.listedIds();
        for (const QUuid& id : ids) {
            for (const DictationRun& run : RunStore::shared().runs()) {
                if (run.id == id)
                    texts << run.text;
            }
        }
        return texts;
    }

    // Replaces the whole query in one step, not key by key; an empty string clears the search.
    static void type(TranscriptionList& list, const QString& query)
    {
        list.searchField()->setText(query);
        settle();
    }

    // Reads the label by the button's object name, so the row must hold a tool button named
    // "copy".
    static QString copyLabel(const TranscriptionRow& row)
    {
        return row.findChild<QToolButton*>(QStringLiteral("copy"))->text();
    }
};

TEST_F(TranscriptionListTest, ListsInStorageOrderReversedAndSearchesIgnoringCaseAndAccents)
{
    // The last record has the earliest date: storage order wins.
    record(QStringLiteral("Un café au lait"), std::nullopt, localTime(4, 10, 0));
    record(QStringLiteral("Ну привет, мир"), std::nullopt, localTime(4, 11, 0));
    record(QStringLiteral("Ёлка и CAFÉ"), std::nullopt, localTime(1, 9, 0));
    auto list = open();

    // One list serves all the cases, so each query also has to undo the filter of the one before
    // it.
    struct Case {
        const char* query;
        QStringList expected;
    };
    const QString cafe = QStringLiteral("Un café au lait");
    const QString privet = QStringLiteral("Ну привет, мир");
    const QString yolka = QStringLiteral("Ёлка и CAFÉ");
    // The last stored record comes first, though by date the order would be privet, cafe, yolka. A
    // query of nothing but white space counts as no query, and spaces around a query are dropped.
    // Folding works on both sides and in both scripts: "CAFE" finds "café" and "CAFÉ", and "елка"
    // finds "Ёлка".
    const std::vector<Case> cases = {
        {"", {yolka, privet, cafe}},
        {" \n\t ", {yolka, privet, cafe}},
        {"CAFE", {yolka, cafe}},
        {"ПРИВЕТ", {privet}},
        {"елка", {yolka}},
        {"  au lait ", {cafe}},
        {"Nemotron", {}}, // the engine is not searched
    };
    for (const Case& c : cases) {
        type(*list, QString::fromUtf8(c.query));
        EXPECT_EQ(listedTexts(*list), c.expected) << "query «" << c.query << "»";
    }
}

TEST_F(TranscriptionListTest, EmptyStatesAreDecidedFromAllRecords)
{
    struct Case {
        const char* name;
        bool records;
        bool saving;
        const char* query;
        QString title;
        QString symbol;
        QString detail;
    };
    const Strings& en = Strings::english();
    // The cases fix the order of the decision. Whether any record exists comes first, so a query
    // over an empty history still gives the empty title and not the no-match one. The saving
    // switch matters only when there are no records: with one stored, "zebra" gives no matches
    // whether saving is on or off.
    const std::vector<Case> cases = {
        {"empty history", false, true, "", en.transcriptions.emptyTitle, QStringLiteral("waveform"),
         en.transcriptions.emptyDetail},
        {"empty history with a query", false, true, "anything", en.transcriptions.emptyTitle,
         QStringLiteral("waveform"), en.transcriptions.emptyDetail},
        {"saving off", false, false, "", en.transcriptions.savingOffTitle, QStringLiteral("eye.slash"),
         en.transcriptions.savingOffDetail},
        {"no match", true, true, "zebra", en.transcriptions.noMatchesTitle, QStringLiteral("magnifyingglass"),
         en.transcriptions.noMatchesDetail},
        {"no match with saving off", true, false, "zebra", en.transcriptions.noMatchesTitle,
         QStringLiteral("magnifyingglass"), en.transcriptions.noMatchesDetail},
    };
    for (const Case& c : cases) {
        // The store and the folder outlive a single case, so both are cleared here. A record left
        // behind would turn an empty-history case placed after it into a no-match one.
        RunStore::resetShared();
        QDir(RunLog::directoryPath()).removeRecursively();
        if (c.records)
            record(QStringLiteral("hello there"));
        // Set after the record is stored: the last case counts on switching saving off leaving
        // existing records in place.
        settings.setSaveTranscripts(c.saving);
        auto list = open();
        type(*list, QString::fromUtf8(c.query));
        EXPECT_FALSE(list->showsList()) << c.name;
        EXPECT_TRUE(list->searchField()->isVisible()) << c.name;
        EXPECT_EQ(list->emptyState().title(), c.title) << c.name;
        EXPECT_EQ(list->emptyState().symbol(), c.symbol) << c.name;
        EXPECT_EQ(list->emptyState().detail(), c.detail) << c.name;
        EXPECT_FALSE(list->deleteAllButton()->isVisible()) << c.name;
        // With nothing stored there is nothing to delete, wherever the button shows again.
        EXPECT_EQ(list->deleteAllButton()->isEnabled(), c.records) << c.name;
    }
}

TEST_F(TranscriptionListTest, EachEmptyStateLaysOutAfreshWhateverCameBefore)
{
    const auto detail = [](const TranscriptionList& list) {
        return list.emptyState().findChild<QLabel*>(QStringLiteral("detail"));
    };
    // Measures the height of the description and its distance below the title. The distance is
    // relative, so the result does not depend on where the block as a whole stands in the view.
    const auto layout = [&](const TranscriptionList& list) {
        return std::pair(detail(list)->height(), detail(list)->y() - list.emptyState().findChild<QLabel*>(
                                                                           QStringLiteral("title"))->y());
    };
    // Saving off has the longer description; no matches a one-line one.
    settings.setSaveTranscripts(false);
    auto list = open();
    ASSERT_EQ(list->emptyState().title(), Strings::english().transcriptions.savingOffTitle);
    const auto savingOff = layout(*list);

    // This list goes from the long description to the short one, while the list opened next has
    // never shown the long one and serves as the reference.
    record(QStringLiteral("hello there"));
    type(*list, QStringLiteral("zebra"));
    ASSERT_EQ(list->emptyState().title(), Strings::english().transcriptions.noMatchesTitle);
    const auto after = layout(*list);

    auto fresh = open();
    type(*fresh, QStringLiteral("zebra"));
    const auto noMatches = layout(*fresh);
    // Guards the comparison below: with equal heights, a view that kept its old layout would pass
    // too.
    ASSERT_LT(noMatches.first, savingOff.first) << "the two descriptions need different heights";
    EXPECT_EQ(after, noMatches);

    // And back to the longer one.
    RunLog::clear();
    // With the log cleared and saving still off, the first state returns, so its first
    // measurements must return as well.
    type(*list, QString());
    ASSERT_EQ(list->emptyState().title(), Strings::english().transcriptions.savingOffTitle);
    EXPECT_EQ(layout(*list), savingOff);
}

TEST_F(TranscriptionListTest, FooterCountsEveryRecordAndDeleteAllRemovesHiddenOnesToo)
{
    record(QStringLiteral("alpha"));
    record(QStringLiteral("beta"));
    record(QStringLiteral("gamma"));
    settings.setSaveTranscripts(false);
    auto list = open();
    // The query leaves one of three records listed, so a footer or a deletion that went by the
    // listed rows would say or remove 1 and not 3.
    type(*list, QStringLiteral("beta"));
    ASSERT_EQ(list->listedIds().size(), 1);
    EXPECT_TRUE(list->deleteAllButton()->isEnabled());
    EXPECT_EQ(list->countLabel()->text(), QStringLiteral("3 recordings"));
    EXPECT_TRUE(list->savingOffLabel()->isVisible());
    EXPECT_EQ(list->savingOffLabel()->text(), Strings::english().transcriptions.savingOffFooter);
    // There is no settle before the check, so the note has to hide within the call that changes
    // the setting.
    settings.setSaveTranscripts(true);
    EXPECT_FALSE(list->savingOffLabel()->isVisible());

    // Cancelling changes nothing.
    list->deleteAllButton()->click();
    // The click has already returned while the question is open, so the confirmation must not
    // block in a loop of its own; the test could not press its buttons otherwise.
    ASSERT_NE(list->confirmation(), nullptr);
    EXPECT_EQ(list->confirmation()->text(), QStringLiteral("Delete all 3 recordings?"));
    EXPECT_EQ(list->confirmation()->informativeText(), Strings::english().transcriptions.cannotBeUndone);
    list->confirmation()->findChild<QPushButton*>(QStringLiteral("cancel"))->click();
    settle();
    EXPECT_EQ(list->confirmation(), nullptr);
    EXPECT_EQ(RunStore::shared().runs().size(), 3);

    list->deleteAllButton()->click();
    ASSERT_NE(list->confirmation(), nullptr);
    QPushButton* confirm = list->confirmation()->findChild<QPushButton*>(QStringLiteral("deleteAllButton"));
    EXPECT_EQ(confirm->text(), QStringLiteral("Delete All"));
    confirm->click();
    settle();
    EXPECT_TRUE(RunStore::shared().runs().isEmpty());
    // The log is loaded again besides asking the shared store, because one being empty does not
    // prove that the other is.
    EXPECT_TRUE(RunLog::load().isEmpty());
    EXPECT_FALSE(list->showsList());
    EXPECT_EQ(list->emptyState().title(), Strings::english().transcriptions.emptyTitle);
    EXPECT_EQ(list->confirmation(), nullptr);
    EXPECT_FALSE(list->deleteAllButton()->isEnabled());
    // Qt ignores click() on a disabled button, so no question may appear.
    list->deleteAllButton()->click();
    EXPECT_EQ(list->confirmation(), nullptr);

    // The query is still "beta", so "delta" is stored but does not match. The button must come
    // back all the same, since it follows the stored records and not the listed ones.
    record(QStringLiteral("delta"));
    settle();
    EXPECT_TRUE(list->deleteAllButton()->isEnabled());
}

// The two records agree in text, date and processing time and differ only by id, so a deletion
// that matched on content could take the wrong one or both.
TEST_F(TranscriptionListTest, DeletingOneOfTwoEqualTextsRemovesOnlyThatRecord)
{
    const DictationRun first = record(QStringLiteral("same words"));
    const DictationRun second = record(QStringLiteral("same words"));
    auto list = open();
    TranscriptionRow* row = list->row(first.id);
    ASSERT_NE(row, nullptr);
    row->setFocus();
    QTest::keyClick(row, Qt::Key_Delete);
    settle();
    ASSERT_EQ(RunStore::shared().runs().size(), 1);
    EXPECT_EQ(RunStore::shared().runs().first().id, second.id);
    EXPECT_EQ(list->listedIds(), QList<QUuid>{second.id});
}

TEST_F(TranscriptionListTest, CopyPutsTheTextAloneOnTheClipboardAndConfirmsForItsOwnSpan)
{
    const DictationRun run = record(QStringLiteral("copy me"));
    auto list = open();
    // The clipboard takes ownership of this object, so the test does not delete it. It carries an
    // image beside the text to show that copying replaces the whole content: an image still there
    // afterwards would mean the old formats were kept.
    auto* earlier = new QMimeData;
    earlier->setText(QStringLiteral("old"));
    earlier->setImageData(QImage(4, 4, QImage::Format_RGB32));
    QApplication::clipboard()->setMimeData(earlier);

    TranscriptionRow* row = list->row(run.id);
    ASSERT_NE(row, nullptr);
    row->findChild<QToolButton*>(QStringLiteral("copy"))->click();
    drain();
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("copy me"));
    EXPECT_FALSE(QApplication::clipboard()->mimeData()->hasImage());
    EXPECT_EQ(copyLabel(*row), QStringLiteral("Copied"));

    // A second press does not lengthen the confirmation begun by the first.
    advance(1000ms);
    // The first press was at 0 ms and this one is at 1000 ms. The label still reads Copied at 1399
    // ms and is back to Copy at 1400 ms; a restarted confirmation would have lasted until 2400 ms.
    row->copy();
    drain();
    advance(399ms);
    EXPECT_EQ(copyLabel(*row), QStringLiteral("Copied"));
    advance(1ms);
    EXPECT_EQ(copyLabel(*row), QStringLiteral("Copy"));
    // Moves to 2400 ms, when a span counted from the second press would end, to show that nothing
    // changes the label then either.
    advance(1000ms);
    EXPECT_EQ(copyLabel(*row), QStringLiteral("Copy"));
}

TEST_F(TranscriptionListTest, NewDictationKeepsTheCopyConfirmationAndTheScrollPosition)
{
    // Sixty rows are far more than a height of 560 can show, so there is room to scroll and the
    // middle is away from both ends.
    for (int i = 0; i < 60; ++i)
        record(QStringLiteral("Dictation %1 with a few words to fill its line").arg(i));
    auto list = open();
    QScrollBar* bar = list->list().verticalScrollBar();
    bar->setValue(bar->maximum() / 2);
    settle();
    // Only rows that are built have a widget to watch, so the watched id is taken from the built
    // ones and not from the whole list.
    const QList<QUuid> built = list->list().builtKeys();
    ASSERT_GE(built.size(), 2);
    const QUuid watched = built.at(1);
    TranscriptionRow* row = list->row(watched);
    row->copy();
    // Noted before the new record goes in above this row. An equal value afterwards means that the
    // row did not shift by the height of the new one.
    const int y = row->y();

    record(QStringLiteral("a new dictation"));
    settle();
    EXPECT_EQ(list->listedIds().size(), 61);
    // Compares pointers, because a lookup by id would also succeed for a row that had been
    // replaced.
    ASSERT_EQ(list->row(watched), row) << "the row was built anew";
    EXPECT_EQ(row->y(), y);
    EXPECT_EQ(copyLabel(*row), QStringLiteral("Copied"));

    // At the top, the new record shows at the top.
    bar->setValue(0);
    settle();
    const DictationRun newest = record(QStringLiteral("newest"));
    settle();
    EXPECT_EQ(list->list().builtKeys().first(), newest.id);
}

TEST_F(TranscriptionListTest, RowShowsProcessingTimeWithAFullStopAndTheTimeInTheUsersLocale)
{
    // The interface is Russian while the first locale is American, so "3:07 PM" shows that the
    // time follows the locale and not the interface language. The Russian locale then shows that
    // the processing time keeps its full stop, where that locale would write a comma.
    settings.setLanguage(AppLanguage::ru);
    const DictationRun late = record(QStringLiteral("late"), std::nullopt, localTime(4, 15, 7), 1.5);
    // Same hour a day later: both rows must show the time alone, with nothing to mark the day. Its
    // zero duration must still be printed, as "0.00s".
    const DictationRun sameTime = record(QStringLiteral("next day"), std::nullopt, localTime(5, 15, 7), 0);

    struct Case {
        QLocale locale;
        QString time;
    };
    for (const Case& c : {Case{QLocale(QLocale::English, QLocale::UnitedStates), QStringLiteral("3:07 PM")},
                          Case{QLocale(QLocale::Russian, QLocale::Russia), QStringLiteral("15:07")}}) {
        auto list = open(c.locale);
        for (const DictationRun& run : {late, sameTime}) {
            TranscriptionRow* row = list->row(run.id);
            ASSERT_NE(row, nullptr);
            EXPECT_EQ(row->findChild<QLabel*>(QStringLiteral("time"))->text(), c.time) << c.locale.name().toStdString();
        }
        EXPECT_EQ(list->row(late.id)->findChild<QLabel*>(QStringLiteral("processTime"))->text(), QStringLiteral("1.50s"));
        EXPECT_EQ(list->row(sameTime.id)->findChild<QLabel*>(QStringLiteral("processTime"))->text(),
                  QStringLiteral("0.00s"));
    }
}

TEST(TranscriptionRowText, ProcessingTimeRoundsTheExactBinaryValueAsPrintfDoes)
{
    struct Case {
        double seconds;
        const char* text;
    };
    // Exact binary ties go to the even digit; a decimal that only looks like a tie goes the
    // way its binary value lies.
    for (const Case& c : {Case{0.125, "0.12s"}, Case{0.375, "0.38s"}, Case{2.5, "2.50s"}, Case{1.005, "1.00s"},
                          Case{12.345, "12.35s"}, Case{-0.001, "-0.00s"}, Case{0.0, "0.00s"},
                          Case{1234567.891, "1234567.89s"}, Case{1e20, "100000000000000000000.00s"}})
        EXPECT_EQ(TranscriptionRow::processingText(c.seconds), QString::fromLatin1(c.text)) << c.seconds;
}

TEST_F(TranscriptionListTest, BadgesShowEachCorrectionInStoredOrderWithoutCounts)
{
    // The order here is neither alphabetical nor by the numbers 2, 1, 3, so sorting by either
    // would show in the chip texts.
    const DictationRun corrected = record(QStringLiteral("the Claude Code app"),
                                          QList<AppliedCorrection>{{QStringLiteral("teh"), QStringLiteral("the"), 2},
                                                                   {QStringLiteral("cloud code"),
                                                                    QStringLiteral("Claude Code"), 1},
                                                                   {QStringLiteral("ap"), QStringLiteral("app"), 3}});
    const DictationRun plain = record(QStringLiteral("unchanged"));
    const DictationRun emptyList = record(QStringLiteral("empty list"), QList<AppliedCorrection>{});
    auto list = open();
    auto* badges = list->row(corrected.id)->findChild<CorrectionBadges*>();
    ASSERT_NE(badges, nullptr);
    EXPECT_EQ(badges->label(), QStringLiteral("Corrected"));
    EXPECT_EQ(badges->chipTexts(), (QStringList{QStringLiteral("teh → the"), QStringLiteral("cloud code → Claude Code"),
                                                QStringLiteral("ap → app")}));
    // A run without corrections and one with an empty list both get no badges widget at all, so no
    // "Corrected" label stands there alone.
    EXPECT_EQ(list->row(plain.id)->findChild<CorrectionBadges*>(), nullptr);
    EXPECT_EQ(list->row(emptyList.id)->findChild<CorrectionBadges*>(), nullptr);
}

TEST_F(TranscriptionListTest, EveryTextFollowsALanguageSwitchAtOnce)
{
    const DictationRun run = record(QStringLiteral("привет"),
                                    QList<AppliedCorrection>{{QStringLiteral("a"), QStringLiteral("b"), 1}});
    record(QStringLiteral("второй"));
    settings.setSaveTranscripts(false);
    auto list = open();
    TranscriptionRow* row = list->row(run.id);
    // Opened before the switch, so the question has to change its words while it is on screen.
    list->deleteAllButton()->click();

    // No settle follows, so the texts must change within this call. The row was fetched earlier
    // and is read again below, so it has to be updated in place and not replaced.
    settings.setLanguage(AppLanguage::ru);
    const Strings& ru = Strings::russian();
    EXPECT_EQ(list->searchField()->placeholderText(), ru.transcriptions.searchPlaceholder);
    // Two records also test the Russian plural: 2 takes "записи", where 1 would take "запись" and
    // 5 "записей".
    EXPECT_EQ(list->countLabel()->text(), QStringLiteral("2 записи"));
    EXPECT_EQ(list->savingOffLabel()->text(), ru.transcriptions.savingOffFooter);
    EXPECT_EQ(list->deleteAllButton()->text(), ru.transcriptions.deleteAll);
    EXPECT_EQ(copyLabel(*row), ru.transcriptions.copy);
    EXPECT_EQ(row->findChild<CorrectionBadges*>()->label(), ru.transcriptions.corrected);
    ASSERT_NE(list->confirmation(), nullptr);
    EXPECT_EQ(list->confirmation()->text(), QStringLiteral("Удалить 2 записи?"));
    EXPECT_EQ(list->confirmation()->findChild<QPushButton*>(QStringLiteral("cancel"))->text(), ru.transcriptions.cancel);

    // Switches back while an empty state is showing, since its title is on screen only then and
    // needs its own check.
    type(*list, QStringLiteral("zebra"));
    EXPECT_EQ(list->emptyState().title(), ru.transcriptions.noMatchesTitle);
    settings.setLanguage(AppLanguage::en);
    EXPECT_EQ(list->emptyState().title(), Strings::english().transcriptions.noMatchesTitle);
}

} // namespace
} // namespace zelk
