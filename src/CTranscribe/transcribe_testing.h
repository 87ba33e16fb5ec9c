#ifndef TRANSCRIBE_TESTING_H
#define TRANSCRIBE_TESTING_H

/*
 * Switches of the transcribe library that exist for tests only: counting calls, forcing
 * statuses and null results, slowing a call down, and watching stream beginnings. They act on
 * the whole process. All are thread-safe.
 */

#include "transcribe.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum transcribe_test_call {
    TRANSCRIBE_TEST_INIT_BACKENDS_DEFAULT,
    TRANSCRIBE_TEST_OPEN,
    TRANSCRIBE_TEST_GET_MODEL,
    TRANSCRIBE_TEST_MODEL_BACKEND,
    TRANSCRIBE_TEST_MODEL_ARCH_STRING,
    TRANSCRIBE_TEST_MODEL_GET_CAPABILITIES,
    TRANSCRIBE_TEST_STREAM_BEGIN,
    TRANSCRIBE_TEST_STREAM_FEED,
    TRANSCRIBE_TEST_STREAM_FINALIZE,
    TRANSCRIBE_TEST_STREAM_GET_TEXT,
    TRANSCRIBE_TEST_STREAM_RESET,
    TRANSCRIBE_TEST_SESSION_FREE,
    TRANSCRIBE_TEST_CALL_COUNT
} transcribe_test_call;

/* Puts the library back as a fresh process has it: backends not initialised, counters at 0,
   every switch off. */
void transcribe_test_reset(void);

/* How often `call` has been called since the last reset. */
uint64_t transcribe_test_calls(transcribe_test_call call);

/* The next `times` calls of `call` (every call when `times` is negative; none when 0) return
   `status` at once without doing anything else; outputs stay as the caller passed them. Only
   for calls that return a status. */
void transcribe_test_fail(transcribe_test_call call, transcribe_status status, int32_t times);

/* While `enabled`, `call` returns NULL. Only for TRANSCRIBE_TEST_GET_MODEL,
   TRANSCRIBE_TEST_MODEL_BACKEND and TRANSCRIBE_TEST_MODEL_ARCH_STRING. */
void transcribe_test_return_null(transcribe_test_call call, int enabled);

/* While `enabled`, transcribe_open() reports success but leaves the session pointer NULL (it
   frees the session it made). */
void transcribe_test_open_without_session(int enabled);

/* Every call of `call` sleeps `microseconds` before it does its work (0: no delay). */
void transcribe_test_delay(transcribe_test_call call, uint32_t microseconds);

/* Called at the end of every transcribe_stream_begin() with the language it received (NULL
   when none) and its status; NULL stops watching. The observer must return normally. */
typedef void (*transcribe_test_begin_observer)(void* context, const char* language,
                                               transcribe_status status);
void transcribe_test_observe_begin(transcribe_test_begin_observer observer, void* context);

#ifdef __cplusplus
}
#endif

#endif /* TRANSCRIBE_TESTING_H */
