/*
 * Holds one lazily created list of dictations, refilled whole from the history file or extended by
 * one run without reading it.
 */
#include "RunStore.h"

#include "ZELK/History/RunLog.h"

namespace zelk {

namespace {

std::unique_ptr<RunStore>& sharedSlot()
{
    static std::unique_ptr<RunStore> instance;
    return instance;
}

} // namespace

RunStore::RunStore(Key)
{
    reload();
}

RunStore& RunStore::shared()
{
    std::unique_ptr<RunStore>& slot = sharedSlot();
    if (!slot)
        slot = std::make_unique<RunStore>(Key{});
    return *slot;
}

void RunStore::resetShared()
{
    sharedSlot().reset();
}

void RunStore::reload()
{
    // An unreadable file loads as empty, so runs listed until then vanish.
    m_runs = RunLog::load();
    emit runsChanged();
}

void RunStore::append(const DictationRun& run)
{
    m_runs.append(run);
    emit runsChanged();
}

} // namespace zelk
