#pragma once

#include "ZELK/Dictionary/DictionaryStore.h"
#include "ZELK/UI/Library/DictionaryEditor.h"
#include "ZELK/UI/Library/LazyRowList.h"

#include <QPointer>
#include <QWidget>

#include <functional>

class QLabel;
class QLineEdit;
class QToolButton;

namespace zelk {

class DictionaryRow;
class EmptyStateView;
class LinkButton;
class SectionFrame;
class Settings;

// The dictionary section of the main window: the entries in file order, narrowed by a search
// over their texts; an empty state when nothing is listed; a footer that counts every entry
// and reveals the file; the add button (Ctrl+N) and the entry editor for a new or an existing
// entry. Every change goes straight to the store, which writes the file. An edit whose entry
// was reloaded meanwhile (the file changed outside, so the ids are new) updates the entry
// with the original's four fields, or else is added: it is never dropped. Follows the store
// and the interface language; main thread.
class DictionaryPanel final : public QWidget, private LazyRowList::Source {
    Q_OBJECT

public:
    // `revealFile` shows a file selected in the file manager.
    DictionaryPanel(Settings& settings, DictionaryStore& store, std::function<void(const QString&)> revealFile,
                    QWidget* parent = nullptr);
    ~DictionaryPanel() override;

    // Opens the editor for a new entry (the add button, Ctrl+N); nothing while one is open.
    void add();
    // Opens the editor for `entry`; nothing while one is open.
    void edit(const DictionaryEntry& entry);

    QLineEdit* searchField() const { return m_search; }
    QToolButton* addButton() const { return m_add; }
    bool showsList() const;
    const EmptyStateView& emptyState() const { return *m_empty; }
    LazyRowList& list() const { return *m_list; }
    QList<QUuid> listedIds() const;
    DictionaryRow* row(const QUuid& id) const;
    QLabel* countLabel() const { return m_count; }
    LinkButton* revealButton() const { return m_reveal; }
    // The open editor, or null.
    DictionaryEditor* editor() const { return m_editor; }

private:
    void sync();
    void openEditor(std::optional<DictionaryEntry> entry);
    std::optional<DictionaryEditRefusal> saveEdit(const DictionaryEntry& original, DictionaryEntry edited);

    QUuid rowKey(qsizetype index) const override;
    QWidget* makeRow(qsizetype index) override;
    void updateRow(QWidget* row, qsizetype index) override;
    int estimatedHeight(qsizetype index, int width) const override;

    Settings& m_settings;
    DictionaryStore& m_store;
    std::function<void(const QString&)> m_revealFile;
    SectionFrame* m_frame;
    QLineEdit* m_search;
    QToolButton* m_add;
    EmptyStateView* m_empty;
    LazyRowList* m_list;
    QLabel* m_count;
    LinkButton* m_reveal;
    QPointer<DictionaryEditor> m_editor;
    QList<DictionaryEntry> m_listed;
    int m_rowHeight = 0;
};

} // namespace zelk
