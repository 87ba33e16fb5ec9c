#pragma once

#include "TaskContext.h"

#include <list>
#include <memory>

namespace zelk::detail {

class InFlightTasks;

// A spawned task's place among the tasks in flight of the runtime owner; empty when no
// owner was there when the task was spawned.
struct InFlightEntry {
    std::shared_ptr<InFlightTasks> tasks;
    std::list<std::shared_ptr<TaskContext>>::iterator position;
};

// Records a task about to start. Once the owner has begun to quit, the task starts
// cancelled, so that it runs to its end at once.
InFlightEntry enterInFlight(const std::shared_ptr<TaskContext>& context);
// Forgets a task that has ended.
void leaveInFlight(InFlightEntry& entry) noexcept;

} // namespace zelk::detail
