#ifndef TRANSCRIBE_GGUF_METADATA_H
#define TRANSCRIBE_GGUF_METADATA_H

/* Reading the header and the metadata of a GGUF file, nothing after them. */

#include "transcribe.h"

#include <stdint.h>
#include <stdio.h>

/* Value types of the GGUF container. */
enum {
    GGUF_TYPE_UINT8 = 0,
    GGUF_TYPE_INT8 = 1,
    GGUF_TYPE_UINT16 = 2,
    GGUF_TYPE_INT16 = 3,
    GGUF_TYPE_UINT32 = 4,
    GGUF_TYPE_INT32 = 5,
    GGUF_TYPE_FLOAT32 = 6,
    GGUF_TYPE_BOOL = 7,
    GGUF_TYPE_STRING = 8,
    GGUF_TYPE_ARRAY = 9,
    GGUF_TYPE_UINT64 = 10,
    GGUF_TYPE_INT64 = 11,
    GGUF_TYPE_FLOAT64 = 12
};

/* A byte string read from the file; `data` is NUL-terminated for convenience but may hold
   NUL bytes itself. */
typedef struct gguf_string {
    char* data;
    uint64_t len;
} gguf_string;

/* A metadata value the caller asked to keep: a string, an array of strings or an array of
   unsigned integers (any unsigned width, widened). */
typedef struct gguf_value {
    int present;        /* the key was in the file */
    uint32_t type;      /* GGUF_TYPE_STRING or GGUF_TYPE_ARRAY */
    uint32_t elem_type; /* for arrays */
    uint64_t count;     /* for arrays */
    gguf_string string;
    gguf_string* strings;
    uint64_t* uints;
} gguf_value;

void gguf_value_clear(gguf_value* value);

/* Decides, for each key, whether its value is kept (returns a slot to fill, which must be
   empty) or skipped (returns NULL). */
typedef gguf_value* (*gguf_key_filter)(void* context, const char* key, uint64_t key_len);

/* Reads the header and every metadata entry of the open file `file`, handing the values of the
   keys that `filter` picks to it. Kept values must be strings, arrays of strings or arrays of
   unsigned integers; a kept key of another type, a key seen twice, a truncated or malformed
   file give TRANSCRIBE_STATUS_INVALID_MODEL. Reads nothing past the metadata. */
transcribe_status gguf_read_metadata(FILE* file, uint64_t file_size, gguf_key_filter filter,
                                     void* context);

#endif
