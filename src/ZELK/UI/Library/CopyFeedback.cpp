/*
 * Keeps a set of confirmations, each ended by a coroutine that press() spawns.
 */
#include "CopyFeedback.h"

#include "Runtime/MainActor.h"
#include "Runtime/Sleep.h"
#include "Runtime/TaskHandle.h"

namespace zelk {

void CopyFeedback::press(const QUuid& run)
{
    set(run, true);
    spawn(MainActor::executor(), endLater(QPointer<CopyFeedback>(this), run));
}

// Static, with both arguments by value: the object may be destroyed during the sleep.
Task<void> CopyFeedback::endLater(QPointer<CopyFeedback> feedback, QUuid run)
{
    co_await sleepFor(kDuration);
    if (feedback)
        feedback->set(run, false);
}

void CopyFeedback::set(const QUuid& run, bool showing)
{
    // A late timer that finds the confirmation already off emits nothing.
    if (isShowing(run) == showing)
        return;
    if (showing)
        m_showing.insert(run, true);
    else
        m_showing.remove(run);
    emit changed(run);
}

} // namespace zelk
