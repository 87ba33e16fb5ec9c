#pragma once

#include "ModelStore.h"

#include "Runtime/Promise.h"

#include <QThread>

#include <chrono>
#include <functional>

namespace zelk {

// One download of the model file, run on a thread of its own with its own event loop and
// network access manager, so that receiving, writing and hashing (also of a large partial
// file being resumed) never hold up the caller. Used by ModelStore::download only.
class ModelFetch final : public QThread {
public:
    struct Plan {
        QUrl source;
        QString modelsFolder;
        QString partialPath;
        QString modelPath;
        ModelStore::Expected expected;
        std::chrono::milliseconds inactivityTimeout;
        std::function<void(double)> progress;
    };

    explicit ModelFetch(Plan plan);
    // Waits for the thread to end.
    ~ModelFetch() override;

    // Settled once, as the thread's very last step: resolved when the model is installed,
    // rejected with the failure otherwise (CancellationError after cancel()).
    const Promise<void>& outcome() const noexcept { return m_outcome; }

    // Aborts the transfer; the outcome becomes CancellationError unless it is already settled.
    // Callable from any thread.
    void cancel();

protected:
    void run() override;

private:
    Plan m_plan;
    Promise<void> m_outcome;
};

} // namespace zelk
