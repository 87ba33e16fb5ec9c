#pragma once

#include "ZELK/History/DictationRun.h"

#include <QList>
#include <QObject>

#include <memory>

namespace zelk {

// The dictation history in memory, oldest first, as the history view shows it. Main actor.
// Every assignment of the list and every append is announced through runsChanged(), without
// comparing old and new.
class RunStore final : public QObject {
    Q_OBJECT

public:
    // The process-wide instance, created on first use; creating it loads the history file.
    static RunStore& shared();
    // Forgets the process-wide instance so that the next shared() makes a new one (tests).
    static void resetShared();

    const QList<DictationRun>& runs() const noexcept { return m_runs; }

    // The list becomes what the history file holds now.
    void reload();
    // Adds `run` at the end of the list; touches no file.
    void append(const DictationRun& run);

signals:
    void runsChanged();

private:
    struct Key {
        explicit Key() = default;
    };

public:
    // Only shared() makes instances.
    explicit RunStore(Key);

private:

    QList<DictationRun> m_runs;
};

} // namespace zelk
