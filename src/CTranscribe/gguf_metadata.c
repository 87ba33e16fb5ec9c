/* Walks the key/value section at the front of a GGUF file and lets a caller's filter choose which
   values are kept in memory. A small reader counts its own offset against the size it was given,
   and each length or count from the file is compared with the bytes left before it drives an
   allocation, a seek or a loop. Keys the filter declines are stepped over whatever their type,
   while picked ones are copied into the slot it returned. The slots belong to the caller, who
   releases them with gguf_value_clear, after a failure too. */
#define _FILE_OFFSET_BITS 64
/* Both macros have to precede the first include: they make fseeko available and give it a 64-bit
   off_t. */
#define _POSIX_C_SOURCE 200809L

#include "gguf_metadata.h"

#include <stdlib.h>
#include <string.h>
#include <sys/types.h>

/* Limits that keep a malformed or hostile header from asking for absurd memory. The kept
   values are small (codes and texts of a scripted model). */
enum {
    kMaxKeyBytes = 65535,
    kMaxKeptStringBytes = 16 * 1024 * 1024,
    kMaxKeptArrayCount = 1024 * 1024,
    kMaxArrayDepth = 8
};

/* Invariant: `offset` counts the bytes consumed so far and stays at or below `size`, because both
   functions that move it check first. */
typedef struct reader {
    FILE* file;
    uint64_t size;
    uint64_t offset;
} reader;

static uint64_t remaining(const reader* r)
{
    return r->offset <= r->size ? r->size - r->offset : 0;
}

static int read_bytes(reader* r, void* out, uint64_t n)
{
    /* Checking against the stated size first also keeps the cast to size_t below harmless, and a
       zero-length read succeeds without touching `out`. */
    if (n > remaining(r))
        return 0;
    if (n > 0 && fread(out, 1, (size_t)n, r->file) != (size_t)n)
        return 0;
    r->offset += n;
    return 1;
}

static int skip_bytes(reader* r, uint64_t n)
{
    /* The check cannot be left to fseeko, which can move past the end of a file without an error;
       a truncated last value would then pass as complete. */
    if (n > remaining(r))
        return 0;
    if (n > 0 && fseeko(r->file, (off_t)n, SEEK_CUR) != 0)
        return 0;
    r->offset += n;
    return 1;
}

static int read_u32(reader* r, uint32_t* out)
{
    /* Assembled by shifts, so the little-endian field reads the same on any host. The casts come
       before the shifts because a byte promoted to int could overflow at `<< 24`. */
    unsigned char b[4];
    if (!read_bytes(r, b, 4))
        return 0;
    *out = (uint32_t)b[0] | (uint32_t)b[1] << 8 | (uint32_t)b[2] << 16 | (uint32_t)b[3] << 24;
    return 1;
}

static int read_u64(reader* r, uint64_t* out)
{
    unsigned char b[8];
    if (!read_bytes(r, b, 8))
        return 0;
    uint64_t v = 0;
    /* Starts at the most significant byte: for 2C 01 followed by six zero bytes, v becomes 1 and
       then 1 << 8 | 0x2C = 300. */
    for (int i = 7; i >= 0; --i)
        v = v << 8 | b[i];
    *out = v;
    return 1;
}

/* Size of one value of a fixed-size type; 0 for strings, arrays and unknown types. */
static uint64_t fixed_size(uint32_t type)
{
    switch (type) {
    case GGUF_TYPE_UINT8:
    case GGUF_TYPE_INT8:
    case GGUF_TYPE_BOOL:
        return 1;
    case GGUF_TYPE_UINT16:
    case GGUF_TYPE_INT16:
        return 2;
    case GGUF_TYPE_UINT32:
    case GGUF_TYPE_INT32:
    case GGUF_TYPE_FLOAT32:
        return 4;
    case GGUF_TYPE_UINT64:
    case GGUF_TYPE_INT64:
    case GGUF_TYPE_FLOAT64:
        return 8;
    default:
        return 0;
    }
}

static int is_unsigned(uint32_t type)
{
    /* Signed types and BOOL are left out because read_kept_array widens by plain zero extension,
       which would turn a negative value into a large positive one. */
    return type == GGUF_TYPE_UINT8 || type == GGUF_TYPE_UINT16 || type == GGUF_TYPE_UINT32
        || type == GGUF_TYPE_UINT64;
}

static int skip_string(reader* r)
{
    uint64_t len;
    return read_u64(r, &len) && skip_bytes(r, len);
}

static int skip_value(reader* r, uint32_t type, int depth)
{
    const uint64_t size = fixed_size(type);
    if (size > 0)
        return skip_bytes(r, size);
    if (type == GGUF_TYPE_STRING)
        return skip_string(r);
    /* The outermost value has depth 0, so eight nested arrays are accepted and a ninth is refused,
       which bounds the recursion. */
    if (type != GGUF_TYPE_ARRAY || depth >= kMaxArrayDepth)
        return 0;
    uint32_t elem_type;
    uint64_t count;
    if (!read_u32(r, &elem_type) || !read_u64(r, &count))
        return 0;
    const uint64_t elem_size = fixed_size(elem_type);
    /* Dividing avoids an overflow that multiplying would hide: 2^61 elements of 8 bytes come to 0
       in 64 bits and would look like an empty array. */
    if (elem_size > 0)
        return count <= remaining(r) / elem_size && skip_bytes(r, count * elem_size);
    /* Every string or array element takes at least 8 bytes, which bounds the loop by the
       file's size. */
    if (elem_type != GGUF_TYPE_STRING && elem_type != GGUF_TYPE_ARRAY)
        return 0;
    if (count > remaining(r) / 8)
        return 0;
    for (uint64_t i = 0; i < count; ++i) {
        if (!skip_value(r, elem_type, depth + 1))
            return 0;
    }
    return 1;
}

static transcribe_status read_kept_string(reader* r, gguf_string* out)
{
    uint64_t len;
    /* The length is tested before the allocation, so a tiny file cannot request a huge buffer, and
       the cap leaves room for the added terminator. */
    if (!read_u64(r, &len) || len > remaining(r) || len > kMaxKeptStringBytes)
        return TRANSCRIBE_STATUS_INVALID_MODEL;
    char* data = malloc((size_t)len + 1);
    if (!data)
        return TRANSCRIBE_STATUS_OUT_OF_MEMORY;
    if (!read_bytes(r, data, len)) {
        free(data);
        return TRANSCRIBE_STATUS_INVALID_MODEL;
    }
    data[len] = '\0';
    /* `out` is written only once the bytes are in, so a failed read leaves the slot empty and
       nothing for the caller to free. */
    out->data = data;
    out->len = len;
    return TRANSCRIBE_STATUS_OK;
}

static transcribe_status read_kept_array(reader* r, gguf_value* out)
{
    uint32_t elem_type;
    uint64_t count;
    if (!read_u32(r, &elem_type) || !read_u64(r, &count) || count > kMaxKeptArrayCount)
        return TRANSCRIBE_STATUS_INVALID_MODEL;
    out->elem_type = elem_type;
    if (elem_type == GGUF_TYPE_STRING) {
        if (count > remaining(r) / 8)
            return TRANSCRIBE_STATUS_INVALID_MODEL;
        /* At least one entry is requested, since calloc may return NULL for zero and an empty
           array would then be reported as out of memory. */
        out->strings = calloc(count ? (size_t)count : 1, sizeof(gguf_string));
        if (!out->strings)
            return TRANSCRIBE_STATUS_OUT_OF_MEMORY;
        for (uint64_t i = 0; i < count; ++i) {
            const transcribe_status status = read_kept_string(r, &out->strings[i]);
            if (status != TRANSCRIBE_STATUS_OK)
                return status;
            /* Grows with each finished string, so that after a failure part-way gguf_value_clear
               frees exactly those that were read. */
            out->count = i + 1;
        }
        return TRANSCRIBE_STATUS_OK;
    }
    if (!is_unsigned(elem_type))
        return TRANSCRIBE_STATUS_INVALID_MODEL;
    const uint64_t elem_size = fixed_size(elem_type);
    /* The divisor cannot be 0 here, as each type that is_unsigned accepts has a fixed size. */
    if (count > remaining(r) / elem_size)
        return TRANSCRIBE_STATUS_INVALID_MODEL;
    out->uints = calloc(count ? (size_t)count : 1, sizeof(uint64_t));
    if (!out->uints)
        return TRANSCRIBE_STATUS_OUT_OF_MEMORY;
    for (uint64_t i = 0; i < count; ++i) {
        unsigned char b[8] = {0};
        if (!read_bytes(r, b, elem_size))
            return TRANSCRIBE_STATUS_INVALID_MODEL;
        /* Little-endian again, for any width: a UINT16 stored as 40 06 gives 0x0640 = 1600. */
        uint64_t v = 0;
        for (uint64_t k = elem_size; k-- > 0;)
            v = v << 8 | b[k];
        out->uints[i] = v;
    }
    out->count = count;
    return TRANSCRIBE_STATUS_OK;
}

void gguf_value_clear(gguf_value* value)
{
    free(value->string.data);
    /* `count` serves integer arrays too, and the strings may have been moved out by their user, so
       the pointer decides whether there is anything to walk. */
    if (value->strings) {
        for (uint64_t i = 0; i < value->count; ++i)
            free(value->strings[i].data);
        free(value->strings);
    }
    free(value->uints);
    /* Zeroing makes the slot empty again, so it can be filled anew or cleared a second time. */
    memset(value, 0, sizeof *value);
}

transcribe_status gguf_read_metadata(FILE* file, uint64_t file_size, gguf_key_filter filter,
                                     void* context)
{
    /* The offset starts at 0, so `file` must be positioned at its beginning. */
    reader r = {file, file_size, 0};
    unsigned char magic[4];
    uint32_t version;
    uint64_t tensor_count;
    uint64_t kv_count;
    if (!read_bytes(&r, magic, 4) || memcmp(magic, "GGUF", 4) != 0)
        return TRANSCRIBE_STATUS_INVALID_MODEL;
    /* Version 1 had 32-bit counts; 2 and 3 share this layout of the header and metadata. */
    if (!read_u32(&r, &version) || (version != 2 && version != 3))
        return TRANSCRIBE_STATUS_INVALID_MODEL;
    /* The tensor count is read only to get past it. */
    if (!read_u64(&r, &tensor_count) || !read_u64(&r, &kv_count))
        return TRANSCRIBE_STATUS_INVALID_MODEL;
    /* A metadata entry takes at least 12 bytes (key length and value type). */
    if (kv_count > remaining(&r) / 12)
        return TRANSCRIBE_STATUS_INVALID_MODEL;

    /* One buffer serves all the keys, so the filter may use `key` only during its call. */
    char* key = malloc(kMaxKeyBytes + 1);
    if (!key)
        return TRANSCRIBE_STATUS_OUT_OF_MEMORY;
    transcribe_status status = TRANSCRIBE_STATUS_OK;
    for (uint64_t i = 0; i < kv_count && status == TRANSCRIBE_STATUS_OK; ++i) {
        uint64_t key_len;
        uint32_t type;
        if (!read_u64(&r, &key_len) || key_len > kMaxKeyBytes || !read_bytes(&r, key, key_len)
            || !read_u32(&r, &type)) {
            status = TRANSCRIBE_STATUS_INVALID_MODEL;
            break;
        }
        key[key_len] = '\0';
        gguf_value* slot = filter(context, key, key_len);
        if (!slot) {
            if (!skip_value(&r, type, 0))
                status = TRANSCRIBE_STATUS_INVALID_MODEL;
            continue;
        }
        /* Repeats are noticed only for keys that have a slot; a repeated key that the filter
           declines is skipped each time. */
        if (slot->present) {
            status = TRANSCRIBE_STATUS_INVALID_MODEL; /* the same key twice */
            break;
        }
        slot->present = 1;
        slot->type = type;
        if (type == GGUF_TYPE_STRING)
            status = read_kept_string(&r, &slot->string);
        else if (type == GGUF_TYPE_ARRAY)
            status = read_kept_array(&r, slot);
        else
            status = TRANSCRIBE_STATUS_INVALID_MODEL;
    }
    free(key);
    return status;
}
