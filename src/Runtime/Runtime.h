#pragma once

// The concurrency runtime: executors (the main actor, serial executors for actors, the
// shared pool), lazy Task<T> coroutines with executor affinity, spawned tasks and their
// handles, cancellation, asynchronous streams, promises for callbacks from other threads,
// the injected clock with sleeps, and race/withTimeout. A RuntimeOwner, made first in main(),
// owns the pool, the real clock and the main executor and ends them in order at quit.
//
// Coroutine forms that g++ 12 miscompiles (seen under AddressSanitizer); none may appear
// anywhere in the code base:
//  - `co_await` inside a conditional expression (`c ? co_await a : b`) whose result is of
//    class type: write an if/else instead;
//  - a lambda whose captures need destruction, created in the same full-expression as a
//    `co_await`: create the lambda (or the handle of a task spawned from it) in a
//    statement of its own, then await;
//  - an awaiter brace-initialised right in the `co_await` (`co_await Awaiter{ptr}`) when a
//    member needs destruction: it is destroyed twice. Name the awaiter first
//    (`Awaiter a{ptr}; co_await a;`) or get it from a function call.

#include "AsyncStream.h"
#include "Clock.h"
#include "Executor.h"
#include "MainActor.h"
#include "ManualExecutor.h"
#include "Promise.h"
#include "Race.h"
#include "RuntimeOwner.h"
#include "SerialExecutor.h"
#include "Sleep.h"
#include "Task.h"
#include "TaskContext.h"
#include "TaskHandle.h"
#include "ThreadPool.h"
