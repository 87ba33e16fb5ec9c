/* Holds the process-wide switches with which tests steer the library: per call a counter, a delay,
   a forced status and a forced NULL, plus an observer of stream begins. The transcribe_test_
   functions set or read them, and the library's functions consult them through the
   transcribe_testing_ ones. Switches are atomics, so they can be changed while calls run on other
   threads; the observer and its context are a pair and therefore sit behind a mutex. */
#define _POSIX_C_SOURCE 200809L

#include "testing_state.h"

#include <pthread.h>
#include <stdatomic.h>
#include <time.h>

typedef struct call_switches {
    atomic_uint_fast64_t calls;
    atomic_int_fast32_t fail_times; /* > 0: that many more calls fail; < 0: every call */
    atomic_uint_fast32_t fail_status;
    atomic_int return_null;
    atomic_uint_fast32_t delay_us;
} call_switches;

/* Static storage starts zeroed, which is the state transcribe_test_reset restores: nothing
   counted, failing or delayed. */
static call_switches g_switches[TRANSCRIBE_TEST_CALL_COUNT];
static atomic_int g_open_without_session;
static atomic_int g_backends_ready;

static pthread_mutex_t g_observer_mutex = PTHREAD_MUTEX_INITIALIZER;
static transcribe_test_begin_observer g_observer;
static void* g_observer_context;

static int valid_call(transcribe_test_call call)
{
    /* An enum's underlying type may be unsigned, so the cast to int is what gives the lower bound
       a meaning. */
    return (int)call >= 0 && call < TRANSCRIBE_TEST_CALL_COUNT;
}

static void apply_delay(const call_switches* s)
{
    const uint_fast32_t us = atomic_load(&s->delay_us);
    if (us == 0)
        return;
    /* Split because tv_nsec must stay under a second: 1500000 us becomes 1 s and 500000000 ns. */
    struct timespec t = {(time_t)(us / 1000000u), (long)(us % 1000000u) * 1000L};
    /* When a signal interrupts the sleep, nanosleep stores the time left in `t`, and the loop
       sleeps just that remainder. */
    while (nanosleep(&t, &t) != 0) {
    }
}

static int take_failure(call_switches* s, transcribe_status* forced)
{
    int_fast32_t times = atomic_load(&s->fail_times);
    for (;;) {
        if (times == 0)
            return 0;
        if (times < 0)
            break;
        /* Claims one failure atomically, so concurrent calls cannot use up the same one. If the
           exchange fails, `times` is reloaded and the loop judges it again. With 2 set, two calls
           take 2 to 1 and 1 to 0, and the third works normally. */
        if (atomic_compare_exchange_weak(&s->fail_times, &times, times - 1))
            break;
    }
    *forced = (transcribe_status)atomic_load(&s->fail_status);
    return 1;
}

int transcribe_testing_enter(transcribe_test_call call, transcribe_status* forced)
{
    /* No range check here: library code passes one of the enum's constants. */
    call_switches* s = &g_switches[call];
    /* Counted before the delay, so a test can see that a call has begun while it is still
       sleeping; calls forced to fail count as well. */
    atomic_fetch_add(&s->calls, 1);
    apply_delay(s);
    return take_failure(s, forced);
}

void transcribe_testing_count(transcribe_test_call call)
{
    call_switches* s = &g_switches[call];
    atomic_fetch_add(&s->calls, 1);
    apply_delay(s);
}

int transcribe_testing_returns_null(transcribe_test_call call)
{
    return atomic_load(&g_switches[call].return_null);
}

int transcribe_testing_open_without_session(void)
{
    return atomic_load(&g_open_without_session);
}

void transcribe_testing_notify_begin(const char* language, transcribe_status status)
{
    pthread_mutex_lock(&g_observer_mutex);
    /* Copied under the lock but called outside it, so that an observer may itself replace the
       observer or reset the switches without deadlocking. */
    const transcribe_test_begin_observer observer = g_observer;
    void* const context = g_observer_context;
    pthread_mutex_unlock(&g_observer_mutex);
    if (observer)
        observer(context, language, status);
}

int transcribe_backends_ready(void)
{
    return atomic_load(&g_backends_ready);
}

void transcribe_set_backends_ready(int ready)
{
    atomic_store(&g_backends_ready, ready);
}

void transcribe_test_reset(void)
{
    for (int i = 0; i < TRANSCRIBE_TEST_CALL_COUNT; ++i) {
        atomic_store(&g_switches[i].calls, 0);
        atomic_store(&g_switches[i].fail_times, 0);
        atomic_store(&g_switches[i].fail_status, 0);
        atomic_store(&g_switches[i].return_null, 0);
        atomic_store(&g_switches[i].delay_us, 0);
    }
    atomic_store(&g_open_without_session, 0);
    /* Backends must be initialised again after a reset, or transcribe_open reports
       NOT_INITIALIZED. */
    atomic_store(&g_backends_ready, 0);
    transcribe_test_observe_begin(NULL, NULL);
}

uint64_t transcribe_test_calls(transcribe_test_call call)
{
    return valid_call(call) ? (uint64_t)atomic_load(&g_switches[call].calls) : 0;
}

void transcribe_test_fail(transcribe_test_call call, transcribe_status status, int32_t times)
{
    if (!valid_call(call))
        return;
    /* The status goes first, so a call that sees the new count does not pair it with the previous
       status. */
    atomic_store(&g_switches[call].fail_status, status);
    atomic_store(&g_switches[call].fail_times, times);
}

void transcribe_test_return_null(transcribe_test_call call, int enabled)
{
    if (valid_call(call))
        atomic_store(&g_switches[call].return_null, enabled != 0);
}

void transcribe_test_open_without_session(int enabled)
{
    atomic_store(&g_open_without_session, enabled != 0);
}

void transcribe_test_delay(transcribe_test_call call, uint32_t microseconds)
{
    if (valid_call(call))
        atomic_store(&g_switches[call].delay_us, microseconds);
}

void transcribe_test_observe_begin(transcribe_test_begin_observer observer, void* context)
{
    pthread_mutex_lock(&g_observer_mutex);
    g_observer = observer;
    g_observer_context = context;
    pthread_mutex_unlock(&g_observer_mutex);
}
