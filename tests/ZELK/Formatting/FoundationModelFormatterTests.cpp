/*
 * Checks that cleaning a transcript with a language model ends in usable text whether the model
 * answers well, answers badly, fails, stalls or is absent. The fixture registers a scripted fake
 * as the system's default model, starts a clean-up as a coroutine and lets the test move a manual
 * clock. An answer that passes the plausibility check is returned trimmed; otherwise the result is
 * what the rule-based formatter makes of the same text, and the log says why. The plausibility
 * check also has tests of its own, which need neither model nor executor.
 */
#include "FakeLanguageModel.h"
#include "LogCapture.h"
#include "RuntimeFixture.h"
#include "ZELK/Formatting/FoundationModelFormatter.h"
#include "ZELK/Formatting/RuleBasedFormatter.h"
#include "ZELKStrings/CurrentStrings.h"

#include <QFile>
#include <gtest/gtest.h>

namespace zelk {
namespace {

using namespace std::chrono_literals;
using Case = LanguageModelGenerationError::Case;

// The formatter finds its model through a shared default instead of being handed one, so the
// constructor points that default at this fixture's fake. The destructor body runs before the
// members are destroyed, so the default is cleared while `model` still exists.
class FoundationModelFormatterTest : public test::RuntimeTest {
protected:
    test::FakeLanguageModel model;
    test::LogCapture log;

    FoundationModelFormatterTest() { LanguageModel::setSystemDefault(&model); }
    ~FoundationModelFormatterTest() override { LanguageModel::setSystemDefault(nullptr); }

    // Runs the rule-based formatter to its end. Fallback tests compare with this instead of a
    // written-out result, so a change to the rules does not break them.
    QString rules(const QString& text) { return run(RuleBasedFormatter().format(text)); }

    // Starts the clean-up of `text`; the caller drives time and the executor.
    TaskHandle<QString> start(const QString& text)
    {
        // `text` is captured by value because the coroutine may still be waiting after `start` has
        // returned and the caller's string is gone.
        auto handle = spawn(executor, [text]() -> Task<QString> {
            const FoundationModelFormatter formatter;
            co_return co_await formatter.format(text);
        });
        // Runs the work that is ready without moving the clock. With no scripted delay the handle
        // is therefore finished on return; with one, the test has to call `advance`.
        drain();
        return handle;
    }
};

TEST_F(FoundationModelFormatterTest, BlankTextGivesEmptyTextWithoutAskingTheModel)
{
    // A null string and one of pure white space, no-break space included, both count as blank. Qt
    // compares null and empty strings as equal, so either kind of empty result matches
    // `QString()`.
    for (const QString& text : {QString(), QStringLiteral("  \n\t\u00a0 ")}) {
        auto handle = start(text);
        ASSERT_TRUE(handle.isFinished());
        EXPECT_EQ(handle.get(), QString());
    }
    EXPECT_TRUE(model.prompts.isEmpty());
    EXPECT_TRUE(log.lines().isEmpty());
}

TEST_F(FoundationModelFormatterTest, TidyAnswerIsReturnedAsTheModelGaveIt)
{
    model.script.answer = QStringLiteral("  I think we should go.\n");
    auto handle = start(QStringLiteral("  um so I think we should go "));
    ASSERT_TRUE(handle.isFinished());
    EXPECT_EQ(handle.get(), QStringLiteral("I think we should go."));
    // Stops the test if no request was made, since element 0 of an empty list must not be read
    // below.
    ASSERT_EQ(model.prompts.size(), 1);
    // Only the outer spaces are removed before the prompt is built; the filler `um` still reaches
    // the model.
    EXPECT_EQ(model.prompts[0], QStringLiteral("Clean up this transcript:\n\num so I think we should go"));
    EXPECT_EQ(model.instructions, QStringList{FoundationModelFormatter::instructions()});
    EXPECT_DOUBLE_EQ(model.options[0].temperature, 0.1);
    EXPECT_EQ(model.options[0].maximumResponseTokens, 1200);
    EXPECT_TRUE(log.lines().isEmpty());
}

TEST_F(FoundationModelFormatterTest, InstructionsAreTheFixedText)
{
    // The instructions as written down by hand, apart from the code.
    QFile file(QStringLiteral(ZELK_EXPECTED_INSTRUCTIONS));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray expected = file.readAll();
    // Checks the reference file itself: one line feed added at its end would give 722 bytes and
    // stop here, before the comparison could blame the code.
    ASSERT_EQ(expected.size(), 721);
    EXPECT_EQ(FoundationModelFormatter::instructions().toUtf8(), expected);
}

TEST_F(FoundationModelFormatterTest, UnavailableModelFallsBackToTheRulesAndNamesTheReason)
{
    const auto& en = Strings::english().modelAvailability;
    struct Row {
        LanguageModelAvailability availability;
        QString reason;
    };
    const Row rows[] = {
        {LanguageModelAvailability::deviceNotEligible, en.deviceNotEligible},
        {LanguageModelAvailability::intelligenceNotEnabled, en.notEnabled},
        {LanguageModelAvailability::modelNotReady, en.stillDownloading},
        {LanguageModelAvailability::otherReason, en.unavailable},
    };
    const QString text = QStringLiteral(" um hello there world ");
    const QString expected = rules(text.trimmed());
    for (const Row& row : rows) {
        model.available = row.availability;
        log.clear();
        EXPECT_FALSE(FoundationModelFormatter::isAvailable());
        EXPECT_EQ(FoundationModelFormatter::unavailableReason(), row.reason);
        auto handle = start(text);
        ASSERT_TRUE(handle.isFinished());
        EXPECT_EQ(handle.get(), expected);
        // The log line is the same for the four reasons; the particular one comes from
        // `unavailableReason`.
        EXPECT_EQ(log.lines(), QStringList{QStringLiteral("speech info: Foundation model unavailable - using rule-based cleanup")});
    }
    // Prompts add up across the loop, so this one check covers the four rows.
    EXPECT_TRUE(model.prompts.isEmpty());

    model.available = LanguageModelAvailability::available;
    EXPECT_TRUE(FoundationModelFormatter::isAvailable());
    EXPECT_EQ(FoundationModelFormatter::unavailableReason(), std::nullopt);
}

TEST_F(FoundationModelFormatterTest, LinuxHasNoModelSoTheRulesAlwaysClean)
{
    // Undoes the fixture's registration. Having no model at all is reported with the same wording
    // as `otherReason`.
    LanguageModel::setSystemDefault(nullptr);
    EXPECT_FALSE(FoundationModelFormatter::isAvailable());
    EXPECT_EQ(FoundationModelFormatter::unavailableReason(), Strings::english().modelAvailability.unavailable);
    auto handle = start(QStringLiteral("uh hello"));
    ASSERT_TRUE(handle.isFinished());
    EXPECT_EQ(handle.get(), rules(QStringLiteral("uh hello")));
}

TEST_F(FoundationModelFormatterTest, SlowModelIsCancelledAndAwaitedBeforeTheRulesTakeOver)
{
    model.script.delay = 10s;
    model.script.answer = QStringLiteral("too late");
    auto handle = start(QStringLiteral("um so we should go"));
    // The limit is 4 seconds: at 3999 ms the request may still answer, and one more millisecond
    // ends it.
    advance(3999ms);
    EXPECT_FALSE(handle.isFinished());
    advance(1ms);
    ASSERT_TRUE(handle.isFinished());
    EXPECT_EQ(handle.get(), rules(QStringLiteral("um so we should go")));
    EXPECT_EQ(model.requestsCancelled, 1) << "the request ended by cancellation before the fallback";
    // The scripted answer was still 6 seconds away, so an empty timer list means that neither the
    // limit nor the cancelled request left a timer behind.
    EXPECT_EQ(clock.pendingTimers(), 0u);
    EXPECT_EQ(log.lines(), QStringList{QStringLiteral(
                               "speech info: Foundation model cleanup failed (on-device cleanup timed out) - falling back")});
}

TEST_F(FoundationModelFormatterTest, ModelErrorsAreDescribedAndFallBack)
{
    const std::pair<Case, const char*> rows[] = {
        {Case::exceededContextWindowSize, "input exceeded the context window"},
        {Case::assetsUnavailable, "model assets unavailable"},
        {Case::guardrailViolation, "blocked by safety guardrails"},
        {Case::unsupportedGuide, "unsupported generation guide"},
        {Case::unsupportedLanguageOrLocale, "unsupported language"},
        {Case::decodingFailure, "decoding failure"},
        {Case::rateLimited, "rate limited"},
        {Case::concurrentRequests, "concurrent request on one session"},
        {Case::refusal, "model refused the content"},
        {Case::other, "generation failed"}, // the error's own description
    };
    const QString text = QStringLiteral("so we should go");
    // Both the scripted error and the log are renewed on each pass, so the exact one-line
    // comparison cannot pick up an earlier row.
    for (const auto& [error, description] : rows) {
        model.script.error = error;
        log.clear();
        auto handle = start(text);
        ASSERT_TRUE(handle.isFinished());
        EXPECT_EQ(handle.get(), rules(text));
        EXPECT_EQ(log.lines(), QStringList{QStringLiteral("speech info: Foundation model cleanup failed (")
                                           + QString::fromUtf8(description) + QStringLiteral(") - falling back")});
    }
}

TEST_F(FoundationModelFormatterTest, ImplausibleAnswersFallBackWithTheirReason)
{
    struct Row {
        const char* name;
        QString transcript;
        QString answer;
        // The whole log in order: a detail line where the check gives one, then the general
        // rejection.
        QStringList lines;
    };
    const QString rejected = QStringLiteral("speech info: Foundation model output rejected - using rule-based cleanup");
    // Invented words are reported before length: the preamble answer has ten words for a four-word
    // transcript, a ratio of at least 2.5, yet only the words are logged. `here's` splits at the
    // apostrophe, and neither `s` nor `the` is reported. Three words for ten give 0.30, below the
    // lower limit of 0.35. A refusal-like opening, an empty answer and one made only of stop words
    // leave just the general line, even where the words match the dictation exactly.
    const std::vector<Row> rows = {
        {"digits for spoken words", QStringLiteral("send twenty copies"), QStringLiteral("Send 20 copies."),
         {QStringLiteral("speech info: cleanup rejected - invented words: 20"), rejected}},
        {"chatty preamble", QStringLiteral("we should go now"),
         QStringLiteral("Sure, here's the cleaned transcript: We should go now."),
         {QStringLiteral("speech info: cleanup rejected - invented words: sure, here, cleaned, transcript"), rejected}},
        {"dictation that itself starts like a refusal", QStringLiteral("i can't make it today"),
         QStringLiteral("I can't make it today."), {rejected}},
        {"drops most of the text", QStringLiteral("one two three four five six seven eight nine ten"),
         QStringLiteral("One two three."), {QStringLiteral("speech info: cleanup rejected - length ratio 0.30"), rejected}},
        {"empty answer", QStringLiteral("we should go"), QStringLiteral("   "), {rejected}},
        {"only stop words", QStringLiteral("and the"), QStringLiteral("And the."), {rejected}},
    };
    for (const Row& row : rows) {
        model.script.answer = row.answer;
        log.clear();
        auto handle = start(row.transcript);
        ASSERT_TRUE(handle.isFinished()) << row.name;
        EXPECT_EQ(handle.get(), rules(row.transcript)) << row.name;
        EXPECT_EQ(log.lines(), row.lines) << row.name;
    }
}

TEST(FoundationModelFormatterPlausibility, DecidesByInventedWordsLengthAndPrefix)
{
    struct Row {
        const char* name;
        const char* original;
        const char* cleaned;
        bool plausible;
    };
    const Row rows[] = {
        {"tidy answer, ratio 1.25", "um so I think we should go", "I think we should go.", true},
        {"only filler words: the denominator is one", "um like you know", "Um, like, you know.", false},
        {"filler-only transcript answered with one word", "um like you know", "Um.", true},
        {"ratio exactly 0.35 passes", "a1 a2 a3 a4 a5 a6 a7 a8 a9 a10 a11 a12 a13 a14 a15 a16 a17 a18 a19 a20",
         "a1 a2 a3 a4 a5 a6 a7", true},
        {"ratio exactly 1.5 passes", "go now", "go now go", true},
        {"ratio just above 1.5", "go now", "go now go now", false},
        {"apostrophes split into stop words", "we're done, don't worry", "We're done. Don't worry.", true},
        {"russian words", "ну давай пойдём домой", "Ну, давай пойдём домой.", true},
        {"composed and decomposed accents make one word", "cafe\u0301 ouvert", "Caf\u00e9 ouvert.", true},
        {"a combining mark is part of its letter, not a gap", "q\u0301uick brown", "Q uick brown.", false},
        {"refusal prefix", "as an ai model I agree", "As an AI model, I agree.", false},
        {"certainly prefix", "certainly, we can", "Certainly, we can.", false},
        {"empty cleaned", "hello", "", false},
    };
    for (const Row& row : rows) {
        test::LogCapture log;
        EXPECT_EQ(FoundationModelFormatter::isPlausibleCleanup(QString::fromUtf8(row.original),
                                                               QString::fromUtf8(row.cleaned)),
                  row.plausible)
            << row.name;
    }
}

TEST(FoundationModelFormatterPlausibility, LengthRatioIsLoggedWithTwoDecimals)
{
    test::LogCapture log;
    // Five words against two give 2.5, written as 2.50. The words all occur in the original, so
    // length is the sole reason.
    EXPECT_FALSE(FoundationModelFormatter::isPlausibleCleanup(QStringLiteral("go now"), QStringLiteral("go now go now go")));
    EXPECT_EQ(log.lines(), QStringList{QStringLiteral("speech info: cleanup rejected - length ratio 2.50")});
    log.clear();
    // All seven words are new, but the log names just the first five, in text order.
    EXPECT_FALSE(FoundationModelFormatter::isPlausibleCleanup(QStringLiteral("p q r s t u v w"),
                                                              QStringLiteral("x1 x2 x3 x4 x5 x6 x7")));
    EXPECT_EQ(log.lines(), QStringList{QStringLiteral(
                               "speech info: cleanup rejected - invented words: x1, x2, x3, x4, x5")});
}

} // namespace
} // namespace zelk
