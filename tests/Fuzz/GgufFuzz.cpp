// The GGUF header and metadata reader of the transcription library, and the model it builds
// from them: a downloaded model file is outside input. Every length, count and offset in the
// file is hostile; the reader must refuse what it cannot read (TRANSCRIBE_STATUS_INVALID_MODEL),
// refuse a foreign architecture (TRANSCRIBE_STATUS_UNSUPPORTED_ARCHITECTURE) and never read,
// allocate or loop beyond what the bytes hold.

#include "FuzzTarget.h"

// The library's private header has no C++ guards of its own.
extern "C" {
#include "CTranscribe/gguf_metadata.h"
}
#include "CTranscribe/transcribe.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

using zelk::fuzz::expect;

namespace {

constexpr char kArchitecture[] = "zelk-script";
// Three feeds of 4000 samples bring the totals to 4000, 8000 and 12000; these are the points at
// which a script's steps can show.
constexpr int kFeeds = 3;
constexpr int kSamplesPerFeed = 4000;

// One memory file serves all inputs. transcribe_open takes a path, so the descriptor is reached
// through its /proc/self/fd name.
int g_modelFd = -1;
std::string g_modelPath;

// Keeps every key the file has, so that each value's reading is exercised, not only the
// model's keys.
struct KeptValues {
    // A map does not move its elements on insertion, so a slot handed to the reader stays valid
    // while later keys are added.
    std::map<std::string, gguf_value> values;

    // Runs on each way out, also after a refused read that filled only some slots. Unfilled slots
    // are zeroed by the map. Pass this struct by reference: a copy would hold the same pointers
    // and clear them a second time.
    ~KeptValues()
    {
        for (auto& [key, value] : values)
            gguf_value_clear(&value);
    }

    // Returns null both for a key that is missing and for a slot not marked present, so callers
    // need one test.
    const gguf_value* find(const char* key) const
    {
        const auto it = values.find(key);
        return it == values.end() || !it->second.present ? nullptr : &it->second;
    }
};

// The context is the KeptValues that readMetadata passes. The key is taken by its length, so a NUL
// inside it stays part of the name, and a repeated key gets the same slot again.
gguf_value* keepEveryKey(void* context, const char* key, uint64_t keyLength)
{
    auto* kept = static_cast<KeptValues*>(context);
    gguf_value& slot = kept->values[std::string(key, static_cast<size_t>(keyLength))];
    return &slot;
}

// Keeps the keys the library builds its model from, as the library does.
gguf_value* keepModelKeys(void* context, const char* key, uint64_t keyLength)
{
    static const char* const kModelKeys[] = {
        "general.architecture",        "zelk-script.languages",       "zelk-script.backend",
        "zelk-script.steps.samples",   "zelk-script.steps.committed", "zelk-script.steps.tentative",
    };
    // Compared over the full length: "zelk-script.backend" followed by a NUL and more bytes is
    // another key and gets no slot.
    const std::string name(key, static_cast<size_t>(keyLength));
    for (const char* modelKey : kModelKeys) {
        if (name == modelKey)
            return keepEveryKey(context, key, keyLength);
    }
    return nullptr;
}

// Touches every byte a kept string claims to have, so that the sanitizer sees a short buffer.
unsigned touch(const gguf_string& s)
{
    expect(s.data != nullptr, "a kept string has no bytes");
    unsigned sum = 0;
    // The buffer must hold len + 1 bytes: the text, which may itself contain NULs, and the
    // terminator read after the loop.
    for (uint64_t i = 0; i < s.len; ++i)
        sum += static_cast<unsigned char>(s.data[i]);
    expect(s.data[s.len] == '\0', "a kept string is not terminated after its length");
    return sum;
}

// Meant for a read that returned OK, when each slot handed out must have been filled. A string's
// byte or an array's element takes at least one byte in the file, so no length or count may exceed
// the input's size.
void checkKept(const KeptValues& kept, size_t inputSize)
{
    for (const auto& [key, value] : kept.values) {
        expect(value.present, "a key was handed out but not marked present");
        if (value.type == GGUF_TYPE_STRING) {
            expect(value.string.len <= inputSize, "a kept string is longer than the file");
            touch(value.string);
            continue;
        }
        expect(value.type == GGUF_TYPE_ARRAY, "a kept value is neither a string nor an array");
        expect(value.count <= inputSize, "a kept array has more elements than the file has bytes");
        // Even an array with no elements must have a non-null pointer, here and in the integer
        // case below.
        if (value.elem_type == GGUF_TYPE_STRING) {
            expect(value.strings != nullptr, "a kept string array has no elements");
            for (uint64_t i = 0; i < value.count; ++i)
                touch(value.strings[i]);
        } else {
            expect(value.uints != nullptr, "a kept integer array has no elements");
            for (uint64_t i = 0; i < value.count; ++i)
                (void)value.uints[i];
        }
    }
}

// The declared size is separate from the real one, so that a caller can claim more bytes than the
// stream holds. What was read before a refusal stays in kept and is cleared by its destructor.
transcribe_status readMetadata(const std::uint8_t* data, size_t size, uint64_t declaredSize, gguf_key_filter filter,
                               KeptValues& kept)
{
    // fmemopen refuses an empty buffer; one spare byte past the declared size is never asked for.
    std::vector<std::uint8_t> buffer(data, data + size);
    // For 10 input bytes the buffer has 11 but the stream still ends after 10. For an empty input
    // the stream holds this one byte while the declared size stays 0.
    buffer.push_back(0);
    FILE* file = fmemopen(buffer.data(), size == 0 ? 1 : size, "rb");
    expect(file != nullptr, "fmemopen failed");
    const transcribe_status status = gguf_read_metadata(file, declaredSize, filter, &kept);
    std::fclose(file);
    return status;
}

bool isStringArray(const gguf_value* v)
{
    return v && v->type == GGUF_TYPE_ARRAY && v->elem_type == GGUF_TYPE_STRING;
}

std::string textOf(const gguf_string& s)
{
    return std::string(s.data, static_cast<size_t>(s.len));
}

// What the session must show after `fed` samples, by the script in the metadata.
void expectedText(const KeptValues& kept, uint64_t fed, std::string& committed, std::string& tentative)
{
    // Cleared first, so the early returns below mean that no text is expected.
    committed.clear();
    tentative.clear();
    const gguf_value* samples = kept.find("zelk-script.steps.samples");
    const gguf_value* committedSteps = kept.find("zelk-script.steps.committed");
    const gguf_value* tentativeSteps = kept.find("zelk-script.steps.tentative");
    if (!samples || !committedSteps || !tentativeSteps)
        return;
    // Counts the leading steps whose sample position has been reached; the last of them gives the
    // text. With positions 4000 and 9000, 8000 samples give step 1 and so entry 0, and 12000 give
    // entry 1. The count stops at the first position beyond fed, even if a later one is smaller.
    uint64_t step = 0;
    while (step < samples->count && samples->uints[step] <= fed)
        ++step;
    if (step == 0)
        return;
    // Neither the types nor the lengths of the arrays are tested here. The function is called only
    // for a file that the library has opened, and relies on that.
    committed = textOf(committedSteps->strings[step - 1]);
    tentative = textOf(tentativeSteps->strings[step - 1]);
}

// A null pointer is accepted for an empty text, but not with a length.
std::string streamText(const char* text, uint64_t length)
{
    expect(length == 0 || text != nullptr, "a stream text has a length but no bytes");
    return length == 0 ? std::string() : std::string(text, static_cast<size_t>(length));
}

// The kept values must come from the same bytes the session was opened on, since they are the
// expected answers. The caller keeps the session and frees it.
void runModel(transcribe_session* session, const KeptValues& kept)
{
    transcribe_model* model = transcribe_get_model(session);
    expect(model != nullptr, "an opened session has no model");
    const char* arch = transcribe_model_arch_string(model);
    expect(arch != nullptr && std::strcmp(arch, kArchitecture) == 0, "an opened model has another architecture");
    const char* backend = transcribe_model_backend(model);

    transcribe_capabilities capabilities{};
    transcribe_capabilities_init(&capabilities);
    expect(transcribe_model_get_capabilities(model, &capabilities) == TRANSCRIBE_STATUS_OK,
           "the capabilities of an opened model cannot be read");
    const gguf_value* languages = kept.find("zelk-script.languages");
    // A missing list, or one that is not an array of strings, counts as no languages. This check
    // also guards the loop below, which uses the languages pointer without testing it.
    expect(capabilities.n_languages == (isStringArray(languages) ? static_cast<int32_t>(languages->count) : 0),
           "the language count differs from the file's");
    bool acceptsEnglish = false;
    for (int32_t i = 0; i < capabilities.n_languages; ++i) {
        const char* code = capabilities.languages[i];
        const gguf_string& written = languages->strings[i];
        if (written.len == 0) {
            expect(code == nullptr, "an empty language code is not reported as null");
            continue;
        }
        // A code is a C string: it ends at a NUL byte inside the file's text.
        expect(code != nullptr && textOf(written).substr(0, std::strlen(code)) == code,
               "a language code differs from the file's");
        // Folds only ASCII letters, so the result does not depend on the locale.
        const std::string lower = [code] {
            std::string text(code);
            for (char& c : text)
                c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
            return text;
        }();
        // The request for en-US is expected to succeed if the model lists that code or the bare
        // "en", in any letter case. "en-GB" alone is not enough.
        acceptsEnglish = acceptsEnglish || lower == "en-us" || lower == "en";
    }
    const gguf_value* named = kept.find("zelk-script.backend");
    // The key and the reported name must come together: both there or both absent.
    expect((backend == nullptr) == (named == nullptr), "the backend name appears or vanishes");
    // Compared up to the reported name's end, because a C string stops at a NUL that the file's
    // text may contain.
    if (backend)
        expect(backend == textOf(named->string).substr(0, std::strlen(backend)), "the backend name differs");

    transcribe_run_params run{};
    transcribe_run_params_init(&run);
    transcribe_stream_params stream{};
    transcribe_stream_params_init(&stream);
    run.language = "en-US";
    const transcribe_status withLanguage = transcribe_stream_begin(session, &run, &stream);
    expect(withLanguage == (acceptsEnglish ? TRANSCRIBE_STATUS_OK : TRANSCRIBE_STATUS_LANGUAGE_UNSUPPORTED),
           "en-US was accepted or refused against the model's codes");
    run.language = nullptr;
    // Must work straight after the first begin, whether that was accepted or refused. The samples
    // below go to this stream.
    expect(transcribe_stream_begin(session, &run, &stream) == TRANSCRIBE_STATUS_OK,
           "a stream without a language cannot begin");

    // The expected text depends only on how many samples were fed, so silence will do.
    const std::vector<float> silence(kSamplesPerFeed, 0.0f);
    uint64_t fed = 0;
    // Runs kFeeds + 1 times: three feeds, then a last pass that finalizes and adds no samples. The
    // text is checked after each pass.
    for (int feed = 0; feed <= kFeeds; ++feed) {
        if (feed < kFeeds) {
            expect(transcribe_stream_feed(session, silence.data(), kSamplesPerFeed, nullptr) == TRANSCRIBE_STATUS_OK,
                   "feeding samples failed");
            fed += kSamplesPerFeed;
        } else {
            expect(transcribe_stream_finalize(session, nullptr) == TRANSCRIBE_STATUS_OK, "finalizing failed");
        }
        transcribe_stream_text text{};
        transcribe_stream_text_init(&text);
        expect(transcribe_stream_get_text(session, &text) == TRANSCRIBE_STATUS_OK, "the stream text cannot be read");
        const std::string committed = streamText(text.committed, text.committed_len);
        const std::string tentative = streamText(text.tentative, text.tentative_len);
        expect(text.n_samples == fed, "the stream counts other samples than were fed");
        std::string wantCommitted;
        std::string wantTentative;
        expectedText(kept, fed, wantCommitted, wantTentative);
        // Finalizing moves the tentative text to the end of the committed one: "a" and "b" become
        // "ab" and an empty text.
        if (feed == kFeeds) {
            wantCommitted += wantTentative;
            wantTentative.clear();
        }
        expect(committed == wantCommitted && tentative == wantTentative, "the stream's text is not the script's");
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    g_modelFd = memfd_create("fuzz-model.gguf", MFD_CLOEXEC);
    if (g_modelFd < 0) {
        std::perror("memfd_create");
        std::abort();
    }
    g_modelPath = "/proc/self/fd/" + std::to_string(g_modelFd);
    if (transcribe_init_backends_default() != TRANSCRIBE_STATUS_OK)
        std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    {
        KeptValues every;
        const transcribe_status status = readMetadata(data, size, size, keepEveryKey, every);
        expect(status == TRANSCRIBE_STATUS_OK || status == TRANSCRIBE_STATUS_INVALID_MODEL,
               "reading the metadata failed otherwise than by refusing the file");
        if (status == TRANSCRIBE_STATUS_OK)
            checkKept(every, size);
    }
    {
        // A file that was cut short after its size was taken: the reader must stop at the end
        // of what is there.
        KeptValues shrunk;
        // OK is a valid answer too, since the metadata may end before the cut. The stream still
        // ends at size, 4096 bytes short of what is declared.
        const transcribe_status status = readMetadata(data, size, static_cast<uint64_t>(size) + 4096, keepEveryKey, shrunk);
        expect(status == TRANSCRIBE_STATUS_OK || status == TRANSCRIBE_STATUS_INVALID_MODEL,
               "reading a shrunk file failed otherwise than by refusing it");
    }

    // The model's own keys, read as the library reads them: what the opened model must show.
    KeptValues kept;
    // Kept outside a block of its own because runModel later compares the opened model with these
    // values.
    const transcribe_status read = readMetadata(data, size, size, keepModelKeys, kept);
    expect(read == TRANSCRIBE_STATUS_OK || read == TRANSCRIBE_STATUS_INVALID_MODEL,
           "reading the model's keys failed otherwise than by refusing the file");
    if (read == TRANSCRIBE_STATUS_OK)
        checkKept(kept, size);

    // Without this, a 100-byte input after one of 300 bytes would leave 200 old bytes at the end.
    // pwrite then writes at offset 0 whatever the descriptor's position.
    expect(ftruncate(g_modelFd, 0) == 0, "the model file cannot be emptied");
    expect(size == 0 || pwrite(g_modelFd, data, size, 0) == static_cast<ssize_t>(size), "the model file cannot be written");

    transcribe_model_load_params load{};
    transcribe_model_load_params_init(&load);
    transcribe_session_params params{};
    transcribe_session_params_init(&params);
    transcribe_session* session = nullptr;
    const transcribe_status open = transcribe_open(g_modelPath.c_str(), &load, &params, &session);
    expect(open == TRANSCRIBE_STATUS_OK || open == TRANSCRIBE_STATUS_INVALID_MODEL
               || open == TRANSCRIBE_STATUS_UNSUPPORTED_ARCHITECTURE,
           "opening the model failed otherwise than by refusing the file");
    expect((open == TRANSCRIBE_STATUS_OK) == (session != nullptr), "a session was handed out on failure, or none on success");

    // The agreement is asked in one direction only: metadata that reads well may still describe a
    // model the library refuses.
    if (read != TRANSCRIBE_STATUS_OK)
        expect(open == TRANSCRIBE_STATUS_INVALID_MODEL, "the library opened a file whose metadata cannot be read");
    if (read == TRANSCRIBE_STATUS_OK) {
        const gguf_value* arch = kept.find("general.architecture");
        // A missing name, or one that is not a string, makes the file invalid; a readable name
        // other than kArchitecture makes it unsupported. With the right name nothing is demanded
        // here, as the rest of the model may still be refused.
        if (!arch || arch->type != GGUF_TYPE_STRING)
            expect(open == TRANSCRIBE_STATUS_INVALID_MODEL, "a file without an architecture name was not refused");
        else if (textOf(arch->string) != kArchitecture)
            expect(open == TRANSCRIBE_STATUS_UNSUPPORTED_ARCHITECTURE, "a foreign architecture was not refused as such");
    }

    if (session) {
        runModel(session, kept);
        transcribe_session_free(session);
    }
    return 0;
}
