/*
 * Hands out one process-wide model: the installed pointer, which is borrowed and must outlive its
 * use, or, while none is set, a null model built on first request.
 */
#include "LanguageModel.h"

#include "NullLanguageModel.h"

#include <atomic>

namespace zelk {

namespace {
std::atomic<LanguageModel*> g_installed{nullptr};
}

LanguageModel& LanguageModel::systemDefault()
{
    if (LanguageModel* installed = g_installed.load(std::memory_order_acquire))
        return *installed;
    // Linux offers no on-device language model to applications.
    static NullLanguageModel none;
    return none;
}

void LanguageModel::setSystemDefault(LanguageModel* model)
{
    g_installed.store(model, std::memory_order_release);
}

} // namespace zelk
