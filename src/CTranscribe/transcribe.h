#ifndef TRANSCRIBE_H
#define TRANSCRIBE_H

/*
 * transcribe: streaming speech recognition behind a small C interface.
 *
 * This build is a stand-in of the native library. It speaks the library's interface, opens
 * GGUF model files (reading only the header and the metadata, never the tensor data) and runs
 * one architecture of its own, "zelk-script": a deterministic model whose whole behaviour is
 * written in its metadata. It cannot run published speech models; opening one is refused with
 * TRANSCRIBE_STATUS_UNSUPPORTED_ARCHITECTURE.
 *
 * A "zelk-script" model is described by these metadata keys:
 *   general.architecture          string   "zelk-script"
 *   zelk-script.languages         [string] language codes the model accepts (optional; without
 *                                          it the model accepts no requested language). An
 *                                          empty entry is reported as a null code.
 *   zelk-script.backend           string   backend name the model reports (optional; without it
 *                                          transcribe_model_backend() gives NULL)
 *   zelk-script.steps.samples     [uint32 or uint64] sample counts, ascending
 *   zelk-script.steps.committed   [string] committed text once that many samples were fed
 *   zelk-script.steps.tentative   [string] tentative text once that many samples were fed
 * The three step arrays have one entry per step. The stream's text is that of the last step
 * whose sample count has been reached (empty before the first); finalizing commits the
 * tentative text. Step texts are taken as bytes, unchecked.
 *
 * Threads: any number of sessions may be used at once from different threads; one session must
 * not be used by two threads at the same time. Every function returns; none calls back.
 */

#include <stdint.h>

/* Defined by this stand-in only, so that a program can tell it from the library proper, which
   runs the published models and does not define it. */
#define TRANSCRIBE_STAND_IN 1

#ifdef __cplusplus
extern "C" {
#endif

/* 0 is success; anything else a failure. transcribe_status_string() names every value. */
typedef uint32_t transcribe_status;

enum {
    TRANSCRIBE_STATUS_OK = 0,
    TRANSCRIBE_STATUS_INVALID_ARGUMENT = 1,
    TRANSCRIBE_STATUS_OUT_OF_MEMORY = 2,
    TRANSCRIBE_STATUS_NOT_INITIALIZED = 3,
    TRANSCRIBE_STATUS_FILE_UNREADABLE = 4,
    TRANSCRIBE_STATUS_INVALID_MODEL = 5,
    TRANSCRIBE_STATUS_UNSUPPORTED_ARCHITECTURE = 6,
    TRANSCRIBE_STATUS_BACKEND_UNAVAILABLE = 7,
    TRANSCRIBE_STATUS_NO_STREAM = 8,
    TRANSCRIBE_STATUS_STREAM_FINALIZED = 9,
    TRANSCRIBE_STATUS_LANGUAGE_UNSUPPORTED = 10
};

typedef uint32_t transcribe_backend_request;

enum {
    TRANSCRIBE_BACKEND_AUTO = 0,
    TRANSCRIBE_BACKEND_CPU = 1,
    TRANSCRIBE_BACKEND_METAL = 2 /* never available in this build */
};

typedef struct transcribe_session transcribe_session;
typedef struct transcribe_model transcribe_model;

/*
 * Records. Zero-fill one, then give it the library's defaults with its _init function before
 * setting a field: every function that takes a record refuses one that was not initialised
 * (TRANSCRIBE_STATUS_INVALID_ARGUMENT).
 */

typedef struct transcribe_model_load_params {
    uint32_t struct_version;
    transcribe_backend_request backend; /* default TRANSCRIBE_BACKEND_AUTO */
    uint32_t n_threads;                 /* default 1; the scripted model needs no more */
} transcribe_model_load_params;

typedef struct transcribe_session_params {
    uint32_t struct_version;
    uint32_t sample_rate; /* default 16000, the only rate accepted */
} transcribe_session_params;

typedef struct transcribe_capabilities {
    uint32_t struct_version;
    int32_t n_languages;
    const char* const* languages; /* n_languages codes (an entry may be NULL); NULL when the
                                     model lists none. Valid while the model's session lives. */
} transcribe_capabilities;

typedef struct transcribe_run_params {
    uint32_t struct_version;
    const char* language; /* default NULL: no language requested. Read during the call only. */
} transcribe_run_params;

typedef struct transcribe_stream_params {
    uint32_t struct_version;
    uint32_t reserved;
} transcribe_stream_params;

typedef struct transcribe_stream_text {
    uint32_t struct_version;
    /* UTF-8 as the model produced it, read by length: neither text is NUL-terminated. Both
       point into the session and stay valid until the next call for the session. NULL and 0
       when no stream has begun. */
    const char* committed;
    uint64_t committed_len;
    const char* tentative;
    uint64_t tentative_len;
    uint64_t n_samples; /* samples fed to the stream so far */
    int32_t is_final;   /* 1 once the stream has been finalized */
} transcribe_stream_text;

/* Initialises the compute backends; required once before transcribe_open(). Idempotent.
   Thread-safe. */
transcribe_status transcribe_init_backends_default(void);

/* A NUL-terminated UTF-8 text for any value, also values the library does not define; never
   NULL. The text is static. */
const char* transcribe_status_string(transcribe_status status);

void transcribe_model_load_params_init(transcribe_model_load_params* params);
void transcribe_session_params_init(transcribe_session_params* params);

/* Opens the GGUF model at `path` (NUL-terminated UTF-8) and makes a session on it. `*session`
   must be NULL; on success it holds the new session, on failure it stays NULL and nothing is
   left to free. Reads only the file's header and metadata. */
transcribe_status transcribe_open(const char* path,
                                  const transcribe_model_load_params* load_params,
                                  const transcribe_session_params* session_params,
                                  transcribe_session** session);

/* The session's model, owned by the session; NULL for a NULL session. */
transcribe_model* transcribe_get_model(transcribe_session* session);

/* The backend the model reports, or NULL when it reports none (or for a NULL model). */
const char* transcribe_model_backend(const transcribe_model* model);

/* The model's architecture name; NULL for a NULL model. */
const char* transcribe_model_arch_string(const transcribe_model* model);

void transcribe_capabilities_init(transcribe_capabilities* capabilities);
transcribe_status transcribe_model_get_capabilities(const transcribe_model* model,
                                                    transcribe_capabilities* capabilities);

void transcribe_run_params_init(transcribe_run_params* params);
void transcribe_stream_params_init(transcribe_stream_params* params);

/* Begins a new stream, dropping any earlier one. With a language the model does not accept:
   TRANSCRIBE_STATUS_LANGUAGE_UNSUPPORTED, and no stream. A code is accepted when it equals
   one of the model's codes, or when its part before the first "-" or "_" does (ASCII letters
   compared without case): "en-US" is accepted by a model listing "en". */
transcribe_status transcribe_stream_begin(transcribe_session* session,
                                          const transcribe_run_params* run_params,
                                          const transcribe_stream_params* stream_params);

/* Feeds `n_samples` mono float samples at the session's rate; read during the call only.
   `reserved` must be NULL. */
transcribe_status transcribe_stream_feed(transcribe_session* session, const float* samples,
                                         int32_t n_samples, void* reserved);

/* Ends the stream: the tentative text becomes committed. `reserved` must be NULL. */
transcribe_status transcribe_stream_finalize(transcribe_session* session, void* reserved);

void transcribe_stream_text_init(transcribe_stream_text* text);
transcribe_status transcribe_stream_get_text(transcribe_session* session,
                                             transcribe_stream_text* text);

/* Drops the stream, finalized or not. */
transcribe_status transcribe_stream_reset(transcribe_session* session);

/* Frees a session returned by transcribe_open(), whatever its stream's state; NULL is
   ignored. */
void transcribe_session_free(transcribe_session* session);

#ifdef __cplusplus
}
#endif

#endif /* TRANSCRIBE_H */
