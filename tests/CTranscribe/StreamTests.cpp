// Streams on an opened scripted model: languages, texts after given numbers of samples,
// finalizing, resetting, argument checks and the test switches the wrapper's tests rely on.

#include "LibraryFixture.h"

#include <cmath>
#include <limits>
#include <vector>

namespace zelk::test {
namespace {

// Runs a small scripted model through the C streaming calls and compares the status codes and
// texts that come back. SetUp writes the model and opens one session, which the tests share with
// their helper feed; a test begins a stream on it, feeds samples and reads the text. The script
// goes by the total of samples fed since begin, so the tests depend on exact counts. Feeding needs
// a begun stream that is not yet finalized, and a new begin starts again from zero.
class Stream : public LibraryTest {
protected:
    void SetUp() override
    {
        LibraryTest::SetUp();
        ScriptedModel model;
        // The mixed case and the region matter to the language test: "de-AT" has to match "DE"
        // whatever the case, and "pt-BR" can be met only in full.
        model.languages = std::vector<std::string>{"en", "DE", "pt-BR"};
        // A step holds the total of samples from which it applies, its committed text and its
        // tentative text. Two steps share 960 so that a single feed reaches both, and the last one
        // is not valid UTF-8, so a conversion on the way would show.
        model.steps = {
            {0, "", "he"},
            {320, "Hello", " wor"},
            {960, "Hello world", ""},
            {960, "Hello world.", " And"},
            {2000, "\xff\xfe", "\xc3"},
        };
        session = openOrFail(write(model));
        // A fatal failure in SetUp keeps GoogleTest from running the test body, so the tests use
        // the session without checking it again.
        ASSERT_TRUE(session);
    }

    // Feeds count equal samples and adds them to the stream's total. The buffer is gone when the
    // call returns, and count must fit in 32 signed bits.
    transcribe_status feed(std::size_t count, float value = 0.25f)
    {
        const std::vector<float> samples(count, value);
        return transcribe_stream_feed(session.get(), samples.data(), std::int32_t(count), nullptr);
    }

    SessionPtr session;
};

TEST_F(Stream, AcceptsTheModelsLanguagesByCodeOrPrimarySubtag)
{
    struct Case {
        const char* language;
        transcribe_status status;
    };
    // A tag matches as a whole or by the part before its first "-" or "_", ignoring case: "en_GB"
    // gives "en". For "pt-PT" neither "pt-PT" nor "pt" equals "pt-BR", so it is refused. "e" and
    // "english" would pass if mere prefixes were compared.
    const Case cases[] = {
        {nullptr, TRANSCRIBE_STATUS_OK},
        {"en", TRANSCRIBE_STATUS_OK},
        {"EN", TRANSCRIBE_STATUS_OK},
        {"en-US", TRANSCRIBE_STATUS_OK},
        {"en_GB", TRANSCRIBE_STATUS_OK},
        {"de-AT", TRANSCRIBE_STATUS_OK},
        {"pt-BR", TRANSCRIBE_STATUS_OK},
        {"pt", TRANSCRIBE_STATUS_LANGUAGE_UNSUPPORTED},
        {"pt-PT", TRANSCRIBE_STATUS_LANGUAGE_UNSUPPORTED},
        {"fr-FR", TRANSCRIBE_STATUS_LANGUAGE_UNSUPPORTED},
        {"e", TRANSCRIBE_STATUS_LANGUAGE_UNSUPPORTED},
        {"english", TRANSCRIBE_STATUS_LANGUAGE_UNSUPPORTED},
        {"", TRANSCRIBE_STATUS_LANGUAGE_UNSUPPORTED},
    };
    for (const auto& c : cases) {
        // Starts a good stream first; without it, a refused begin followed by no stream would not
        // show that the earlier one was ended.
        ASSERT_EQ(begin(session.get(), nullptr), TRANSCRIBE_STATUS_OK);
        EXPECT_EQ(begin(session.get(), c.language), c.status) << (c.language ? c.language : "(none)");
        // A refused language leaves no stream behind, not even the earlier one.
        EXPECT_EQ(feed(1), c.status == TRANSCRIBE_STATUS_OK ? TRANSCRIBE_STATUS_OK : TRANSCRIBE_STATUS_NO_STREAM)
            << (c.language ? c.language : "(none)");
    }
}

TEST_F(Stream, ReportsTheTextOfTheLastStepReached)
{
    ASSERT_EQ(begin(session.get(), "en"), TRANSCRIBE_STATUS_OK);
    // The step at 0 applies before anything is fed.
    EXPECT_EQ(text(session.get()), (Text{"", "he", 0, false}));
    struct Case {
        std::size_t feed;
        Text expected;
    };
    // The cases continue one stream, so their order matters: the feeds add up to 0, 319, 320, 959,
    // 960 and 2000, which is one sample short of a step and then exactly on it.
    const Case cases[] = {
        {0, {"", "he", 0, false}},
        {319, {"", "he", 319, false}},
        {1, {"Hello", " wor", 320, false}},
        {639, {"Hello", " wor", 959, false}},
        {1, {"Hello world.", " And", 960, false}}, // two steps at once: the last one counts
        {1040, {"\xff\xfe", "\xc3", 2000, false}}, // bytes pass as they are
    };
    for (const auto& c : cases) {
        ASSERT_EQ(feed(c.feed), TRANSCRIBE_STATUS_OK);
        EXPECT_EQ(text(session.get()), c.expected) << "after " << c.expected.samples;
    }
}

TEST_F(Stream, TextsAreReadByLengthNotByTerminator)
{
    ASSERT_EQ(begin(session.get(), nullptr), TRANSCRIBE_STATUS_OK);
    ASSERT_EQ(feed(320), TRANSCRIBE_STATUS_OK);
    transcribe_stream_text t{};
    // The record has to be initialised before it is read into; a merely zeroed one is refused as
    // an invalid argument.
    transcribe_stream_text_init(&t);
    ASSERT_EQ(transcribe_stream_get_text(session.get(), &t), TRANSCRIBE_STATUS_OK);
    // The committed text runs straight into the tentative one.
    ASSERT_EQ(t.committed_len, 5u);
    // Nine bytes are the 5 of "Hello" and the 4 of " wor", so this reads past committed_len but
    // not past the tentative text.
    EXPECT_EQ(std::string(t.committed, 9), "Hello wor");
    // An empty committed text still has a pointer, at the tentative text.
    ASSERT_EQ(begin(session.get(), nullptr), TRANSCRIBE_STATUS_OK);
    transcribe_stream_text_init(&t);
    ASSERT_EQ(transcribe_stream_get_text(session.get(), &t), TRANSCRIBE_STATUS_OK);
    // A pointer that is not null tells a stream with nothing committed yet from no stream at all,
    // for which both pointers are null.
    EXPECT_NE(t.committed, nullptr);
    EXPECT_EQ(t.committed_len, 0u);
    EXPECT_EQ(std::string(t.tentative, t.tentative_len), "he");
}

TEST_F(Stream, FinalizingCommitsTheTentativeTextAndEndsTheStream)
{
    ASSERT_EQ(begin(session.get(), nullptr), TRANSCRIBE_STATUS_OK);
    // 400 lies between the steps at 320 and 960, so finalizing joins "Hello" and " wor" and leaves
    // the total at 400.
    ASSERT_EQ(feed(400), TRANSCRIBE_STATUS_OK);
    ASSERT_EQ(transcribe_stream_finalize(session.get(), nullptr), TRANSCRIBE_STATUS_OK);
    EXPECT_EQ(text(session.get()), (Text{"Hello wor", "", 400, true}));
    EXPECT_EQ(feed(1), TRANSCRIBE_STATUS_STREAM_FINALIZED);
    EXPECT_EQ(transcribe_stream_finalize(session.get(), nullptr), TRANSCRIBE_STATUS_STREAM_FINALIZED);
    // The final text stays readable after the refused feed and the refused second finalize, and
    // neither changed it.
    EXPECT_EQ(text(session.get()), (Text{"Hello wor", "", 400, true}));
    // The session serves the next stream from the start.
    ASSERT_EQ(begin(session.get(), nullptr), TRANSCRIBE_STATUS_OK);
    EXPECT_EQ(text(session.get()), (Text{"", "he", 0, false}));
}

TEST_F(Stream, ResetLeavesNoStream)
{
    ASSERT_EQ(begin(session.get(), nullptr), TRANSCRIBE_STATUS_OK);
    ASSERT_EQ(feed(400), TRANSCRIBE_STATUS_OK);
    ASSERT_EQ(transcribe_stream_reset(session.get()), TRANSCRIBE_STATUS_OK);
    transcribe_stream_text t{};
    transcribe_stream_text_init(&t);
    // Reading the text without a stream succeeds with null pointers, whereas feeding and
    // finalizing report the missing stream. The record is read directly because the pointers
    // themselves are checked.
    ASSERT_EQ(transcribe_stream_get_text(session.get(), &t), TRANSCRIBE_STATUS_OK);
    EXPECT_EQ(t.committed, nullptr);
    EXPECT_EQ(t.tentative, nullptr);
    EXPECT_EQ(t.committed_len + t.tentative_len, 0u);
    EXPECT_EQ(feed(1), TRANSCRIBE_STATUS_NO_STREAM);
    EXPECT_EQ(transcribe_stream_finalize(session.get(), nullptr), TRANSCRIBE_STATUS_NO_STREAM);
}

TEST_F(Stream, RefusesBadArguments)
{
    // With a stream running, a refusal can come only from the arguments and not from a missing
    // stream.
    ASSERT_EQ(begin(session.get(), nullptr), TRANSCRIBE_STATUS_OK);
    const float samples[2] = {0.0f, 0.5f};
    // The bad value comes second, so a check of the first sample alone would miss it, and a feed
    // that took samples up to it would show in the total at the end.
    const float notFinite[2] = {0.0f, std::numeric_limits<float>::quiet_NaN()};
    int reserved = 0;
    transcribe_stream_text zeroText{};
    transcribe_run_params zeroRun{};
    // Properly initialised, so that the zeroed run record is the one bad argument when begin is
    // called with a session.
    transcribe_stream_params stream{};
    transcribe_stream_params_init(&stream);
    transcribe_session* s = session.get();
    struct Case {
        const char* name;
        transcribe_status status;
    };
    // The calls are made here, in the order written, while the array is filled; the loop below
    // only compares their results.
    const Case cases[] = {
        {"feed without session", transcribe_stream_feed(nullptr, samples, 2, nullptr)},
        {"feed with negative count", transcribe_stream_feed(s, samples, -1, nullptr)},
        {"feed without samples", transcribe_stream_feed(s, nullptr, 2, nullptr)},
        {"feed with reserved argument", transcribe_stream_feed(s, samples, 2, &reserved)},
        {"feed of a non-finite sample", transcribe_stream_feed(s, notFinite, 2, nullptr)},
        {"finalize without session", transcribe_stream_finalize(nullptr, nullptr)},
        {"finalize with reserved argument", transcribe_stream_finalize(s, &reserved)},
        {"text without session", transcribe_stream_get_text(nullptr, &zeroText)},
        {"text into a record not initialised", transcribe_stream_get_text(s, &zeroText)},
        {"begin without session", transcribe_stream_begin(nullptr, &zeroRun, &stream)},
        {"begin with a record not initialised", transcribe_stream_begin(s, &zeroRun, &stream)},
        {"reset without session", transcribe_stream_reset(nullptr)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.status, TRANSCRIBE_STATUS_INVALID_ARGUMENT) << c.name;
    // None of the refused calls touched the stream.
    EXPECT_EQ(transcribe_stream_feed(s, nullptr, 0, nullptr), TRANSCRIBE_STATUS_OK);
    EXPECT_EQ(text(s), (Text{"", "he", 0, false}));
}

TEST_F(Stream, FreeingIsSafeInEveryStreamState)
{
    const std::string file = path("model.gguf");
    auto fresh = openOrFail(file);
    auto midStream = openOrFail(file);
    ASSERT_EQ(begin(midStream.get(), nullptr), TRANSCRIBE_STATUS_OK);
    std::vector<float> samples(500, 0.1f);
    ASSERT_EQ(transcribe_stream_feed(midStream.get(), samples.data(), 500, nullptr), TRANSCRIBE_STATUS_OK);
    auto finalized = openOrFail(file);
    ASSERT_EQ(begin(finalized.get(), nullptr), TRANSCRIBE_STATUS_OK);
    ASSERT_EQ(transcribe_stream_finalize(finalized.get(), nullptr), TRANSCRIBE_STATUS_OK);
    // Counted as a difference, so frees before this point do not matter. The fixture's own session
    // stays open meanwhile, which leaves exactly the three below.
    const auto before = transcribe_test_calls(TRANSCRIBE_TEST_SESSION_FREE);
    fresh.reset();
    midStream.reset();
    finalized.reset();
    EXPECT_EQ(transcribe_test_calls(TRANSCRIBE_TEST_SESSION_FREE), before + 3);
}

TEST_F(Stream, TestSwitchesForceStatusesNullsAndMissingSessions)
{
    ASSERT_EQ(begin(session.get(), nullptr), TRANSCRIBE_STATUS_OK);
    // The last argument is how many calls are forced: two feeds return 77 and the third runs
    // normally.
    transcribe_test_fail(TRANSCRIBE_TEST_STREAM_FEED, 77, 2);
    EXPECT_EQ(feed(320), 77u);
    EXPECT_EQ(feed(320), 77u);
    EXPECT_EQ(feed(320), TRANSCRIBE_STATUS_OK);
    EXPECT_EQ(text(session.get()).samples, 320u); // the failed calls did nothing
    // Forced calls are counted too, although they never reach the stream.
    EXPECT_EQ(transcribe_test_calls(TRANSCRIBE_TEST_STREAM_FEED), 3u);

    // A count of -1 forces the status on every call until the switch is cleared with 0 below.
    transcribe_test_fail(TRANSCRIBE_TEST_STREAM_RESET, 5, -1);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(transcribe_stream_reset(session.get()), 5u);
    transcribe_test_fail(TRANSCRIBE_TEST_STREAM_RESET, 0, 0);
    EXPECT_EQ(transcribe_stream_reset(session.get()), TRANSCRIBE_STATUS_OK);

    transcribe_test_return_null(TRANSCRIBE_TEST_MODEL_ARCH_STRING, 1);
    EXPECT_EQ(transcribe_model_arch_string(transcribe_get_model(session.get())), nullptr);
    transcribe_test_return_null(TRANSCRIBE_TEST_MODEL_ARCH_STRING, 0);
    EXPECT_STREQ(transcribe_model_arch_string(transcribe_get_model(session.get())), "zelk-script");

    transcribe_test_open_without_session(1);
    SessionPtr none;
    // Opening reports success yet hands back no session, the case in which a caller that trusts
    // the status alone would use a null pointer.
    EXPECT_EQ(open(path("model.gguf"), none), TRANSCRIBE_STATUS_OK);
    EXPECT_EQ(none, nullptr);

    std::vector<std::pair<std::string, transcribe_status>> begins;
    // The callback captures nothing, so that it converts to a plain function pointer; the vector
    // reaches it through the context argument.
    transcribe_test_observe_begin(
        [](void* context, const char* language, transcribe_status status) noexcept {
            // A null language is replaced by a marker because a std::string cannot be built from a
            // null pointer.
            static_cast<decltype(begins)*>(context)->emplace_back(language ? language : "(none)", status);
        },
        &begins);
    begin(session.get(), "fr");
    begin(session.get(), nullptr);
    // The refused begin is observed as well, with the status its caller got.
    const decltype(begins) expected = {{"fr", TRANSCRIBE_STATUS_LANGUAGE_UNSUPPORTED}, {"(none)", TRANSCRIBE_STATUS_OK}};
    EXPECT_EQ(begins, expected);
}

} // namespace
} // namespace zelk::test
