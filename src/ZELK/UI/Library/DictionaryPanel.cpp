/*
 * Keeps the store's entries that match the search in m_listed and feeds them, by index, to a
 * lazily built row list. sync() is the one place where the view is refreshed: search text, store
 * signals and language changes all lead to it. Row actions and the editor change nothing here
 * directly; they call the store, and its change signals bring the result back through sync(). An
 * editor's save goes through saveEdit() for an existing entry and straight to the store for a new
 * one.
 */
#include "DictionaryPanel.h"

#include "ZELK/Settings/Settings.h"
#include "ZELK/UI/Library/DictionaryEditor.h"
#include "ZELK/UI/Library/DictionaryRow.h"
#include "ZELK/UI/Library/EmptyStateView.h"
#include "ZELK/UI/Kit/Icons.h"
#include "ZELK/UI/Kit/LinkButton.h"
#include "ZELK/UI/Kit/Look.h"
#include "ZELK/UI/Library/SectionFrame.h"
#include "ZELK/UI/Kit/ViewSync.h"

#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QShortcut>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace zelk {

namespace {

constexpr int kAddIcon = 14;

// Leaves the id out on purpose: saveEdit() uses it to find an entry again after its id has
// changed.
bool sameFields(const DictionaryEntry& a, const DictionaryEntry& b)
{
    return a.kind == b.kind && a.write == b.write && a.hear == b.hear && a.isEnabled == b.isEnabled;
}

} // namespace

DictionaryPanel::DictionaryPanel(Settings& settings, DictionaryStore& store,
                                 std::function<void(const QString&)> revealFile, QWidget* parent)
    : QWidget(parent)
    , m_settings(settings)
    , m_store(store)
    , m_revealFile(std::move(revealFile))
{
    m_frame = new SectionFrame(*this, this);
    m_search = m_frame->searchField();
    m_empty = &m_frame->emptyState();
    m_list = &m_frame->list();

    m_add = new QToolButton(this);
    m_add->setObjectName(QStringLiteral("add"));
    m_add->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_add->setIcon(Icons::icon(QStringLiteral("plus"), Look::label(Look::Label::primary, palette())));
    m_add->setIconSize(QSize(kAddIcon, kAddIcon));
    m_add->setAutoRaise(true);
    connect(m_add, &QToolButton::clicked, this, [this] { add(); });
    m_frame->addBesideSearch(m_add);
    auto* shortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_N), this);
    connect(shortcut, &QShortcut::activated, this, [this] { add(); });

    m_count = SectionFrame::footerLabel(m_frame->footer());
    m_count->setObjectName(QStringLiteral("count"));
    m_reveal = new LinkButton(m_frame->footer());
    m_reveal->setObjectName(QStringLiteral("reveal"));
    connect(m_reveal, &LinkButton::clicked, this, [this] {
        if (m_revealFile)
            m_revealFile(m_store.filePath());
    });
    m_frame->footerRow().addWidget(m_count, 0, Qt::AlignVCenter);
    m_frame->footerRow().addStretch(1);
    m_frame->footerRow().addWidget(m_reveal, 0, Qt::AlignVCenter);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(m_frame);

    {
        // A throwaway row, never shown, is measured once so that estimatedHeight() can answer
        // without building a widget. The block destroys it before the panel goes on.
        DictionaryRow probe(DictionaryEntry(DictionaryEntry::Kind::term, QStringLiteral("Probe")), m_settings);
        m_rowHeight = probe.sizeHint().height();
    }

    // The list's reset() keeps the row at the top of the screen in place, so a new search has to
    // scroll up explicitly, once the new rows are in.
    connect(m_search, &QLineEdit::textChanged, this, [this] {
        sync();
        m_list->scrollToTop();
    });
    connect(m_empty, &EmptyStateView::revealRequested, this, [this] {
        if (m_revealFile)
            m_revealFile(m_store.filePath());
    });
    // Both signals are followed because the file can become readable or unreadable without its
    // entries counting as changed.
    syncOn(this, &m_store, [this] { sync(); }, &DictionaryStore::entriesChanged, &DictionaryStore::readableChanged);
    syncOn(this, &m_settings, [this] { sync(); }, &Settings::languageChanged);
    // The first fill comes last: it uses the widgets made above, and the list may ask for
    // m_rowHeight.
    sync();
}

DictionaryPanel::~DictionaryPanel() = default;

bool DictionaryPanel::showsList() const
{
    return m_frame->showsList();
}

QList<QUuid> DictionaryPanel::listedIds() const
{
    QList<QUuid> ids;
    for (const DictionaryEntry& entry : m_listed)
        ids << entry.id;
    return ids;
}

DictionaryRow* DictionaryPanel::row(const QUuid& id) const
{
    return qobject_cast<DictionaryRow*>(m_list->rowWidget(id));
}

void DictionaryPanel::sync()
{
    const Strings L = m_settings.strings();
    // Must be replaced before m_list->reset() below, which at once asks rowKey(), updateRow() and
    // makeRow() for rows by their index in this copy.
    m_listed = m_store.filtered(m_search->text());
    {
        SyncBlock block(m_search, m_add);
        m_search->setPlaceholderText(L.dictionary.searchPlaceholder);
        m_add->setText(L.dictionary.add);
    }
    if (!m_store.isReadable()) {
        // A file that cannot be read is not an empty dictionary: say so, and where it is.
        m_empty->set(QString(), QStringLiteral("exclamationmark.triangle.fill"),
                     describe(DictionaryEditRefusal::unreadableFile, L.language), Look::orange(palette()));
        // Has to follow set(), which clears and hides the file line and its link.
        m_empty->setFile(QDir::toNativeSeparators(m_store.filePath()), L.dictionary.revealFile);
    } else if (m_listed.isEmpty()) {
        // An empty store and a search without matches read differently: with 12 entries and none
        // matching, the view says there are no matches while the footer still counts 12.
        if (m_store.entries().isEmpty())
            m_empty->set(L.dictionary.emptyTitle, QStringLiteral("character.book.closed"), L.dictionary.emptyDetail);
        else
            m_empty->set(L.dictionary.noMatchesTitle, QStringLiteral("magnifyingglass"), L.dictionary.noMatchesDetail);
    }
    m_frame->showList(!m_listed.isEmpty());
    m_list->reset(m_listed.size());
    m_count->setText(L.dictionary.entryCount(m_store.entries().size()));
    m_reveal->setText(L.dictionary.revealFile);
    m_reveal->updateGeometry();
    // The path is outside text: escaped, and kept on one line.
    m_reveal->setToolTip(QStringLiteral("<p style='white-space:pre'>") + m_store.filePath().toHtmlEscaped()
                         + QStringLiteral("</p>"));
}

void DictionaryPanel::add()
{
    openEditor(std::nullopt);
}

void DictionaryPanel::edit(const DictionaryEntry& entry)
{
    openEditor(entry);
}

void DictionaryPanel::openEditor(std::optional<DictionaryEntry> entry)
{
    // The editor deletes itself on close, which turns this QPointer null, so the next call can
    // open a new one.
    if (m_editor)
        return;
    DictionaryStore& store = m_store;
    // The capture refers to the store itself, not to the local name, so the lambda stays valid
    // after this function returns.
    auto check = [&store](const DictionaryEntry& draft) { return store.refusal(draft); };
    DictionaryEditor::Save save;
    // `*entry` is copied into the lambda here, before `entry` is moved into the editor below; it
    // stays the state the user started from, which saveEdit() needs.
    if (entry)
        save = [this, original = *entry](const DictionaryEntry& edited) { return saveEdit(original, edited); };
    else
        save = [&store](const DictionaryEntry& added) { return store.add(added); };
    m_editor = new DictionaryEditor(std::move(entry), m_settings, check, save, this);
    m_editor->setAttribute(Qt::WA_DeleteOnClose);
    m_editor->open();
}

// Looks for the target in three steps: the original's id, then an entry with the original's
// fields, then a new entry. The store's answer is handed back to the editor as it is.
std::optional<DictionaryEditRefusal> DictionaryPanel::saveEdit(const DictionaryEntry& original, DictionaryEntry edited)
{
    const QList<DictionaryEntry>& entries = m_store.entries();
    if (std::any_of(entries.cbegin(), entries.cend(), [&](const DictionaryEntry& e) { return e.id == original.id; }))
        return m_store.update(edited);
    // The file was read again while the editor was open, and every entry has a new id: the
    // edit goes to the entry that still reads as the one opened, or else in as a new one.
    const auto same = std::find_if(entries.cbegin(), entries.cend(),
                                   [&](const DictionaryEntry& e) { return sameFields(e, original); });
    // If several entries have the same fields, the first in the store's order takes the edit.
    if (same != entries.cend()) {
        // The edited copy still carries an id from before the reload, so it takes the id of the
        // entry found. The id is copied before update(), which may change the list that `same`
        // points into.
        edited.id = same->id;
        return m_store.update(edited);
    }
    return m_store.add(edited);
}

// With the entry's id as key, a row widget follows its entry when the list is filtered or
// reordered. After a reload with new ids no key matches, and the visible rows are built afresh.
QUuid DictionaryPanel::rowKey(qsizetype index) const
{
    return m_listed.at(index).id;
}

// The lambdas capture the row rather than the index, because a later reset() can move the row to
// another index.
QWidget* DictionaryPanel::makeRow(qsizetype index)
{
    auto* row = new DictionaryRow(m_listed.at(index), m_settings);
    // The row's entry as last shown decides what each action changes.
    connect(row, &DictionaryRow::editRequested, this, [this, row] { edit(row->entry()); });
    // Only a copy is flipped. The row itself changes when the store's signal runs sync() and
    // updateRow() gives it the new entry.
    connect(row, &DictionaryRow::toggleRequested, this, [this, row] {
        DictionaryEntry toggled = row->entry();
        toggled.isEnabled = !toggled.isEnabled;
        m_store.update(toggled);
    });
    // entry() refers into the row, and the deletion may drop that very row; the list deletes rows
    // through the event loop, so it outlives this call.
    connect(row, &DictionaryRow::deleteRequested, this, [this, row] { m_store.delete_(row->entry()); });
    return row;
}

// The cast holds because makeRow() creates nothing but DictionaryRow widgets.
void DictionaryPanel::updateRow(QWidget* row, qsizetype index)
{
    static_cast<DictionaryRow*>(row)->setEntry(m_listed.at(index));
}

// The same value for any row and width; it counts until the list has built and measured the row.
int DictionaryPanel::estimatedHeight(qsizetype, int) const
{
    return m_rowHeight;
}

} // namespace zelk
