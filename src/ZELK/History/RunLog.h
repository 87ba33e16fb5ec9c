#pragma once

#include "ZELK/History/DictationRun.h"

#include <QList>
#include <QString>

namespace zelk {

// The data folder and the dictation history file "runs.jsonl" in it: one JSON object per line,
// one finished dictation each, oldest first. All members run on the main actor with
// synchronous file access. No failure is reported, logged or thrown: a record that cannot be
// written is lost, a file that cannot be read reads as an empty history and is left alone.
class RunLog {
public:
    RunLog() = delete;

    // The data folder, $XDG_DATA_HOME/ZELK; creates nothing.
    static QString directoryPath();
    // Whether any file-system item (a folder, a plain file…) stands at the data folder's path;
    // creates nothing. Its existence is the sign of an earlier use of the application.
    static bool directoryExists();
    // Creates the data folder with any missing parents (errors ignored) and gives its path. The
    // folder is the owner's alone (rwx------), as is every file written into it (rw-------).
    static QString directory();
    // The history file inside the data folder; creates the folder when missing.
    static QString runsPath();

    // Records a finished dictation: appends one line to the file and the run to
    // RunStore::shared(). Nothing at all when `saveTranscripts` is false.
    static void record(const DictationRun& run, bool saveTranscripts);
    // The same with the user's preference, Settings::shared().saveTranscripts(), read now.
    static void record(const DictationRun& run);

    // The records in the file, in file order. Blank lines and lines that do not decode are
    // skipped; a missing or unreadable file gives an empty list.
    static QList<DictationRun> load();

    // Rewrites the file without every record that has `run.id`, then reloads the store. The
    // rewrite is atomic: when it fails the file keeps its old content.
    static void delete_(const DictationRun& run);

    // Deletes the history file (the data folder stays), then reloads the store.
    static void clear();

private:
    static void append(const DictationRun& run);
    static void rewrite(const QList<DictationRun>& runs);
};

} // namespace zelk
