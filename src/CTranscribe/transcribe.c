/* Implements the transcription API by playing back a script: the model file lists sample counts
   with the texts to report once they are reached, and fed audio is only checked and counted.
   transcribe_open loads the model into a new session; begin, feed, finalize and reset then move
   that session's stream through its states, and get_text lends out pointers into its buffer. Calls
   that work on models, sessions or backends pass through the test switches first, so a test can
   delay them or force their result. Nothing here locks a session, so calls on one must not
   overlap. */
#define _FILE_OFFSET_BITS 64
/* Needed before the first include, for fileno and for a 64-bit st_size. */
#define _POSIX_C_SOURCE 200809L

#include "transcribe.h"

#include "gguf_metadata.h"
#include "testing_state.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

/* Written into every record by its _init function; a record without it was not initialised. */
#define RECORD_VERSION 0x54520001u

static const char kArchitecture[] = "zelk-script";
static const char kEmpty[1] = "";
enum { kSampleRate = 16000 };

/* Begin leads to OPEN, and finalize from there to FINALIZED; beginning again or resetting drops
   the stream from any state. STREAM_NONE is 0, so a session fresh from calloc has no stream. */
typedef enum stream_state { STREAM_NONE, STREAM_OPEN, STREAM_FINALIZED } stream_state;

/* Owns everything it points to. The three step arrays run in parallel with `n_steps` entries each,
   and `step_samples` never decreases, which model_from_metadata checks and session_advance relies
   on. */
struct transcribe_model {
    char* arch;
    char* backend;     /* NULL when the model names none */
    int32_t n_languages;
    char** languages;  /* NULL when the model lists none; an empty code is a NULL entry */
    uint64_t n_steps;
    uint64_t* step_samples;
    gguf_string* step_committed;
    gguf_string* step_tentative;
};

/* The model is embedded rather than pointed to, so it lives exactly as long as its session. */
struct transcribe_session {
    transcribe_model model;
    stream_state state;
    uint64_t n_samples;
    uint64_t step; /* 1 + index of the step reached; 0 before the first */
    /* The text as reported: committed bytes directly followed by tentative bytes, with no
       terminator, so that a reader must go by the lengths. */
    char* text;
    uint64_t committed_len;
    uint64_t tentative_len;
};

/* Status texts */

const char* transcribe_status_string(transcribe_status status)
{
    /* The texts are literals, so the caller does not free them, and a value outside the list still
       gets a printable one. */
    switch (status) {
    case TRANSCRIBE_STATUS_OK:
        return "success";
    case TRANSCRIBE_STATUS_INVALID_ARGUMENT:
        return "invalid argument";
    case TRANSCRIBE_STATUS_OUT_OF_MEMORY:
        return "out of memory";
    case TRANSCRIBE_STATUS_NOT_INITIALIZED:
        return "the compute backends have not been initialized";
    case TRANSCRIBE_STATUS_FILE_UNREADABLE:
        return "the model file cannot be read";
    case TRANSCRIBE_STATUS_INVALID_MODEL:
        return "the model file is not a valid GGUF model";
    case TRANSCRIBE_STATUS_UNSUPPORTED_ARCHITECTURE:
        return "this build cannot run the model's architecture";
    case TRANSCRIBE_STATUS_BACKEND_UNAVAILABLE:
        return "the requested compute backend is not available in this build";
    case TRANSCRIBE_STATUS_NO_STREAM:
        return "no stream has begun";
    case TRANSCRIBE_STATUS_STREAM_FINALIZED:
        return "the stream has already been finalized";
    case TRANSCRIBE_STATUS_LANGUAGE_UNSUPPORTED:
        return "the model does not support the requested language";
    default:
        return "unknown status";
    }
}

/* Backends */

transcribe_status transcribe_init_backends_default(void)
{
    transcribe_status forced;
    /* A forced failure leaves the ready flag as it was, so without an earlier success
       transcribe_open goes on refusing. */
    if (transcribe_testing_enter(TRANSCRIBE_TEST_INIT_BACKENDS_DEFAULT, &forced))
        return forced;
    /* The scripted model runs on the plain CPU; there is nothing to probe. */
    transcribe_set_backends_ready(1);
    return TRANSCRIBE_STATUS_OK;
}

/* Records */

void transcribe_model_load_params_init(transcribe_model_load_params* params)
{
    if (!params)
        return;
    params->struct_version = RECORD_VERSION;
    params->backend = TRANSCRIBE_BACKEND_AUTO;
    /* Must not be 0, which transcribe_open rejects; a record straight from its _init function is
       meant to be accepted. */
    params->n_threads = 1;
}

void transcribe_session_params_init(transcribe_session_params* params)
{
    if (!params)
        return;
    params->struct_version = RECORD_VERSION;
    params->sample_rate = kSampleRate;
}

void transcribe_capabilities_init(transcribe_capabilities* capabilities)
{
    if (!capabilities)
        return;
    capabilities->struct_version = RECORD_VERSION;
    capabilities->n_languages = 0;
    capabilities->languages = NULL;
}

void transcribe_run_params_init(transcribe_run_params* params)
{
    if (!params)
        return;
    params->struct_version = RECORD_VERSION;
    params->language = NULL;
}

void transcribe_stream_params_init(transcribe_stream_params* params)
{
    if (!params)
        return;
    params->struct_version = RECORD_VERSION;
    params->reserved = 0;
}

void transcribe_stream_text_init(transcribe_stream_text* text)
{
    if (!text)
        return;
    text->struct_version = RECORD_VERSION;
    text->committed = NULL;
    text->committed_len = 0;
    text->tentative = NULL;
    text->tentative_len = 0;
    text->n_samples = 0;
    text->is_final = 0;
}

/* Models */

static void model_clear(transcribe_model* model)
{
    /* Copes with a model filled only in part: pointers not set yet are NULL, and `n_steps` becomes
       non-zero only together with its arrays. */
    free(model->arch);
    free(model->backend);
    if (model->languages) {
        for (int32_t i = 0; i < model->n_languages; ++i)
            free(model->languages[i]);
        free(model->languages);
    }
    for (uint64_t i = 0; i < model->n_steps; ++i) {
        free(model->step_committed[i].data);
        free(model->step_tentative[i].data);
    }
    free(model->step_samples);
    free(model->step_committed);
    free(model->step_tentative);
    memset(model, 0, sizeof *model);
}

/* These constants index both kKeys and the array of values, so a new key needs an entry at the
   same position in each. */
enum { KEY_ARCH, KEY_LANGUAGES, KEY_BACKEND, KEY_STEP_SAMPLES, KEY_STEP_COMMITTED, KEY_STEP_TENTATIVE, KEY_COUNT };

static const char* const kKeys[KEY_COUNT] = {
    "general.architecture",
    "zelk-script.languages",
    "zelk-script.backend",
    "zelk-script.steps.samples",
    "zelk-script.steps.committed",
    "zelk-script.steps.tentative",
};

static gguf_value* pick_key(void* context, const char* key, uint64_t key_len)
{
    gguf_value* values = context;
    for (int i = 0; i < KEY_COUNT; ++i) {
        /* Lengths are compared first, so neither a longer key that starts with a known name nor
           one with a NUL inside can match. A repeated key gets the same slot again, which is how
           the reader detects the duplicate. */
        if (strlen(kKeys[i]) == key_len && memcmp(kKeys[i], key, key_len) == 0)
            return &values[i];
    }
    return NULL;
}

static char* take_string(gguf_string* s)
{
    /* Moves ownership: the NULL left behind stops gguf_value_clear from freeing the bytes now held
       by the model. The length is dropped, so the result is used as a C string. */
    char* data = s->data;
    s->data = NULL;
    s->len = 0;
    return data;
}

static int is_string(const gguf_value* v)
{
    return v->type == GGUF_TYPE_STRING;
}

static int is_string_array(const gguf_value* v)
{
    return v->type == GGUF_TYPE_ARRAY && v->elem_type == GGUF_TYPE_STRING;
}

/* Builds the model from the metadata it was read from; takes what it keeps out of `values`. */
static transcribe_status model_from_metadata(gguf_value* values, transcribe_model* model)
{
    gguf_value* arch = &values[KEY_ARCH];
    if (!arch->present || !is_string(arch))
        return TRANSCRIBE_STATUS_INVALID_MODEL;
    /* Tested ahead of the remaining keys, so a model of another architecture is reported as
       unsupported rather than as malformed. The `- 1` leaves the literal's terminator out. */
    if (arch->string.len != sizeof kArchitecture - 1
        || memcmp(arch->string.data, kArchitecture, sizeof kArchitecture - 1) != 0)
        return TRANSCRIBE_STATUS_UNSUPPORTED_ARCHITECTURE;

    gguf_value* languages = &values[KEY_LANGUAGES];
    gguf_value* backend = &values[KEY_BACKEND];
    gguf_value* samples = &values[KEY_STEP_SAMPLES];
    gguf_value* committed = &values[KEY_STEP_COMMITTED];
    gguf_value* tentative = &values[KEY_STEP_TENTATIVE];
    if ((languages->present && !is_string_array(languages)) || (backend->present && !is_string(backend)))
        return TRANSCRIBE_STATUS_INVALID_MODEL;
    /* Each flag is 0 or 1, so the sum tells none (a model without a script) from all three; any
       other sum means an incomplete script. */
    const int steps_present = samples->present + committed->present + tentative->present;
    if (steps_present != 0 && steps_present != 3)
        return TRANSCRIBE_STATUS_INVALID_MODEL;
    if (steps_present == 3) {
        /* `uints` is NULL for an array of strings, so this also checks the element type; an empty
           integer array still has a non-NULL pointer. */
        if (samples->type != GGUF_TYPE_ARRAY || samples->uints == NULL || !is_string_array(committed)
            || !is_string_array(tentative) || committed->count != samples->count
            || tentative->count != samples->count)
            return TRANSCRIBE_STATUS_INVALID_MODEL;
        /* session_advance stops at the first step not yet reached, so a smaller count after a
           larger one would be held back. Equal counts are allowed: with 0, 1600, 1600 the last of
           the two is shown at 1600 samples. */
        for (uint64_t i = 1; i < samples->count; ++i) {
            if (samples->uints[i] < samples->uints[i - 1])
                return TRANSCRIBE_STATUS_INVALID_MODEL;
        }
    }

    /* Values are moved out only from here on, after the checks. If an allocation below fails, the
       model is left half built and model_load clears it. */
    model->arch = take_string(&arch->string);
    model->backend = backend->present ? take_string(&backend->string) : NULL;
    if (languages->present) {
        model->languages = calloc(languages->count ? (size_t)languages->count : 1, sizeof(char*));
        if (!model->languages)
            return TRANSCRIBE_STATUS_OUT_OF_MEMORY;
        /* Set only once the list exists, since model_clear walks it by this count. The cast loses
           nothing, as the metadata reader caps arrays at 1048576 entries. */
        model->n_languages = (int32_t)languages->count;
        for (uint64_t i = 0; i < languages->count; ++i) {
            /* An empty code stays a NULL entry from calloc; its own small buffer remains in
               `values` and is freed there. */
            if (languages->strings[i].len > 0)
                model->languages[i] = take_string(&languages->strings[i]);
        }
    }
    if (steps_present == 3) {
        /* The arrays change owner whole, without copying. `values` keeps its counts, but with the
           pointers set to NULL gguf_value_clear has nothing to walk. */
        model->n_steps = samples->count;
        model->step_samples = samples->uints;
        samples->uints = NULL;
        model->step_committed = committed->strings;
        committed->strings = NULL;
        model->step_tentative = tentative->strings;
        tentative->strings = NULL;
    }
    return TRANSCRIBE_STATUS_OK;
}

static transcribe_status model_load(const char* path, transcribe_model* model)
{
    FILE* file = fopen(path, "rbe");
    if (!file)
        return TRANSCRIBE_STATUS_FILE_UNREADABLE;
    struct stat info;
    /* Opening a directory for reading can succeed, and only a regular file's st_size is a usable
       bound for the metadata reader. */
    if (fstat(fileno(file), &info) != 0 || !S_ISREG(info.st_mode)) {
        fclose(file);
        return TRANSCRIBE_STATUS_FILE_UNREADABLE;
    }
    gguf_value values[KEY_COUNT];
    /* Slots must start empty: the reader takes a set `present` for a duplicate, and
       gguf_value_clear frees whatever the pointers hold. */
    memset(values, 0, sizeof values);
    transcribe_status status = gguf_read_metadata(file, (uint64_t)info.st_size, pick_key, values);
    fclose(file);
    if (status == TRANSCRIBE_STATUS_OK)
        status = model_from_metadata(values, model);
    /* Runs on success and failure alike, and frees only what the model did not take over. */
    for (int i = 0; i < KEY_COUNT; ++i)
        gguf_value_clear(&values[i]);
    if (status != TRANSCRIBE_STATUS_OK)
        model_clear(model);
    return status;
}

/* Sessions */

static int record_ok(const void* record)
{
    /* Reads the record's first four bytes whatever its type, so the version must remain the first
       member of each record. */
    return record && *(const uint32_t*)record == RECORD_VERSION;
}

static void session_drop_stream(transcribe_session* session)
{
    /* Also frees the bytes that transcribe_stream_get_text lent out, so pointers from it end here.
       The model is kept for the next stream. */
    free(session->text);
    session->text = NULL;
    session->committed_len = 0;
    session->tentative_len = 0;
    session->state = STREAM_NONE;
    session->n_samples = 0;
    session->step = 0;
}

transcribe_status transcribe_open(const char* path,
                                  const transcribe_model_load_params* load_params,
                                  const transcribe_session_params* session_params,
                                  transcribe_session** session)
{
    transcribe_status forced;
    /* The switch is consulted before the arguments, so a forced status wins even over an invalid
       call. */
    if (transcribe_testing_enter(TRANSCRIBE_TEST_OPEN, &forced))
        return forced;
    /* `*session` must be NULL on entry, so a session still in use is not overwritten and lost; it
       is assigned only on success. */
    if (!path || !session || *session || !record_ok(load_params) || !record_ok(session_params))
        return TRANSCRIBE_STATUS_INVALID_ARGUMENT;
    if (session_params->sample_rate != kSampleRate || load_params->n_threads == 0)
        return TRANSCRIBE_STATUS_INVALID_ARGUMENT;
    switch (load_params->backend) {
    case TRANSCRIBE_BACKEND_AUTO:
    case TRANSCRIBE_BACKEND_CPU:
        break;
    case TRANSCRIBE_BACKEND_METAL:
        return TRANSCRIBE_STATUS_BACKEND_UNAVAILABLE;
    default:
        return TRANSCRIBE_STATUS_INVALID_ARGUMENT;
    }
    if (!transcribe_backends_ready())
        return TRANSCRIBE_STATUS_NOT_INITIALIZED;

    transcribe_session* made = calloc(1, sizeof *made);
    if (!made)
        return TRANSCRIBE_STATUS_OUT_OF_MEMORY;
    const transcribe_status status = model_load(path, &made->model);
    /* model_load has already cleared the model on failure, which leaves only the session itself to
       free. */
    if (status != TRANSCRIBE_STATUS_OK) {
        free(made);
        return status;
    }
    /* Reports success while `*session` stays NULL. The model is loaded first, so an unreadable or
       invalid file still gives its own error. */
    if (transcribe_testing_open_without_session()) {
        model_clear(&made->model);
        free(made);
        return TRANSCRIBE_STATUS_OK;
    }
    *session = made;
    return TRANSCRIBE_STATUS_OK;
}

transcribe_model* transcribe_get_model(transcribe_session* session)
{
    transcribe_testing_count(TRANSCRIBE_TEST_GET_MODEL);
    if (!session || transcribe_testing_returns_null(TRANSCRIBE_TEST_GET_MODEL))
        return NULL;
    /* Points into the session: the caller must not free it, nor use it after
       transcribe_session_free. */
    return &session->model;
}

const char* transcribe_model_backend(const transcribe_model* model)
{
    transcribe_testing_count(TRANSCRIBE_TEST_MODEL_BACKEND);
    if (!model || transcribe_testing_returns_null(TRANSCRIBE_TEST_MODEL_BACKEND))
        return NULL;
    /* NULL has another meaning besides a missing model or a set switch: the file named no backend. */
    return model->backend;
}

const char* transcribe_model_arch_string(const transcribe_model* model)
{
    transcribe_testing_count(TRANSCRIBE_TEST_MODEL_ARCH_STRING);
    if (!model || transcribe_testing_returns_null(TRANSCRIBE_TEST_MODEL_ARCH_STRING))
        return NULL;
    return model->arch;
}

transcribe_status transcribe_model_get_capabilities(const transcribe_model* model,
                                                    transcribe_capabilities* capabilities)
{
    transcribe_status forced;
    if (transcribe_testing_enter(TRANSCRIBE_TEST_MODEL_GET_CAPABILITIES, &forced))
        return forced;
    if (!model || !record_ok(capabilities))
        return TRANSCRIBE_STATUS_INVALID_ARGUMENT;
    capabilities->n_languages = model->n_languages;
    /* Lent, not copied, so the list is valid as long as the session. It can be NULL, and single
       entries are NULL where the file had an empty code. */
    capabilities->languages = (const char* const*)model->languages;
    return TRANSCRIBE_STATUS_OK;
}

static int ascii_lower(int c)
{
    /* Written out instead of calling tolower, whose result depends on the process's locale. */
    return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c;
}

/* Whether the first `len` bytes of `a` equal the whole of `b`, ignoring ASCII case. */
static int code_equals(const char* a, size_t len, const char* b)
{
    if (strlen(b) != len)
        return 0;
    for (size_t i = 0; i < len; ++i) {
        if (ascii_lower((unsigned char)a[i]) != ascii_lower((unsigned char)b[i]))
            return 0;
    }
    return 1;
}

static int model_accepts(const transcribe_model* model, const char* language)
{
    const size_t full = strlen(language);
    /* Length of the part before the first separator: for "en-US" it is 2, and for "en", which has
       none, it equals the full length. */
    const size_t primary = strcspn(language, "-_");
    for (int32_t i = 0; i < model->n_languages; ++i) {
        const char* code = model->languages[i];
        /* "en-US" is accepted by a model listing "en-us" or "en", but "en" is not accepted by one
           listing only "en-US". A model without languages refuses any named language. */
        if (code && (code_equals(language, full, code) || code_equals(language, primary, code)))
            return 1;
    }
    return 0;
}

/* Makes the session's text that of step `step` (1-based; 0 for none). */
static transcribe_status session_show_step(transcribe_session* session, uint64_t step)
{
    /* Most short feeds reach no new step; returning here saves an allocation and keeps pointers
       lent by get_text valid. */
    if (step == session->step)
        return TRANSCRIBE_STATUS_OK;
    const gguf_string* committed = step ? &session->model.step_committed[step - 1] : NULL;
    const gguf_string* tentative = step ? &session->model.step_tentative[step - 1] : NULL;
    const uint64_t committed_len = committed ? committed->len : 0;
    const uint64_t tentative_len = tentative ? tentative->len : 0;
    char* text = NULL;
    if (committed_len + tentative_len > 0) {
        /* The new text is complete before the old one is freed, so running out of memory leaves
           the session showing what it did before. */
        text = malloc((size_t)(committed_len + tentative_len));
        if (!text)
            return TRANSCRIBE_STATUS_OUT_OF_MEMORY;
        if (committed_len)
            memcpy(text, committed->data, (size_t)committed_len);
        if (tentative_len)
            memcpy(text + committed_len, tentative->data, (size_t)tentative_len);
    }
    free(session->text);
    session->text = text;
    session->committed_len = committed_len;
    session->tentative_len = tentative_len;
    session->step = step;
    return TRANSCRIBE_STATUS_OK;
}

/* Feeds `n_samples` more samples to the script: shows the text of the last step reached. */
static transcribe_status session_advance(transcribe_session* session, uint64_t n_samples)
{
    const uint64_t total = session->n_samples + n_samples;
    uint64_t step = session->step;
    /* `step` is 1-based, so as an index it names the next step. With counts 0, 1600 and 3200, a
       total of 1600 moves from step 1 to 2, while one feed of 3200 goes straight to 3 and the text
       of step 2 is not shown. */
    while (step < session->model.n_steps && session->model.step_samples[step] <= total)
        ++step;
    const transcribe_status status = session_show_step(session, step);
    /* The total advances only with the text, so after a failed allocation the same buffer can be
       fed again without being counted twice. */
    if (status == TRANSCRIBE_STATUS_OK)
        session->n_samples = total;
    return status;
}

static transcribe_status stream_begin(transcribe_session* session,
                                      const transcribe_run_params* run_params,
                                      const transcribe_stream_params* stream_params)
{
    if (!session || !record_ok(run_params) || !record_ok(stream_params))
        return TRANSCRIBE_STATUS_INVALID_ARGUMENT;
    /* Dropped before the language check, so a refused language also ends the previous stream,
       whereas an invalid argument above leaves it running. */
    session_drop_stream(session);
    /* A NULL language skips the check and is accepted by any model. */
    if (run_params->language && !model_accepts(&session->model, run_params->language))
        return TRANSCRIBE_STATUS_LANGUAGE_UNSUPPORTED;
    /* Steps for 0 samples apply from the start. */
    const transcribe_status status = session_advance(session, 0);
    /* If the first text could not be built, the state stays STREAM_NONE and feeding reports
       NO_STREAM. */
    if (status == TRANSCRIBE_STATUS_OK)
        session->state = STREAM_OPEN;
    return status;
}

transcribe_status transcribe_stream_begin(transcribe_session* session,
                                          const transcribe_run_params* run_params,
                                          const transcribe_stream_params* stream_params)
{
    transcribe_status status;
    if (!transcribe_testing_enter(TRANSCRIBE_TEST_STREAM_BEGIN, &status))
        status = stream_begin(session, run_params, stream_params);
    /* The observer hears of each begin, including forced and failed ones. The language is read
       only from an initialised record, because the arguments may be the very reason for the
       failure. */
    transcribe_testing_notify_begin(run_params && record_ok(run_params) ? run_params->language : NULL, status);
    return status;
}

transcribe_status transcribe_stream_feed(transcribe_session* session, const float* samples,
                                         int32_t n_samples, void* reserved)
{
    transcribe_status forced;
    if (transcribe_testing_enter(TRANSCRIBE_TEST_STREAM_FEED, &forced))
        return forced;
    /* `reserved` has to be NULL, and `samples` may be NULL only when the count is 0. */
    if (!session || reserved || n_samples < 0 || (n_samples > 0 && !samples))
        return TRANSCRIBE_STATUS_INVALID_ARGUMENT;
    if (session->state == STREAM_NONE)
        return TRANSCRIBE_STATUS_NO_STREAM;
    if (session->state == STREAM_FINALIZED)
        return TRANSCRIBE_STATUS_STREAM_FINALIZED;
    /* The whole buffer is checked before any of it counts, so one NaN or infinity rejects the call
       and leaves the stream unchanged. */
    for (int32_t i = 0; i < n_samples; ++i) {
        if (!isfinite(samples[i]))
            return TRANSCRIBE_STATUS_INVALID_ARGUMENT;
    }
    return session_advance(session, (uint64_t)n_samples);
}

transcribe_status transcribe_stream_finalize(transcribe_session* session, void* reserved)
{
    transcribe_status forced;
    if (transcribe_testing_enter(TRANSCRIBE_TEST_STREAM_FINALIZE, &forced))
        return forced;
    if (!session || reserved)
        return TRANSCRIBE_STATUS_INVALID_ARGUMENT;
    if (session->state == STREAM_NONE)
        return TRANSCRIBE_STATUS_NO_STREAM;
    if (session->state == STREAM_FINALIZED)
        return TRANSCRIBE_STATUS_STREAM_FINALIZED;
    /* The text buffer already holds committed then tentative bytes: committing the tentative
       text only moves the boundary. */
    session->committed_len += session->tentative_len;
    session->tentative_len = 0;
    /* Bars further feeding and a second finalize; the text stays readable until the next begin,
       reset or free. */
    session->state = STREAM_FINALIZED;
    return TRANSCRIBE_STATUS_OK;
}

transcribe_status transcribe_stream_get_text(transcribe_session* session,
                                             transcribe_stream_text* text)
{
    transcribe_status forced;
    if (transcribe_testing_enter(TRANSCRIBE_TEST_STREAM_GET_TEXT, &forced))
        return forced;
    if (!session || !record_ok(text))
        return TRANSCRIBE_STATUS_INVALID_ARGUMENT;
    /* Asking for text without a stream is not an error: the caller gets an empty record, with
       nothing left from an earlier call. */
    if (session->state == STREAM_NONE) {
        text->committed = NULL;
        text->committed_len = 0;
        text->tentative = NULL;
        text->tentative_len = 0;
        text->n_samples = 0;
        text->is_final = 0;
        return TRANSCRIBE_STATUS_OK;
    }
    /* A stream that has no text yet has no buffer either; the fallback keeps both pointers
       non-NULL. */
    const char* base = session->text ? session->text : kEmpty;
    text->committed = base;
    text->committed_len = session->committed_len;
    /* Both texts share one buffer: with "word" committed and " partial" tentative, the second
       starts at offset 4. Neither is terminated, and both last only until the session's text is
       replaced or dropped. */
    text->tentative = base + session->committed_len;
    text->tentative_len = session->tentative_len;
    text->n_samples = session->n_samples;
    text->is_final = session->state == STREAM_FINALIZED;
    return TRANSCRIBE_STATUS_OK;
}

transcribe_status transcribe_stream_reset(transcribe_session* session)
{
    transcribe_status forced;
    if (transcribe_testing_enter(TRANSCRIBE_TEST_STREAM_RESET, &forced))
        return forced;
    if (!session)
        return TRANSCRIBE_STATUS_INVALID_ARGUMENT;
    /* Allowed in any state, including when no stream has begun; the session can then begin another
       one. */
    session_drop_stream(session);
    return TRANSCRIBE_STATUS_OK;
}

void transcribe_session_free(transcribe_session* session)
{
    /* Freeing NULL does nothing but is still counted. */
    transcribe_testing_count(TRANSCRIBE_TEST_SESSION_FREE);
    if (!session)
        return;
    /* The stream and model hold their own allocations, so they must be released before the session
       that points to them. */
    session_drop_stream(session);
    model_clear(&session->model);
    free(session);
}
