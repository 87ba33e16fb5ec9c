/*
 * Shows the stored recordings newest first, narrowed by the search field, and feeds a lazy row
 * list with keys, widgets and height estimates. sync() is the path from data to view: it rebuilds
 * m_listed, then either shows an empty state or resets the list and refreshes the footer. m_listed
 * holds positions in the store's records, so a change of the store makes it stale until the
 * runsChanged handler calls sync(). Folded search texts are cached by record id and filled in
 * short timer slices; a search folds whatever the background pass has not reached.
 */
#include "TranscriptionList.h"

#include "ZELK/History/RunLog.h"
#include "ZELK/History/RunStore.h"
#include "ZELK/Settings/Settings.h"
#include "ZELK/UI/Library/CopyFeedback.h"
#include "ZELK/UI/Kit/DesignSystem.h"
#include "ZELK/UI/Library/EmptyStateView.h"
#include "ZELK/UI/Kit/Icons.h"
#include "ZELK/UI/Kit/LinkButton.h"
#include "ZELK/UI/Kit/Look.h"
#include "ZELK/UI/Library/SectionFrame.h"
#include "ZELK/UI/Library/TranscriptionRow.h"
#include "ZELK/UI/Kit/ViewSync.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace zelk {

namespace {

// How long one turn of the background folding may hold the event loop.
constexpr qint64 kIndexSliceMs = 4;
constexpr int kDialogSymbolSize = 40;

const QString kDeleteAllObject = QStringLiteral("deleteAllButton");
const QString kCancelObject = QStringLiteral("cancel");

} // namespace

TranscriptionList::TranscriptionList(Settings& settings, const QLocale& timeLocale, QWidget* parent)
    : QWidget(parent)
    , m_settings(settings)
    , m_store(RunStore::shared())
    , m_timeLocale(timeLocale)
{
    // One feedback object serves all the rows, so the rows learn of each other's copies through it
    // and compare record ids.
    m_feedback = new CopyFeedback(this);
    m_frame = new SectionFrame(*this, this);
    m_search = m_frame->searchField();
    m_empty = &m_frame->emptyState();
    m_list = &m_frame->list();
    m_count = SectionFrame::footerLabel(m_frame->footer());
    m_count->setObjectName(QStringLiteral("count"));
    m_savingOff = SectionFrame::footerLabel(m_frame->footer());
    m_savingOff->setObjectName(QStringLiteral("savingOff"));
    m_deleteAll = new LinkButton(m_frame->footer());
    m_deleteAll->setObjectName(QStringLiteral("deleteAll"));
    m_frame->footerRow().addWidget(m_count, 0, Qt::AlignVCenter);
    m_frame->footerRow().addWidget(m_savingOff, 0, Qt::AlignVCenter);
    m_frame->footerRow().addStretch(1);
    m_frame->footerRow().addWidget(m_deleteAll, 0, Qt::AlignVCenter);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(m_frame);

    // What a row needs around its text, for the estimates of rows not built yet.
    const QFontMetrics body(font());
    m_lineHeight = body.lineSpacing();
    // At least 1, so that the length of a text always counts in estimatedHeight().
    m_averageCharWidth = std::max(1, body.averageCharWidth());
    // A button that is never shown, set up like the copy button of a row, yields the header's
    // height under the current style and font.
    QToolButton probe;
    probe.setFont(Look::caption());
    probe.setAutoRaise(true);
    probe.setText(QStringLiteral("Copy"));
    const int header = std::max(probe.sizeHint().height(), QFontMetrics(Look::semibold(Look::caption())).height() + 4);
    // Mirrors the column layout of TranscriptionRow: top and bottom margin, the header, and the
    // gap between header and text. A change of the layout there has to be repeated here.
    m_rowChrome = int(2 * DS::Space::tight + header + DS::Space::snug);
    // One more gap of the column and a single line of badges; badges that wrap would make the row
    // taller than estimated.
    m_badgesHeight = int(DS::Space::snug) + QFontMetrics(Look::caption2()).height() + 4;

    // With a zero interval the timer fires on a coming turn of the event loop. It is single shot
    // because indexSome() starts it again itself for as long as records remain.
    m_indexer.setSingleShot(true);
    m_indexer.setInterval(0);
    connect(&m_indexer, &QTimer::timeout, this, [this] { indexSome(); });

    // sync() comes first, so that the scroll applies to the new results and not to the rows of the
    // previous query.
    connect(m_search, &QLineEdit::textChanged, this, [this] {
        sync();
        m_list->scrollToTop();
    });
    connect(m_deleteAll, &LinkButton::clicked, this, [this] { confirmDeleteAll(); });
    syncOn(this, &m_settings, [this] { sync(); }, &Settings::languageChanged, &Settings::saveTranscriptsChanged);
    // Positions may have shifted, so the background pass starts again at 0. Records folded earlier
    // cost only a lookup and a text comparison.
    connect(&m_store, &RunStore::runsChanged, this, [this] {
        m_indexed = 0;
        m_indexer.start();
        sync();
    });
    // A row shows whether it holds the focus.
    m_focusWatch = connect(qApp, &QApplication::focusChanged, this, [this] { m_list->viewport()->update(); });

    // Last, because sync() uses the widgets created above and reset() may ask for estimates that
    // need the line metrics.
    sync();
    m_indexer.start();
}

TranscriptionList::~TranscriptionList()
{
    // Destroying the children moves the focus, and this is no longer a TranscriptionList then.
    disconnect(m_focusWatch);
}

QLocale TranscriptionList::userTimeLocale()
{
    const QLocale system = QLocale::system();
    if (system.language() == QLocale::C)
        return QLocale(QLocale::English, QLocale::UnitedStates);
    return system;
}

bool TranscriptionList::showsList() const
{
    return m_frame->showsList();
}

QList<QUuid> TranscriptionList::listedIds() const
{
    QList<QUuid> ids;
    ids.reserve(qsizetype(m_listed.size()));
    for (const qsizetype index : m_listed)
        ids << m_store.runs().at(index).id;
    return ids;
}

TranscriptionRow* TranscriptionList::row(const QUuid& id) const
{
    return qobject_cast<TranscriptionRow*>(m_list->rowWidget(id));
}

void TranscriptionList::sync()
{
    const Strings L = m_settings.strings();
    const qsizetype stored = m_store.runs().size();
    // Both branches below depend on m_listed, so it is rebuilt before anything is shown.
    filter();
    {
        SyncBlock block(m_search);
        m_search->setPlaceholderText(L.transcriptions.searchPlaceholder);
    }
    // An empty query lists every record, so an empty list with records in the store means that the
    // query matched none. With 12 records and no match the search message appears; with 0 records
    // the saving setting chooses between the other two.
    if (m_listed.empty()) {
        if (stored > 0)
            m_empty->set(L.transcriptions.noMatchesTitle, QStringLiteral("magnifyingglass"),
                         L.transcriptions.noMatchesDetail);
        else if (m_settings.saveTranscripts())
            m_empty->set(L.transcriptions.emptyTitle, QStringLiteral("waveform"), L.transcriptions.emptyDetail);
        else
            m_empty->set(L.transcriptions.savingOffTitle, QStringLiteral("eye.slash"),
                         L.transcriptions.savingOffDetail);
        m_frame->showList(false);
        // The row callbacks index m_listed, which is empty now, so the list has to be told that it
        // has no rows.
        m_list->reset(0);
        m_deleteAll->setEnabled(stored > 0);
        // The confirmation belongs to the footer, which is gone.
        if (m_confirmation)
            m_confirmation->close();
        return;
    }
    m_frame->showList(true);
    m_list->reset(qsizetype(m_listed.size()));
    // Counts the stored records and not the matches: with 40 stored and 3 listed it is given 40,
    // the number the delete-all confirmation names too.
    m_count->setText(L.transcriptions.recordingCount(stored));
    m_savingOff->setText(L.transcriptions.savingOffFooter);
    m_savingOff->setVisible(!m_settings.saveTranscripts());
    m_deleteAll->setText(L.transcriptions.deleteAll);
    m_deleteAll->setEnabled(stored > 0);
    // Another language can change the width of the button, so the footer's layout is asked to
    // measure it again.
    m_deleteAll->updateGeometry();
    // The confirmation does not block the event loop, so the history or the language can change
    // while it is open. Its buttons are found by object name, as no member points to them.
    if (m_confirmation) {
        m_confirmation->setText(L.transcriptions.deleteAllConfirm(stored));
        m_confirmation->setInformativeText(L.transcriptions.cannotBeUndone);
        if (auto* button = m_confirmation->findChild<QPushButton*>(kDeleteAllObject))
            button->setText(L.transcriptions.deleteAllButton);
        if (auto* button = m_confirmation->findChild<QPushButton*>(kCancelObject))
            button->setText(L.transcriptions.cancel);
    }
}

void TranscriptionList::filter()
{
    const QList<DictationRun>& runs = m_store.runs();
    // A query of nothing but spaces counts as no query.
    const QString query = m_search->text().trimmed();
    m_listed.clear();
    m_listed.reserve(size_t(runs.size()));
    if (query.isEmpty()) {
        // Storage runs from oldest to newest, so three records are listed as 2, 1, 0. The index
        // must be signed: the loop ends at -1, which is also where it starts for an empty store.
        for (qsizetype i = runs.size() - 1; i >= 0; --i)
            m_listed.push_back(i);
        return;
    }
    const LocalizedSearch search(query);
    for (qsizetype i = runs.size() - 1; i >= 0; --i) {
        if (search.matches(searchKey(i)))
            m_listed.push_back(i);
    }
}

// Folds a text on first use, or again when the text kept under the id differs from the record's.
// The reference points into m_folded and a later insertion can invalidate it, so use it before the
// next call, as filter() does.
const LocalizedSearch::Key& TranscriptionList::searchKey(qsizetype index)
{
    const DictationRun& run = m_store.runs().at(index);
    auto it = m_folded.find(run.id);
    if (it == m_folded.end())
        it = m_folded.insert(run.id, Folded{run.text, LocalizedSearch::key(run.text)});
    else if (it->text != run.text)
        *it = Folded{run.text, LocalizedSearch::key(run.text)};
    return it->key;
}

void TranscriptionList::indexSome()
{
    const QList<DictationRun>& runs = m_store.runs();
    // Checked only at the start of a pass. After one deletion from 100 folded records, 100 entries
    // exceed 99 records and the cache is rebuilt. Leftovers that do not push the cache above the
    // record count stay for now; they cannot affect a search, which looks up only the ids of
    // stored records.
    if (m_indexed == 0 && m_folded.size() > runs.size()) {
        // Drop what deleted records left behind.
        QHash<QUuid, Folded> kept;
        kept.reserve(runs.size());
        for (const DictationRun& run : runs) {
            if (auto it = m_folded.constFind(run.id); it != m_folded.cend())
                kept.insert(run.id, *it);
        }
        m_folded = std::move(kept);
    }
    QElapsedTimer slice;
    slice.start();
    // The clock is read between records, so one long text can overrun the limit. m_indexed keeps
    // the position for the next slice.
    while (m_indexed < runs.size() && slice.elapsed() < kIndexSliceMs)
        searchKey(m_indexed++);
    if (m_indexed < runs.size())
        m_indexer.start();
}

void TranscriptionList::confirmDeleteAll()
{
    // Nothing to delete, nothing to ask.
    if (m_confirmation || m_store.runs().isEmpty())
        return;
    const Strings L = m_settings.strings();
    auto* box = new QMessageBox(this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setIconPixmap(Icons::pixmap(QStringLiteral("exclamationmark.triangle.fill"),
                                     QSize(kDialogSymbolSize, kDialogSymbolSize), devicePixelRatioF(),
                                     Look::orange(palette())));
    // Keeps Qt from detecting markup in the text and rendering it as rich text.
    box->setTextFormat(Qt::PlainText);
    box->setText(L.transcriptions.deleteAllConfirm(m_store.runs().size()));
    box->setInformativeText(L.transcriptions.cannotBeUndone);
    QPushButton* deleteAll = box->addButton(L.transcriptions.deleteAllButton, QMessageBox::DestructiveRole);
    deleteAll->setObjectName(kDeleteAllObject);
    QPushButton* cancel = box->addButton(L.transcriptions.cancel, QMessageBox::RejectRole);
    cancel->setObjectName(kCancelObject);
    // Both Return on the freshly opened box and Escape lead to cancel, so deleting takes a
    // deliberate choice.
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    // Nothing is refreshed here: the view follows when the store reports the change.
    connect(deleteAll, &QPushButton::clicked, this, [] { RunLog::clear(); });
    // A QPointer, so it turns null once the closed box is destroyed, and the guard above then lets
    // a new one open.
    m_confirmation = box;
    box->open();
}

// A new or deleted record shifts positions, while the id stays with its record.
QUuid TranscriptionList::rowKey(qsizetype index) const
{
    return m_store.runs().at(m_listed[size_t(index)]).id;
}

QWidget* TranscriptionList::makeRow(qsizetype index)
{
    const DictationRun& run = m_store.runs().at(m_listed[size_t(index)]);
    auto* row = new TranscriptionRow(run, m_settings, *m_feedback, m_timeLocale);
    // The lambda holds its own copy of the record, because `run` refers into the store's list,
    // which the deletion changes.
    connect(row, &TranscriptionRow::deleteRequested, this, [run] { RunLog::delete_(run); });
    return row;
}

void TranscriptionList::updateRow(QWidget*, qsizetype)
{
    // A record never changes under its id.
}

int TranscriptionList::estimatedHeight(qsizetype index, int width) const
{
    const DictationRun& run = m_store.runs().at(m_listed[size_t(index)]);
    const int textWidth = std::max(1, width - int(2 * DS::Space::snug));
    // Takes every character at average width. 300 characters of 7 pixels in 600 pixels give 2100 /
    // 600 = 3 wraps; with 2 line breaks that makes 1 + 3 + 2 = 6 lines. The 64-bit product cannot
    // overflow for a long text, and the lower bound on textWidth avoids a division by zero in a
    // very narrow list.
    const qint64 wrapped = qint64(run.text.size()) * m_averageCharWidth / textWidth;
    const qint64 lines = 1 + wrapped + run.text.count(u'\n');
    const bool badges = run.corrections && !run.corrections->isEmpty();
    return int(m_rowChrome + lines * m_lineHeight + (badges ? m_badgesHeight : 0));
}

} // namespace zelk
