/*
 * Hands clipboard requests to a worker by passing a promise to the matching post function.
 * putString returns a number before the write is done; the other calls name the write by it, and
 * written() gives the outcome. A promise that is dropped unsettled counts as false, or as a plain
 * end where there is no result.
 */
#include "ThreadedPasteboard.h"

namespace zelk {

Pasteboard::Write ThreadedPasteboard::putString(const QString& text)
{
    const Write id = m_next++;
    Promise<bool> written;
    m_written.emplace(id, written);
    // Older writes are never awaited once a newer one exists.
    m_written.erase(m_written.begin(), m_written.lower_bound(id));
    postPut(id, text, written);
    return id;
}

Task<bool> ThreadedPasteboard::written(Write write)
{
    const auto it = m_written.find(write);
    if (it == m_written.end())
        co_return false;
    // Copied, because a putString during the wait erases this map entry.
    const Promise<bool> promise = it->second;
    try {
        co_return co_await promise.value();
    } catch (const BrokenPromiseError&) {
        co_return false;
    }
}

Task<bool> ThreadedPasteboard::putPrimary(Write write)
{
    Promise<bool> done;
    postPrimary(write, done);
    try {
        co_return co_await done.value();
    } catch (const BrokenPromiseError&) {
        co_return false;
    }
}

Task<void> ThreadedPasteboard::pasteKeyFollows(Write write, quint64 window)
{
    Promise<void> done;
    postKeyFollows(write, window, done);
    try {
        co_await done.value();
    } catch (const BrokenPromiseError&) {
    }
}

Task<void> ThreadedPasteboard::restore(Write write)
{
    Promise<void> done;
    postRestore(write, done);
    try {
        co_await done.value();
    } catch (const BrokenPromiseError&) {
    }
}

} // namespace zelk
