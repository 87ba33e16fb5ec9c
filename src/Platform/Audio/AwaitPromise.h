#pragma once

#include "Runtime/Promise.h"
#include "Runtime/TaskContext.h"

#include <functional>
#include <memory>

namespace zelk::detail {

// Awaits `promise` from a task: gives its result, or, when the task is cancelled first, runs
// `onCancel` (on the cancelling thread) to call off the request underneath and throws
// CancellationError. This lets withTimeout bound a reply from the audio server.
template <typename T>
Task<T> awaitPromise(Promise<T> promise, std::function<void()> onCancel = {})
{
    TaskContext* const context = TaskContext::current();
    TaskContext::HandlerId handler = 0;
    if (context) {
        handler = context->addCancelHandler([promise, onCancel] {
            if (promise.reject(std::make_exception_ptr(CancellationError())) && onCancel)
                onCancel();
        });
        if (handler == 0) {
            if (promise.reject(std::make_exception_ptr(CancellationError())) && onCancel)
                onCancel();
        }
    }
    struct Unregister {
        TaskContext* context;
        TaskContext::HandlerId handler;
        ~Unregister()
        {
            if (context && handler != 0)
                context->removeCancelHandler(handler);
        }
    } unregister{context, handler};
    co_return co_await promise.value();
}

} // namespace zelk::detail
