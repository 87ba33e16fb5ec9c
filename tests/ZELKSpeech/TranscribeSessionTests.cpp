// The transcription session: opening, describing the model, streams, texts and failures.

#include "RuntimeFixture.h"
#include "TranscribeFixture.h"

#include "ZELKSpeech/TranscribeSession.h"

#include <memory>
#include <optional>
#include <vector>

namespace zelk {

// GoogleTest finds this through argument-dependent lookup, so it has to stay in namespace zelk,
// where TranscribeSession lives. Inside the test namespaces below it would not be found, and
// failures would not show the two texts.
void PrintTo(const TranscribeSession::StreamText& text, std::ostream* os)
{
    *os << "{committed \"" << text.committed.toStdString() << "\", tentative \"" << text.tentative.toStdString() << "\"}";
}

namespace test {
namespace {

using StreamText = TranscribeSession::StreamText;
using Entries = std::vector<BeginLog::Entry>;

// What the scripted texts depend on is the number of samples, so a constant value will do. The
// default of 320 is exactly the first threshold in several scripts below, so one default buffer
// brings up the first text there.
std::vector<float> buffer(std::size_t samples = 320)
{
    return std::vector<float>(samples, 0.125f);
}

class TranscribeSessionTest : public RuntimeTest {
protected:
    // The model is written to the default "model.gguf" in the fixture's folder on each call, so
    // two calls within a test use the same path.
    std::unique_ptr<TranscribeSession> open(const ScriptedModel& model, std::optional<QString> language = std::nullopt,
                                            TranscribeBackend backend = TranscribeBackend::auto_)
    {
        return std::make_unique<TranscribeSession>(fixture.write(model), std::move(language), backend, executor);
    }

    // Being a member, it outlives the sessions held in a test's body: they are gone before the
    // folder is removed and the library is reset. Its constructor also zeroes the call counts that
    // the tests compare with exact numbers.
    TranscribeFixture fixture;
};

TEST(TranscribeSessionStreamText, CombinedJoinsThenTrimsOnlyTheEnds)
{
    struct Case {
        QString committed;
        QString tentative;
        QString combined;
    };
    // No space is put between the parts, so "Hello" and "world" give "Helloworld", and whitespace
    // where they meet stays, as in "a\n\tb". The last row shows that the trimmed ends include
    // Unicode spaces and separators such as U+00A0, U+3000, U+2029 and U+0085.
    const Case cases[] = {
        {QStringLiteral("Hello "), QStringLiteral("world\n"), QStringLiteral("Hello world")},
        {QStringLiteral("Hello"), QStringLiteral("world"), QStringLiteral("Helloworld")},
        {QStringLiteral("  Hello \n"), QString(), QStringLiteral("Hello")},
        {QString(), QStringLiteral(" \t\n"), QString()},
        {QStringLiteral("a\n"), QStringLiteral("\tb "), QStringLiteral("a\n\tb")},
        {QStringLiteral("\u00a0\u3000x"), QStringLiteral("y\u2029\u0085"), QStringLiteral("xy")},
    };
    for (const auto& c : cases)
        EXPECT_EQ((StreamText{c.committed, c.tentative}.combined()), c.combined) << c.committed.toStdString();
}

TEST_F(TranscribeSessionTest, DescribesTheOpenedModel)
{
    ScriptedModel model;
    // The empty name in the middle must be left out of the session's list without ending it: "de"
    // after it still has to appear.
    model.languages = std::vector<std::string>{"en", "", "de"};
    model.backend = "cpu";
    const auto session = open(model);
    EXPECT_EQ(session->backendName(), QStringLiteral("cpu"));
    EXPECT_EQ(session->architecture(), QStringLiteral("zelk-script"));
    EXPECT_EQ(session->languages(), (QStringList{QStringLiteral("en"), QStringLiteral("de")}));
    EXPECT_EQ(transcribe_test_calls(TRANSCRIBE_TEST_INIT_BACKENDS_DEFAULT), 1u);
}

TEST_F(TranscribeSessionTest, MissingDescriptionsDegradeToEmpty)
{
    // One row takes away one source of information. TRANSCRIBE_TEST_CALL_COUNT as nullCall means
    // that no call is made to return null.
    struct Case {
        const char* name;
        bool withBackend;
        bool withLanguages;
        transcribe_test_call nullCall;
        bool capabilitiesFail;
    };
    const Case cases[] = {
        {"no backend reported", false, true, TRANSCRIBE_TEST_CALL_COUNT, false},
        {"no language list", true, false, TRANSCRIBE_TEST_CALL_COUNT, false},
        {"no architecture reported", true, true, TRANSCRIBE_TEST_MODEL_ARCH_STRING, false},
        {"no backend pointer", true, true, TRANSCRIBE_TEST_MODEL_BACKEND, false},
        {"capabilities fail", true, true, TRANSCRIBE_TEST_CALL_COUNT, true},
        {"no model", true, true, TRANSCRIBE_TEST_GET_MODEL, false},
    };
    for (const auto& c : cases) {
        // Both resets are needed for each row: the first clears the faults and counts of the row
        // before, the second makes the wrapper initialise the library again instead of relying on
        // an earlier success.
        transcribe_test_reset();
        TranscribeLibraryTestAccess::reset();
        ScriptedModel model;
        if (!c.withBackend)
            model.backend.reset();
        if (!c.withLanguages)
            model.languages.reset();
        if (c.nullCall != TRANSCRIBE_TEST_CALL_COUNT)
            transcribe_test_return_null(c.nullCall, 1);
        if (c.capabilitiesFail)
            transcribe_test_fail(TRANSCRIBE_TEST_MODEL_GET_CAPABILITIES, 1, 1);

        std::unique_ptr<TranscribeSession> session;
        ASSERT_NO_THROW(session = open(model)) << c.name;
        // Backend, architecture and languages are all read through the model pointer, so a null
        // model empties all three, while the other rows empty just one.
        const bool noModel = c.nullCall == TRANSCRIBE_TEST_GET_MODEL;
        const bool noBackend = !c.withBackend || c.nullCall == TRANSCRIBE_TEST_MODEL_BACKEND || noModel;
        const bool noArch = c.nullCall == TRANSCRIBE_TEST_MODEL_ARCH_STRING || noModel;
        const bool noLanguages = !c.withLanguages || c.capabilitiesFail || noModel;
        EXPECT_EQ(session->backendName(), noBackend ? QString() : QStringLiteral("cpu")) << c.name;
        EXPECT_EQ(session->architecture(), noArch ? QString() : QStringLiteral("zelk-script")) << c.name;
        EXPECT_EQ(session->languages(), noLanguages ? QStringList() : (QStringList{QStringLiteral("en"), QStringLiteral("de")}))
            << c.name;
        // The session still streams.
        transcribe_test_return_null(c.nullCall, 0);
        EXPECT_NO_THROW(run(session->beginStream())) << c.name;
    }
}

TEST_F(TranscribeSessionTest, AFailedOpenLeavesNothingToFree)
{
    ScriptedModel foreign;
    foreign.architecture = "llama";
    const QString foreignPath = fixture.write(foreign, "foreign.gguf");
    const QString goodPath = fixture.write(ScriptedModel{});
    const QString missingPath = fixture.modelPath("missing.gguf");

    // TRANSCRIBE_TEST_CALL_COUNT as failing means that no failure is forced, and the error then
    // comes from the path, the backend or the missing session. openCalls tells how far the
    // constructor got.
    struct Case {
        const char* name;
        QString path;
        TranscribeBackend backend;
        transcribe_test_call failing;
        transcribe_status forced;
        bool withoutSession;
        std::int32_t status;
        QString context;
        std::uint64_t openCalls;
    };
    // Initialisation comes before the open, so its failure leaves openCalls at 0. The forced
    // status 0x80000001 has its top bit set and must come out as the negative number with the same
    // bits, -2147483647. A successful open that yields no session has no error status to pass on,
    // so -1 is used.
    const Case cases[] = {
        {"initialisation fails", goodPath, TranscribeBackend::auto_, TRANSCRIBE_TEST_INIT_BACKENDS_DEFAULT, 3, false, 3,
         QStringLiteral("initializing transcribe.cpp backends"), 0},
        {"file missing", missingPath, TranscribeBackend::auto_, TRANSCRIBE_TEST_CALL_COUNT, 0, false,
         TRANSCRIBE_STATUS_FILE_UNREADABLE, QStringLiteral("opening model at ") + missingPath, 1},
        {"architecture it cannot run", foreignPath, TranscribeBackend::auto_, TRANSCRIBE_TEST_CALL_COUNT, 0, false,
         TRANSCRIBE_STATUS_UNSUPPORTED_ARCHITECTURE, QStringLiteral("opening model at ") + foreignPath, 1},
        {"backend this build lacks", goodPath, TranscribeBackend::metal, TRANSCRIBE_TEST_CALL_COUNT, 0, false,
         TRANSCRIBE_STATUS_BACKEND_UNAVAILABLE, QStringLiteral("opening model at ") + goodPath, 1},
        {"open failing with a status", goodPath, TranscribeBackend::cpu, TRANSCRIBE_TEST_OPEN, 0x80000001u, false,
         std::int32_t(0x80000001u), QStringLiteral("opening model at ") + goodPath, 1},
        {"open succeeding without a session", goodPath, TranscribeBackend::auto_, TRANSCRIBE_TEST_CALL_COUNT, 0, true, -1,
         QStringLiteral("transcribe_open returned no session"), 1},
    };
    for (const auto& c : cases) {
        transcribe_test_reset();
        TranscribeLibraryTestAccess::reset();
        if (c.failing != TRANSCRIBE_TEST_CALL_COUNT)
            transcribe_test_fail(c.failing, c.forced, 1);
        transcribe_test_open_without_session(c.withoutSession);

        // The constructor throws, so no destructor runs for the session. The counts below show
        // that it gave up before asking for the model and had no library session to free.
        const auto error = thrownBy([&] { TranscribeSession(c.path, QStringLiteral("en-US"), c.backend, executor); });
        EXPECT_EQ(error.status(), c.status) << c.name;
        EXPECT_EQ(error.context(), c.context) << c.name;
        EXPECT_EQ(transcribe_test_calls(TRANSCRIBE_TEST_OPEN), c.openCalls) << c.name;
        EXPECT_EQ(transcribe_test_calls(TRANSCRIBE_TEST_GET_MODEL), 0u) << c.name;
        EXPECT_EQ(transcribe_test_calls(TRANSCRIBE_TEST_SESSION_FREE), 0u) << c.name;
    }
    // The last row left this switch on. With it off, the same file opens, so the failures above
    // left nothing behind that blocks a later open.
    transcribe_test_open_without_session(0);
    EXPECT_NO_THROW(TranscribeSession(goodPath, std::nullopt, TranscribeBackend::cpu, executor));
}

TEST_F(TranscribeSessionTest, ARefusedLanguageCostsTwoBeginsOnceThenOne)
{
    // take() empties the log, so each comparison below covers just the begins since the previous
    // one.
    BeginLog log;
    const auto session = open(ScriptedModel{}, QStringLiteral("fr-FR"));
    run(session->beginStream());
    // The refused begin is followed at once by one without a language, within the same
    // beginStream, and the caller sees no error. The session remembers the refusal, so the two
    // later streams skip the attempt with "fr-FR".
    EXPECT_EQ(log.take(), (Entries{{"fr-FR", TRANSCRIBE_STATUS_LANGUAGE_UNSUPPORTED}, {"(none)", 0}}));
    for (int i = 0; i < 2; ++i) {
        run(session->beginStream());
        EXPECT_EQ(log.take(), (Entries{{"(none)", 0}}));
    }
}

TEST_F(TranscribeSessionTest, AnAcceptedLanguageIsAskedForAsGivenEveryTime)
{
    BeginLog log;
    // The tag must arrive as "en-US", not cut down to "en", and the second stream must ask for it
    // again: acceptance changes nothing in what is sent.
    const auto session = open(ScriptedModel{}, QStringLiteral("en-US"));
    for (int i = 0; i < 2; ++i) {
        run(session->beginStream());
        EXPECT_EQ(log.take(), (Entries{{"en-US", 0}}));
    }
}

TEST_F(TranscribeSessionTest, WithoutALanguageEveryStreamBeginsWithOneCall)
{
    BeginLog log;
    // Without a language there is nothing to refuse, so the first stream already costs a single
    // begin.
    const auto session = open(ScriptedModel{});
    for (int i = 0; i < 2; ++i) {
        run(session->beginStream());
        EXPECT_EQ(log.take(), (Entries{{"(none)", 0}}));
    }
}

TEST_F(TranscribeSessionTest, OtherBeginFailuresAreThrownUnchangedAndNotRemembered)
{
    BeginLog log;
    const auto session = open(ScriptedModel{}, QStringLiteral("en-US"));
    // Status 9 is not the language refusal, so there must be no second begin without a language:
    // the log holds the one entry with 9.
    transcribe_test_fail(TRANSCRIBE_TEST_STREAM_BEGIN, 9, 1);
    const auto error = thrownBy([&] { run(session->beginStream()); });
    EXPECT_EQ(error.status(), 9);
    EXPECT_EQ(error.context(), QStringLiteral("beginning stream"));
    EXPECT_EQ(log.take(), (Entries{{"en-US", 9}}));
    // Had the failure been taken for a refusal, this begin would be logged as "(none)".
    run(session->beginStream());
    EXPECT_EQ(log.take(), (Entries{{"en-US", 0}}));
}

TEST_F(TranscribeSessionTest, AFailureOfTheBeginWithoutLanguageIsThrown)
{
    // The model refuses the language; the retry without one then fails as well.
    struct Arm {
        // Runs from within the begin that carries a language, so the failure it arms hits the next
        // begin, the retry. That one passes a null language and arms nothing further.
        static void onBegin(void*, const char* language, transcribe_status) noexcept
        {
            if (language)
                transcribe_test_fail(TRANSCRIBE_TEST_STREAM_BEGIN, 2, 1);
        }
    };
    const auto session = open(ScriptedModel{}, QStringLiteral("fr"));
    transcribe_test_observe_begin(&Arm::onBegin, nullptr);
    const auto error = thrownBy([&] { run(session->beginStream()); });
    EXPECT_EQ(error.status(), 2);
    EXPECT_EQ(error.context(), QStringLiteral("beginning stream"));
    // One begin with "fr" and one without. The error thrown is the second one's status 2, not the
    // refusal that led to it.
    EXPECT_EQ(transcribe_test_calls(TRANSCRIBE_TEST_STREAM_BEGIN), 2u);
    // Takes the observer out before the next stream, which would otherwise still report to Arm.
    transcribe_test_observe_begin(nullptr, nullptr);
    // The refusal was remembered all the same.
    run(session->beginStream());
    // One more call, not two: the session went straight to a begin without a language, although
    // the earlier retry had failed.
    EXPECT_EQ(transcribe_test_calls(TRANSCRIBE_TEST_STREAM_BEGIN), 3u);
}

TEST_F(TranscribeSessionTest, FeedReturnsTheTextAfterTheSamples)
{
    ScriptedModel model;
    // The first number is the total of samples since the stream began, at which the two texts take
    // effect; it is not the size of one feed.
    model.steps = {{320, "", "Hel"}, {640, "Hello", " wor"}, {1280, "Hello world.", ""}};
    const auto session = open(model, QStringLiteral("en-US"));
    run(session->beginStream());
    struct Case {
        std::size_t samples;
        StreamText text;
    };
    // Running totals are 319, 320, 320, 640 and 1280. The first stays one sample short of "Hel",
    // the second reaches it exactly, and the empty buffer gives back the current text.
    const Case cases[] = {
        {319, {QString(), QString()}},
        {1, {QString(), QStringLiteral("Hel")}},
        {0, {QString(), QStringLiteral("Hel")}},
        {320, {QStringLiteral("Hello"), QStringLiteral(" wor")}},
        {640, {QStringLiteral("Hello world."), QString()}},
    };
    std::uint64_t feeds = 0;
    for (const auto& c : cases) {
        EXPECT_EQ(run(session->feed(buffer(c.samples))), c.text) << "after " << c.samples;
        // Counts the non-empty buffers only: 1, 2, 2, 3, 4 over the five rows.
        feeds += c.samples > 0;
        // An empty buffer costs no library call.
        EXPECT_EQ(transcribe_test_calls(TRANSCRIBE_TEST_STREAM_FEED), feeds);
    }
    EXPECT_EQ(run(session->finalizeStream()), (StreamText{QStringLiteral("Hello world."), QString()}));
}

TEST_F(TranscribeSessionTest, AnOlderStreamTokenNeverTouchesTheNewerStream)
{
    ScriptedModel model;
    model.steps = {{320, "", "one"}, {640, "one two", ""}};
    const auto session = open(model);
    // beginStream hands out a token for the stream. Passed to feed, finalizeStream or resetStream,
    // it ties the call to that stream; the calls without one in other tests act on the current
    // stream.
    const auto older = run(session->beginStream());
    EXPECT_EQ(run(session->feed(older, buffer())), (StreamText{QString(), QStringLiteral("one")}));
    // The second begin takes over although the older stream was neither finalized nor reset.
    const auto newer = run(session->beginStream());
    EXPECT_NE(newer, older);
    // Taken before the stale calls, so that the comparison below shows none of them reached the
    // library. For resetStream, whose result is not looked at, the counts are the only evidence.
    const auto feeds = transcribe_test_calls(TRANSCRIBE_TEST_STREAM_FEED);

    // The older stream's user is turned away without a library call.
    EXPECT_EQ(run(session->feed(older, buffer())), std::nullopt);
    EXPECT_EQ(run(session->finalizeStream(older)), std::nullopt);
    run(session->resetStream(older));
    EXPECT_EQ(transcribe_test_calls(TRANSCRIBE_TEST_STREAM_FEED), feeds);
    EXPECT_EQ(transcribe_test_calls(TRANSCRIBE_TEST_STREAM_FINALIZE), 0u);
    EXPECT_EQ(transcribe_test_calls(TRANSCRIBE_TEST_STREAM_RESET), 0u);

    // The newer stream counts from its own beginning.
    EXPECT_EQ(run(session->feed(newer, buffer())), (StreamText{QString(), QStringLiteral("one")}));
    // Finalizing turns the tentative "one" into committed text. Samples carried over from the
    // older stream would have made a total of 640 and given "one two" already at the feed above.
    EXPECT_EQ(run(session->finalizeStream(newer)), (StreamText{QStringLiteral("one"), QString()}));
    run(session->resetStream(newer));
    EXPECT_EQ(transcribe_test_calls(TRANSCRIBE_TEST_STREAM_RESET), 1u);
    // Token 0 is turned away as well, here right after the newer stream was reset.
    EXPECT_EQ(run(session->feed(0, buffer())), std::nullopt);
}

TEST_F(TranscribeSessionTest, AFailedBeginLeavesNoStreamCurrent)
{
    const auto session = open(ScriptedModel{});
    const auto older = run(session->beginStream());
    // A begin that fails has already ended the older stream: its token is turned away below
    // instead of the feed going on where it left off.
    transcribe_test_fail(TRANSCRIBE_TEST_STREAM_BEGIN, 7, 1);
    EXPECT_THROW(run(session->beginStream()), TranscribeError);
    EXPECT_EQ(run(session->feed(older, buffer())), std::nullopt);
}

TEST_F(TranscribeSessionTest, TextsAreCopiedByLengthAndInvalidUtf8ReadsAsEmpty)
{
    struct Case {
        const char* name;
        std::string committed;
        std::string tentative;
        StreamText text;
    };
    // The two texts are decoded separately, so a broken one reads as empty without touching the
    // other. Broken means the whole text: "ab\xff" gives nothing, not "ab". The NUL row needs the
    // explicit length 3, as a std::string made from the bare literal would end after "a".
    const std::vector<Case> cases = {
        {"plain", "Hello", " world", {QStringLiteral("Hello"), QStringLiteral(" world")}},
        {"empty committed, tentative behind its pointer", "", "next", {QString(), QStringLiteral("next")}},
        {"multibyte", "gr\xc3\xbc\xc3\x9f", "\xe2\x82\xac", {QStringLiteral("gr\u00fc\u00df"), QStringLiteral("\u20ac")}},
        {"invalid byte in committed", "ab\xff", "cd", {QString(), QStringLiteral("cd")}},
        {"sequence cut off at the end", "ok", "ok\xe2\x82", {QStringLiteral("ok"), QString()}},
        {"overlong encoding", "\xc0\xaf", "x", {QString(), QStringLiteral("x")}},
        {"encoded surrogate", "y", "\xed\xa0\x80", {QStringLiteral("y"), QString()}},
        {"byte order mark kept", "\xef\xbb\xbfhi", "", {QStringLiteral("\ufeffhi"), QString()}},
        {"embedded NUL", std::string("a\0b", 3), "", {QString(QStringLiteral("a")) + QChar(0) + QStringLiteral("b"), QString()}},
    };
    ScriptedModel model;
    // Thresholds go up by 10 per row (10, 20, 30 and so on), so each feed of 10 samples below
    // moves on by exactly one row.
    std::uint64_t at = 0;
    for (const auto& c : cases)
        model.steps.push_back({at += 10, c.committed, c.tentative});
    const auto session = open(model);
    run(session->beginStream());
    for (const auto& c : cases)
        EXPECT_EQ(run(session->feed(buffer(10))), c.text) << c.name;
}

TEST_F(TranscribeSessionTest, FailingStepsThrowWithTheirContext)
{
    struct Case {
        const char* name;
        transcribe_test_call call;
        bool finalize;
        QString context;
    };
    // Feed and finalize both read the text after their own library call, so each can fail at two
    // points. The context has to name the point that failed: a failed read after a feed is
    // "reading stream text", not "feeding audio".
    const Case cases[] = {
        {"feed", TRANSCRIBE_TEST_STREAM_FEED, false, QStringLiteral("feeding audio")},
        {"text after feed", TRANSCRIBE_TEST_STREAM_GET_TEXT, false, QStringLiteral("reading stream text")},
        {"finalize", TRANSCRIBE_TEST_STREAM_FINALIZE, true, QStringLiteral("finalizing stream")},
        {"text after finalize", TRANSCRIBE_TEST_STREAM_GET_TEXT, true, QStringLiteral("reading stream text")},
    };
    // One session serves all the rows, so each beginStream also shows that the failure before it
    // left the session usable.
    const auto session = open(ScriptedModel{});
    for (const auto& c : cases) {
        run(session->beginStream());
        transcribe_test_fail(c.call, 42, 1);
        const auto error = thrownBy([&] {
            if (c.finalize)
                run(session->finalizeStream());
            else
                run(session->feed(buffer()));
        });
        EXPECT_EQ(error.status(), 42) << c.name;
        EXPECT_EQ(error.context(), c.context) << c.name;
    }
}

TEST_F(TranscribeSessionTest, ResetAfterAFailedFinalizeNeverThrows)
{
    ScriptedModel model;
    // The default buffer of 320 samples is well past this threshold of 1, so there is text in the
    // stream for the reset to drop.
    model.steps = {{1, "a", "b"}};
    const auto session = open(model);
    run(session->beginStream());
    run(session->feed(buffer()));
    transcribe_test_fail(TRANSCRIBE_TEST_STREAM_FINALIZE, 8, 1);
    EXPECT_THROW(run(session->finalizeStream()), TranscribeError);
    // The first reset fails in the library and the session keeps that to itself. The second still
    // calls the library, which makes 2 calls in all.
    transcribe_test_fail(TRANSCRIBE_TEST_STREAM_RESET, 8, 1);
    EXPECT_NO_THROW(run(session->resetStream()));
    EXPECT_NO_THROW(run(session->resetStream()));
    EXPECT_EQ(transcribe_test_calls(TRANSCRIBE_TEST_STREAM_RESET), 2u);
    // The reset dropped the stream: nothing left to read.
    EXPECT_EQ(run(session->feed({})), (StreamText{}));
}

TEST_F(TranscribeSessionTest, OperationsRunOnTheSessionsOwnExecutor)
{
    // Runs nothing until told to, which lets the test stop between the steps. It is declared
    // before the session so that it outlives it.
    ManualExecutor sessionTarget;
    const auto session = std::make_unique<TranscribeSession>(fixture.write(ScriptedModel{}), std::nullopt,
                                                             TranscribeBackend::auto_, sessionTarget);
    auto handle = spawn(executor, [&]() -> Task<bool> {
        co_await session->beginStream();
        co_return Executor::current() == &executor;
    });
    // Runs the task up to its co_await. The begin is now queued on the session's executor, which
    // has not run yet, so the library has seen no call.
    drain();
    EXPECT_EQ(transcribe_test_calls(TRANSCRIBE_TEST_STREAM_BEGIN), 0u);
    // The library call happens here, but the task is not finished: its continuation was handed
    // back to its own executor and waits for the next drain.
    sessionTarget.runUntilIdle();
    EXPECT_EQ(transcribe_test_calls(TRANSCRIBE_TEST_STREAM_BEGIN), 1u);
    EXPECT_FALSE(handle.isFinished());
    drain();
    ASSERT_TRUE(handle.isFinished());
    EXPECT_TRUE(handle.get()); // the caller continues on its own executor
}

TEST_F(TranscribeSessionTest, TheLibrarySessionIsFreedOnceWhenTheLastHolderLetsGo)
{
    // The unique_ptr becomes a shared_ptr, so that the task below can hold the session along with
    // the test.
    std::shared_ptr<TranscribeSession> holder = open(ScriptedModel{});
    auto other = holder;
    // A task that holds the session while its feed waits for the executor.
    auto task = spawn(executor, [session = other]() -> Task<void> {
        co_await session->beginStream();
        co_await session->feed(buffer());
    });
    // After these two resets the copy captured by the task is the last holder. The task has not
    // run yet, so freeing the library session now would leave its begin and feed without one.
    other.reset();
    holder.reset();
    EXPECT_EQ(transcribe_test_calls(TRANSCRIBE_TEST_SESSION_FREE), 0u);
    drain();
    ASSERT_TRUE(task.isFinished());
    EXPECT_NO_THROW(task.get());
    EXPECT_EQ(transcribe_test_calls(TRANSCRIBE_TEST_STREAM_FEED), 1u);
    // The task's handle is still in scope here, so the finished task must have let go of its copy
    // by itself. The count of 1 also rules out a second free.
    EXPECT_EQ(transcribe_test_calls(TRANSCRIBE_TEST_SESSION_FREE), 1u);
}

} // namespace
} // namespace test
} // namespace zelk
