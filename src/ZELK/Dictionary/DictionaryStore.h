#pragma once

#include "ZELKDictionary/DictionaryCorrector.h"
#include "ZELKDictionary/DictionaryEntry.h"
#include "ZELKStrings/AppLanguage.h"

#include <QByteArray>
#include <QFileSystemWatcher>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace zelk {

// Why the store would not take a change. The dictionary file holds one entry per line, so a
// text that its line form cannot carry is refused rather than written and lost on the next
// reading; and a file that could not be read is never saved over.
enum class DictionaryEditRefusal {
    unreadableFile,     // the file exists but could not be read; saving would replace what it holds
    lineBreak,          // a text with a line break
    emptyText,          // nothing to write, or a correction without a heard text
    startsComment,      // the line would begin with "#" and read as a comment
    termWithArrow,      // a term containing "->" would read as a correction
    heardWithArrow,     // a heard text containing "->" would be split at the wrong place
    edgeSpace,          // a text starting or ending with white space, which reading trims
};

// A short explanation of a refusal in the interface language, for the editor to show. Kept
// beside the store rather than in the string tables, like the dictionary's warnings.
QString describe(DictionaryEditRefusal refusal, AppLanguage::Resolved language);

// The user's dictionary for the whole run: the entries in file order, loaded from
// "dictionary.txt" in the data folder, written after every change made here, and reloaded
// whenever the file changes outside (edited in place, replaced, deleted). Main actor only.
class DictionaryStore final : public QObject {
    Q_OBJECT

public:
    // The store over the data folder, made on first use.
    static DictionaryStore& shared();

    // A store over `folder` (tests; the application uses shared()). Loads the file, creating
    // it with the header when missing, and starts watching it.
    explicit DictionaryStore(QString folder, QObject* parent = nullptr);
    ~DictionaryStore() override;

    const QList<DictionaryEntry>& entries() const noexcept { return m_entries; }
    // False while the file exists but could not be read (not valid UTF-8, no permission): the
    // entries are then empty and every change is refused until the file reads again.
    bool isReadable() const noexcept { return m_readable; }

    // Appends `entry` and saves. Refused (nothing changes, nothing is written) when the line
    // form cannot carry it or the file could not be read.
    std::optional<DictionaryEditRefusal> add(const DictionaryEntry& entry);
    // Replaces the first entry with `entry`'s id and saves; with no such entry nothing
    // changes and nothing is written. Refused as add() is.
    std::optional<DictionaryEditRefusal> update(const DictionaryEntry& entry);
    // Removes every entry with `entry`'s id and saves, also when none was removed. Refused
    // only when the file could not be read.
    std::optional<DictionaryEditRefusal> delete_(const DictionaryEntry& entry);
    // What add() or update() would answer about `entry` now, changing nothing.
    std::optional<DictionaryEditRefusal> refusal(const DictionaryEntry& entry) const;

    // The entries whose written text, or else heard text, contains the trimmed query,
    // ignoring case and accents by the user's locale; all of them for a blank query.
    QList<DictionaryEntry> filtered(const QString& query) const;

    // A new corrector from the current entries, on every call.
    DictionaryCorrector corrector() const;
    // The recognition phrases of the current entries (at most 40).
    QStringList biasPhrases() const;

    // The file's path in the data folder; makes sure the folder and the file exist first.
    static QString fileURL();
    // The path of this store's file, made sure of like fileURL().
    QString filePath() const { return materialise(m_folder); }
    // The file's path in `folder`, after making sure that the folder and the file exist
    // (a missing file is created with the header and one empty line).
    static QString materialise(const QString& folder);

    // The comment block every written file starts with (seven lines, 291 bytes).
    static const QString& header();
    // Entries from the file's text, by its line forms; every entry gets a new id.
    static QList<DictionaryEntry> parse(const QString& text);
    // Whether `entry` can be written as a line and read back as the same entry.
    static std::optional<DictionaryEditRefusal> checkStorable(const DictionaryEntry& entry);

Q_SIGNALS:
    void entriesChanged();
    void readableChanged();

private:
    void setEntries(QList<DictionaryEntry> entries);
    void load();
    void loadFile();
    void save();
    void startWatching();
    void fileEvent();

    QString m_folder;
    QString m_path;
    QList<DictionaryEntry> m_entries;
    // The bytes last read from or written to the file: an event that leaves the file with
    // these bytes (the store's own write among them) does not reload it.
    std::optional<QByteArray> m_knownBytes;
    bool m_readable = true;
    std::unique_ptr<QFileSystemWatcher> m_watcher;
};

} // namespace zelk
