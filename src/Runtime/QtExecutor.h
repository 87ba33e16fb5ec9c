#pragma once

#include "Executor.h"

#include <QObject>

#include <memory>

namespace zelk {

// Runs jobs on the event loop of the thread that created it (the GUI thread for the main
// actor). Jobs queued after the executor is gone are dropped.
class QtExecutor final : public Executor {
public:
    QtExecutor();
    ~QtExecutor() override;

    void enqueue(Job job) override;

private:
    std::unique_ptr<QObject> m_context;
};

} // namespace zelk
