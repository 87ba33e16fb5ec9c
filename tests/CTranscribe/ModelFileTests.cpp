// Opening model files: what is read of them, what is refused and with which status.

#include "LibraryFixture.h"

#include <QDir>
#include <QFile>

#include <cstring>
#include <vector>

namespace zelk::test {
namespace {

using W = GgufWriter;

// The table passes raw numbers as well as named values. 0x80000000 and 0xffffffff have the top bit
// set, so a range check done on a signed type would see them as negative and could index before
// the start of a table of texts.
TEST(TranscribeStatusText, NamesEveryValueAndNeverGivesNull)
{
    struct Case {
        transcribe_status status;
        const char* text;
    };
    const Case cases[] = {
        {TRANSCRIBE_STATUS_OK, "success"},
        {TRANSCRIBE_STATUS_UNSUPPORTED_ARCHITECTURE, "this build cannot run the model's architecture"},
        {TRANSCRIBE_STATUS_LANGUAGE_UNSUPPORTED, "the model does not support the requested language"},
        {11, "unknown status"},
        {0x7fffffffu, "unknown status"},
        {0x80000000u, "unknown status"},
        {0xffffffffu, "unknown status"},
    };
    for (const auto& c : cases) {
        const char* text = transcribe_status_string(c.status);
        ASSERT_NE(text, nullptr) << c.status;
        EXPECT_STREQ(text, c.text) << c.status;
    }
    // Every defined failure has a text of its own, distinct from the others.
    std::vector<std::string> seen;
    // Relies on the statuses being consecutive from 0 with LANGUAGE_UNSUPPORTED as the last. A
    // status added after it is not covered until this bound moves, and the 11 in the table above
    // has to stay an undefined value.
    for (transcribe_status s = 0; s <= TRANSCRIBE_STATUS_LANGUAGE_UNSUPPORTED; ++s) {
        const std::string text = transcribe_status_string(s);
        EXPECT_NE(text, "unknown status") << s;
        // Each text is compared with all earlier ones, so every pair is checked once; success, at
        // 0, is part of the comparison.
        for (const auto& other : seen)
            EXPECT_NE(text, other) << s;
        seen.push_back(text);
    }
}

// Adds nothing to the fixture; it gives these tests a suite name of their own.
class ModelFile : public LibraryTest {};

TEST_F(ModelFile, OpensAScriptedModelAndDescribesIt)
{
    ScriptedModel model;
    // The empty code in the middle shows that entries keep their positions: the count stays 3 and
    // "de" stays at index 2, so code that walks the array has to expect a null entry before the
    // end.
    model.languages = std::vector<std::string>{"en", "", "de"};
    model.backend = "cpu";
    auto session = openOrFail(write(model));
    ASSERT_TRUE(session);

    // The model is reached through the session and is not freed separately; only the SessionPtr is
    // released, so `m` must not be used after it.
    transcribe_model* m = transcribe_get_model(session.get());
    ASSERT_NE(m, nullptr);
    EXPECT_STREQ(transcribe_model_arch_string(m), "zelk-script");
    EXPECT_STREQ(transcribe_model_backend(m), "cpu");

    transcribe_capabilities caps{};
    transcribe_capabilities_init(&caps);
    ASSERT_EQ(transcribe_model_get_capabilities(m, &caps), TRANSCRIBE_STATUS_OK);
    ASSERT_EQ(caps.n_languages, 3);
    ASSERT_NE(caps.languages, nullptr);
    EXPECT_STREQ(caps.languages[0], "en");
    EXPECT_EQ(caps.languages[1], nullptr); // an empty code stands for no entry
    EXPECT_STREQ(caps.languages[2], "de");
}

TEST_F(ModelFile, AModelWithoutLanguagesOrBackendReportsNone)
{
    ScriptedModel model;
    // Resetting is different from listing an empty code: here the count is 0 and the array pointer
    // itself is null, whereas an empty code still takes up a slot.
    model.languages.reset();
    model.backend.reset();
    auto session = openOrFail(write(model));
    ASSERT_TRUE(session);
    transcribe_model* m = transcribe_get_model(session.get());
    EXPECT_EQ(transcribe_model_backend(m), nullptr);
    transcribe_capabilities caps{};
    transcribe_capabilities_init(&caps);
    ASSERT_EQ(transcribe_model_get_capabilities(m, &caps), TRANSCRIBE_STATUS_OK);
    EXPECT_EQ(caps.n_languages, 0);
    EXPECT_EQ(caps.languages, nullptr);
    // With no language listed, none is accepted; a stream without one still begins.
    EXPECT_EQ(begin(session.get(), "en"), TRANSCRIBE_STATUS_LANGUAGE_UNSUPPORTED);
    // Uses the same session as the refused begin above, so it also shows that a refusal does not
    // leave the session stuck in a started stream.
    EXPECT_EQ(begin(session.get(), nullptr), TRANSCRIBE_STATUS_OK);
}

// A valid scripted model's metadata, for files that spoil one part of it.
W validWriter()
{
    ScriptedModel model;
    // Each step is a sample count, the committed text and the tentative text. The counts must not
    // fall from one step to the next: 0 then 10 is valid, while the 5 then 4 used below is
    // refused.
    model.steps = {{0, "", "a"}, {10, "ab", ""}};
    return model.writer();
}

// Each row writes one file and expects one status. INVALID_MODEL is for files whose structure or
// value types are wrong, UNSUPPORTED_ARCHITECTURE for well-formed files that name another
// architecture. The rows expecting OK mark the border, so that a stricter parser does not pass by
// refusing everything.
TEST_F(ModelFile, RefusesWhatItCannotRunWithItsOwnStatus)
{
    struct Case {
        const char* name;
        std::string bytes;
        transcribe_status status;
    };
    const std::string valid = validWriter().bytes();
    // Only the first byte changes, turning "GGUF" into "XGUF"; the rest stays a valid file.
    std::string badMagic = valid;
    badMagic[0] = 'X';
    // Starts a file holding nothing but the architecture. The nested-array row opens with just
    // that and one skipped key, so languages, backend and steps are all optional. The lambda
    // returns by value, so the result does not refer to the temporary writer.
    const auto arch = [](const char* name) { return W().addString("general.architecture", name); };
    // Skipped values must still be measured exactly. The oversized array claims 2^62 - 1 elements
    // of 8 bytes: in 64 bits that product wraps to 2^64 - 8, and adding it to a file position
    // lands 8 bytes before where it started, so a plain "position + size" check would let it
    // through. The nested row holds two inner arrays of different element types, one byte "a" and
    // one string "b", so each inner header has to be read in turn. "zelk-script2" guards against
    // comparing only a prefix of the name.
    const std::vector<Case> cases = {
        {"empty file", "", TRANSCRIBE_STATUS_INVALID_MODEL},
        {"bad magic", badMagic, TRANSCRIBE_STATUS_INVALID_MODEL},
        {"version 1", W(validWriter()).setVersion(1).bytes(), TRANSCRIBE_STATUS_INVALID_MODEL},
        {"version 4", W(validWriter()).setVersion(4).bytes(), TRANSCRIBE_STATUS_INVALID_MODEL},
        {"version 2", W(validWriter()).setVersion(2).bytes(), TRANSCRIBE_STATUS_OK},
        {"more entries declared than present", W(validWriter()).setDeclaredEntryCount(40).bytes(),
         TRANSCRIBE_STATUS_INVALID_MODEL},
        {"absurd entry count", W(validWriter()).setDeclaredEntryCount(~0ull).bytes(), TRANSCRIBE_STATUS_INVALID_MODEL},
        {"no architecture", W().addString("general.name", "x").bytes(), TRANSCRIBE_STATUS_INVALID_MODEL},
        {"architecture not a string", W().addUInt32("general.architecture", 7).bytes(), TRANSCRIBE_STATUS_INVALID_MODEL},
        {"another architecture", arch("llama").bytes(), TRANSCRIBE_STATUS_UNSUPPORTED_ARCHITECTURE},
        {"architecture with a longer name", arch("zelk-script2").bytes(), TRANSCRIBE_STATUS_UNSUPPORTED_ARCHITECTURE},
        {"another architecture with large skipped metadata",
         arch("llama").addStringArray("tokenizer.ggml.tokens", std::vector<std::string>(5000, "tok")).bytes(),
         TRANSCRIBE_STATUS_UNSUPPORTED_ARCHITECTURE},
        {"the same key twice", arch("zelk-script").addString("general.architecture", "zelk-script").bytes(),
         TRANSCRIBE_STATUS_INVALID_MODEL},
        {"unknown value type", arch("zelk-script").addRaw("x", 13, W::u32(0)).bytes(), TRANSCRIBE_STATUS_INVALID_MODEL},
        {"skipped string longer than the file", arch("zelk-script").addRaw("x", W::String, W::u64(1u << 30)).bytes(),
         TRANSCRIBE_STATUS_INVALID_MODEL},
        {"skipped array longer than the file",
         arch("zelk-script").addRaw("x", W::Array, W::u32(W::UInt64) + W::u64(~0ull / 4)).bytes(),
         TRANSCRIBE_STATUS_INVALID_MODEL},
        {"nested arrays are skipped",
         arch("zelk-script")
             .addRaw("x", W::Array, W::u32(W::Array) + W::u64(2) + W::u32(W::UInt8) + W::u64(1) + "a" + W::u32(W::String)
                                        + W::u64(1) + W::str("b"))
             .bytes(),
         TRANSCRIBE_STATUS_OK},
        {"key length beyond the limit", std::string("GGUF") + W::u32(3) + W::u64(0) + W::u64(1) + W::u64(70000)
                                            + std::string(70000, 'k') + W::u32(W::UInt8) + "x",
         TRANSCRIBE_STATUS_INVALID_MODEL},
        {"languages not strings", arch("zelk-script").addUInt32Array("zelk-script.languages", {1}).bytes(),
         TRANSCRIBE_STATUS_INVALID_MODEL},
        {"backend not a string", arch("zelk-script").addUInt32("zelk-script.backend", 1).bytes(),
         TRANSCRIBE_STATUS_INVALID_MODEL},
        {"steps of different lengths",
         arch("zelk-script")
             .addUInt32Array("zelk-script.steps.samples", {1, 2})
             .addStringArray("zelk-script.steps.committed", {"a", "b"})
             .addStringArray("zelk-script.steps.tentative", {"a"})
             .bytes(),
         TRANSCRIBE_STATUS_INVALID_MODEL},
        {"steps with signed counts",
         arch("zelk-script")
             .addInt32Array("zelk-script.steps.samples", {1})
             .addStringArray("zelk-script.steps.committed", {"a"})
             .addStringArray("zelk-script.steps.tentative", {"a"})
             .bytes(),
         TRANSCRIBE_STATUS_INVALID_MODEL},
        {"steps out of order",
         arch("zelk-script")
             .addUInt32Array("zelk-script.steps.samples", {5, 4})
             .addStringArray("zelk-script.steps.committed", {"a", "b"})
             .addStringArray("zelk-script.steps.tentative", {"", ""})
             .bytes(),
         TRANSCRIBE_STATUS_INVALID_MODEL},
        {"only some step keys", arch("zelk-script").addUInt32Array("zelk-script.steps.samples", {1}).bytes(),
         TRANSCRIBE_STATUS_INVALID_MODEL},
    };
    for (const auto& c : cases) {
        // All rows share one file name; Truncate keeps a short case from being followed by the
        // tail of a longer one before it.
        const std::string file = path("case.gguf");
        QFile out(QString::fromStdString(file));
        ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(c.bytes.data(), qint64(c.bytes.size()));
        // Closing flushes QFile's buffer; the library opens the file by path and would otherwise
        // see it incomplete.
        out.close();
        SessionPtr session;
        EXPECT_EQ(open(file, session), c.status) << c.name;
        // Checks both directions: a refusal must not hand out a session, and a success must.
        EXPECT_EQ(session != nullptr, c.status == TRANSCRIBE_STATUS_OK) << c.name;
    }
}

// Cuts the file at each length from 0 to one byte short of whole. A cut at 24 keeps the complete
// fixed header (4 bytes of magic, 4 of version, two 8-byte counts) but none of the entries it
// declares. The test needs the valid file to end with its last entry: if the writer added padding,
// the longest cuts would still be complete and would open.
TEST_F(ModelFile, EveryTruncationOfAValidFileIsRefused)
{
    const std::string valid = validWriter().bytes();
    const std::string file = path("cut.gguf");
    for (std::size_t length = 0; length < valid.size(); ++length) {
        QFile out(QString::fromStdString(file));
        ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(valid.data(), qint64(length));
        out.close();
        SessionPtr session;
        // ASSERT stops at the first bad length, since one parser error could otherwise fail at
        // hundreds of them.
        ASSERT_EQ(open(file, session), TRANSCRIBE_STATUS_INVALID_MODEL) << "cut at " << length;
        ASSERT_EQ(session, nullptr);
    }
}

// The folder matters because on Linux a directory can be opened for reading and only the read
// itself fails. Checking the open alone would report it as an invalid model instead of an
// unreadable file. "missing.gguf" is never created, as path() only builds a name.
TEST_F(ModelFile, PathsThatAreNoReadableFileAreRefused)
{
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(path("folder.gguf"))));
    const char* cases[] = {"missing.gguf", "folder.gguf"};
    for (const char* name : cases) {
        SessionPtr session;
        EXPECT_EQ(open(path(name), session), TRANSCRIBE_STATUS_FILE_UNREADABLE) << name;
        EXPECT_EQ(session, nullptr);
    }
}

TEST_F(ModelFile, AHugeSparseFileOpensFromItsMetadataAlone)
{
    // A terabyte of holes after the metadata: reading the whole file would not end within
    // the test's time, nor fit in memory.
    ScriptedModel model;
    model.steps = {{0, "big", ""}};
    const std::string file = write(model);
    QFile f(QString::fromStdString(file));
    // The cast comes before the shift because 1 << 40 does not fit an int. The file grows to
    // 1,099,511,627,776 bytes without data being written, which needs a file system that supports
    // sparse files. It also shows that bytes after the metadata are no reason to refuse a file.
    ASSERT_TRUE(f.resize(qint64(1) << 40));
    auto session = openOrFail(file);
    ASSERT_TRUE(session);
    ASSERT_EQ(begin(session.get(), nullptr), TRANSCRIBE_STATUS_OK);
    // The only step is at sample 0, so its text is already there right after begin, before any
    // audio is given.
    EXPECT_EQ(text(session.get()).committed, "big");
}

// Calls transcribe_open directly, because the fixture's open() always passes initialised records
// and a null session pointer. The file itself is valid, so each refusal comes from the argument
// named in the row.
TEST_F(ModelFile, OpenChecksItsArgumentsAndRecords)
{
    const std::string file = write(ScriptedModel{});
    transcribe_model_load_params load{};
    transcribe_model_load_params_init(&load);
    transcribe_session_params params{};
    transcribe_session_params_init(&params);
    // These two are zero-filled but never passed to their init functions; the library has to tell
    // them from initialised records rather than read the zeros as defaults.
    transcribe_model_load_params zeroLoad{};
    transcribe_session_params zeroParams{};
    // Only a non-null value, pointing at an unrelated record. It must never be dereferenced or
    // freed, which is why the loop below keeps it in a raw pointer and not in a SessionPtr.
    transcribe_session* existing = reinterpret_cast<transcribe_session*>(&load);

    struct Case {
        const char* name;
        const char* path;
        const transcribe_model_load_params* load;
        const transcribe_session_params* params;
        transcribe_session* initial;
        transcribe_status status;
    };
    const Case cases[] = {
        {"no path", nullptr, &load, &params, nullptr, TRANSCRIBE_STATUS_INVALID_ARGUMENT},
        {"load record not initialised", file.c_str(), &zeroLoad, &params, nullptr, TRANSCRIBE_STATUS_INVALID_ARGUMENT},
        {"session record not initialised", file.c_str(), &load, &zeroParams, nullptr, TRANSCRIBE_STATUS_INVALID_ARGUMENT},
        {"no load record", file.c_str(), nullptr, &params, nullptr, TRANSCRIBE_STATUS_INVALID_ARGUMENT},
        {"session pointer already set", file.c_str(), &load, &params, existing, TRANSCRIBE_STATUS_INVALID_ARGUMENT},
    };
    for (const auto& c : cases) {
        transcribe_session* session = c.initial;
        EXPECT_EQ(transcribe_open(c.path, c.load, c.params, &session), c.status) << c.name;
        // A refused call leaves the caller's pointer exactly as it was: null stays null, and
        // `existing` is neither cleared nor replaced.
        EXPECT_EQ(session, c.initial) << c.name;
    }
    EXPECT_EQ(transcribe_open(file.c_str(), &load, &params, nullptr), TRANSCRIBE_STATUS_INVALID_ARGUMENT);
}

// Separates a backend the interface defines but cannot provide here (METAL, unavailable) from a
// number that is no backend request at all (3, invalid argument). AUTO and CPU both have to open.
TEST_F(ModelFile, BackendRequests)
{
    const std::string file = write(ScriptedModel{});
    struct Case {
        transcribe_backend_request request;
        transcribe_status status;
    };
    const Case cases[] = {
        {TRANSCRIBE_BACKEND_AUTO, TRANSCRIBE_STATUS_OK},
        {TRANSCRIBE_BACKEND_CPU, TRANSCRIBE_STATUS_OK},
        {TRANSCRIBE_BACKEND_METAL, TRANSCRIBE_STATUS_BACKEND_UNAVAILABLE},
        {3, TRANSCRIBE_STATUS_INVALID_ARGUMENT},
    };
    for (const auto& c : cases) {
        SessionPtr session;
        EXPECT_EQ(open(file, session, c.request), c.status) << c.request;
        EXPECT_EQ(session != nullptr, c.status == TRANSCRIBE_STATUS_OK) << c.request;
    }
}

TEST_F(ModelFile, OpeningNeedsInitialisedBackends)
{
    const std::string file = write(ScriptedModel{});
    // Undoes the initialisation done by SetUp. The same file opens once the backends are
    // initialised again, so the refusal in between is due to them and not to the model.
    transcribe_test_reset();
    SessionPtr session;
    EXPECT_EQ(open(file, session), TRANSCRIBE_STATUS_NOT_INITIALIZED);
    EXPECT_EQ(session, nullptr);
    ASSERT_EQ(transcribe_init_backends_default(), TRANSCRIBE_STATUS_OK);
    EXPECT_EQ(open(file, session), TRANSCRIBE_STATUS_OK);
}

// The getters that return pointers answer null with null, while the capabilities call reports a
// status. The final free has no expectation of its own; it passes by returning without a crash.
TEST_F(ModelFile, NullModelsAndSessionsGiveNull)
{
    EXPECT_EQ(transcribe_get_model(nullptr), nullptr);
    EXPECT_EQ(transcribe_model_backend(nullptr), nullptr);
    EXPECT_EQ(transcribe_model_arch_string(nullptr), nullptr);
    transcribe_capabilities caps{};
    transcribe_capabilities_init(&caps);
    EXPECT_EQ(transcribe_model_get_capabilities(nullptr, &caps), TRANSCRIBE_STATUS_INVALID_ARGUMENT);
    transcribe_session_free(nullptr);
}

} // namespace
} // namespace zelk::test
