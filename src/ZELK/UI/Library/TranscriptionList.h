#pragma once

#include "ZELK/Search/LocalizedSearch.h"
#include "ZELK/UI/Library/LazyRowList.h"

#include <QHash>
#include <QLocale>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <QUuid>
#include <QWidget>

#include <vector>

class QLabel;
class QLineEdit;

namespace zelk {

class CopyFeedback;
class EmptyStateView;
class LinkButton;
class RunStore;
class SectionFrame;
class Settings;
class TranscriptionRow;

// The transcriptions section of the main window: the history newest first (the order of
// storage, reversed), narrowed by a search that ignores case and accents by the user's
// locale; one of three empty states when nothing is listed; a footer that counts every stored
// record and deletes them all after a confirmation. One record is deleted from its row's
// context menu or with the Delete key. Reads the history through the store and changes it
// only through RunLog. Rows are built only while on screen, so a history of any length opens
// at once. Follows the store, saving on or off and the interface language; main thread.
class TranscriptionList final : public QWidget, private LazyRowList::Source {
    Q_OBJECT

public:
    // Shows RunStore::shared(), the store RunLog reloads. `timeLocale` formats the rows'
    // times of day (the user's locale).
    explicit TranscriptionList(Settings& settings, const QLocale& timeLocale = userTimeLocale(),
                               QWidget* parent = nullptr);
    ~TranscriptionList() override;

    // The locale of the user's time formats; a C or POSIX locale counts as en-US.
    static QLocale userTimeLocale();

    QLineEdit* searchField() const { return m_search; }
    // Whether the list (and its footer) is shown rather than an empty state.
    bool showsList() const;
    const EmptyStateView& emptyState() const { return *m_empty; }
    // The ids of the listed records, in list order.
    QList<QUuid> listedIds() const;
    LazyRowList& list() const { return *m_list; }
    // The row of a listed record while it is built, or null.
    TranscriptionRow* row(const QUuid& id) const;
    QLabel* countLabel() const { return m_count; }
    QLabel* savingOffLabel() const { return m_savingOff; }
    LinkButton* deleteAllButton() const { return m_deleteAll; }
    // The delete-all confirmation while it is open, or null.
    QMessageBox* confirmation() const { return m_confirmation; }

private:
    void sync();
    void filter();
    void confirmDeleteAll();
    void indexSome();
    const LocalizedSearch::Key& searchKey(qsizetype index);

    QUuid rowKey(qsizetype index) const override;
    QWidget* makeRow(qsizetype index) override;
    void updateRow(QWidget* row, qsizetype index) override;
    int estimatedHeight(qsizetype index, int width) const override;

    Settings& m_settings;
    RunStore& m_store;
    QLocale m_timeLocale;
    CopyFeedback* m_feedback;
    SectionFrame* m_frame;
    QLineEdit* m_search;
    EmptyStateView* m_empty;
    LazyRowList* m_list;
    QLabel* m_count;
    QLabel* m_savingOff;
    LinkButton* m_deleteAll;
    QPointer<QMessageBox> m_confirmation;
    QMetaObject::Connection m_focusWatch;

    // Indices into the store's records of the listed ones, in list order.
    std::vector<qsizetype> m_listed;
    // Folded texts for the search, by record id, filled in the background after a change of
    // the history so that a keystroke only compares.
    struct Folded {
        QString text;
        LocalizedSearch::Key key;
    };
    QHash<QUuid, Folded> m_folded;
    qsizetype m_indexed = 0;
    QTimer m_indexer;
    // Line metrics for the height estimates.
    int m_lineHeight = 0;
    int m_averageCharWidth = 1;
    int m_rowChrome = 0;
    int m_badgesHeight = 0;
};

} // namespace zelk
