#ifndef TRANSCRIBE_TESTING_STATE_H
#define TRANSCRIBE_TESTING_STATE_H

/* What the library's functions consult of the test switches (transcribe_testing.h). */

#include "transcribe_testing.h"

/* Counts the call and applies its delay; returns 1 and sets `*forced` when the call must
   return a forced status instead of working. */
int transcribe_testing_enter(transcribe_test_call call, transcribe_status* forced);

/* Counts the call and applies its delay, for calls without a status. */
void transcribe_testing_count(transcribe_test_call call);

int transcribe_testing_returns_null(transcribe_test_call call);
int transcribe_testing_open_without_session(void);
void transcribe_testing_notify_begin(const char* language, transcribe_status status);

/* Whether transcribe_init_backends_default() has succeeded (and no reset came since). */
int transcribe_backends_ready(void);
void transcribe_set_backends_ready(int ready);

#endif
