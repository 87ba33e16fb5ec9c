// The library error's checks and descriptions, and the once-per-process initialisation.

#include "TranscribeFixture.h"

#include <cstdint>

namespace zelk::test {
namespace {

TEST(TranscribeError, CheckPassesOnlyZero)
{
    EXPECT_NO_THROW(TranscribeError::check(0, QStringLiteral("beginning stream")));
    // With a zero status, an empty context is accepted as well.
    EXPECT_NO_THROW(TranscribeError::check(0, QString()));

    struct Case {
        transcribe_status status;
        std::int32_t expected;
        QString context;
    };
    // The status goes in unsigned and is kept as a signed 32-bit number, so 0xffffffff reads back
    // as -1. Positive codes such as 10 keep their value.
    const Case cases[] = {
        {10, 10, QStringLiteral("beginning stream")},
        {1, 1, QStringLiteral("feeding audio")},
        {0xffffffffu, -1, QStringLiteral("finalizing stream")},
    };
    for (const auto& c : cases) {
        const auto error = thrownBy([&] { TranscribeError::check(c.status, c.context); });
        EXPECT_EQ(error.status(), c.expected);
        EXPECT_EQ(error.context(), c.context);
    }
}

TEST(TranscribeError, DescribesItselfAsContextThenTheLibrarysText)
{
    struct Case {
        std::int32_t status;
        QString context;
        QString description;
    };
    // The text for -1 is asked of the library at run time, the others are spelled out. 12345 shows
    // that a code without a text of its own still gives a full description, and 0 that the
    // constructor, unlike check, accepts a success status.
    const Case cases[] = {
        {-1, QStringLiteral("no download source configured"),
         QStringLiteral("no download source configured: ") + QString::fromUtf8(transcribe_status_string(0xffffffffu))},
        {6, QStringLiteral("opening model at /tmp/m.gguf"),
         QStringLiteral("opening model at /tmp/m.gguf: this build cannot run the model's architecture")},
        {10, QStringLiteral("beginning stream"),
         QStringLiteral("beginning stream: the model does not support the requested language")},
        {12345, QStringLiteral("feeding audio"), QStringLiteral("feeding audio: unknown status")},
        {0, QStringLiteral("x"), QStringLiteral("x: success")},
    };
    for (const auto& c : cases) {
        const TranscribeError error(c.status, c.context);
        EXPECT_EQ(error.errorDescription(), c.description);
        EXPECT_EQ(QString::fromUtf8(error.what()), c.description);
    }
    // -1 reaches the library with all 32 bits set, whose text is a real one.
    EXPECT_FALSE(QString::fromUtf8(transcribe_status_string(0xffffffffu)).isEmpty());
}

TEST(TranscribeError, KeepsTextBeyondAscii)
{
    // The path mixes accented Latin and Cyrillic letters, which take two bytes each in UTF-8. A
    // detour through Latin-1 or ASCII would lose the Cyrillic ones, so what() has to hold UTF-8 to
    // read back as the same text.
    const QString context = QStringLiteral("opening model at /home/\u00e9l\u00e8ve/\u043c\u043e\u0434\u0435\u043b\u044c.gguf");
    const TranscribeError error(4, context);
    EXPECT_TRUE(error.errorDescription().startsWith(context + QStringLiteral(": ")));
    EXPECT_EQ(QString::fromUtf8(error.what()), error.errorDescription());
}

class TranscribeLibraryInit : public ::testing::Test {
protected:
    // Resets the library's counters and the wrapper's "done" flag before and after each test, so
    // the exact call counts below start from zero.
    TranscribeFixture fixture;
};

TEST_F(TranscribeLibraryInit, CallsTheLibraryOnceAfterASuccess)
{
    for (int i = 0; i < 3; ++i)
        TranscribeLibrary::initializeBackends();
    EXPECT_EQ(transcribe_test_calls(TRANSCRIBE_TEST_INIT_BACKENDS_DEFAULT), 1u);
}

TEST_F(TranscribeLibraryInit, AFailedInitialisationIsTriedAgain)
{
    // Arms a single failure with status 3. The failed call is counted too, hence 1 below.
    transcribe_test_fail(TRANSCRIBE_TEST_INIT_BACKENDS_DEFAULT, 3, 1);
    const auto error = thrownBy([] { TranscribeLibrary::initializeBackends(); });
    EXPECT_EQ(error.status(), 3);
    EXPECT_EQ(error.context(), QStringLiteral("initializing transcribe.cpp backends"));
    EXPECT_EQ(transcribe_test_calls(TRANSCRIBE_TEST_INIT_BACKENDS_DEFAULT), 1u);

    // The failure left the flag unset, so this call reaches the library and raises the count to 2.
    // It succeeds, so the next one stops at the flag and the count stays at 2.
    TranscribeLibrary::initializeBackends();
    EXPECT_EQ(transcribe_test_calls(TRANSCRIBE_TEST_INIT_BACKENDS_DEFAULT), 2u);
    TranscribeLibrary::initializeBackends();
    EXPECT_EQ(transcribe_test_calls(TRANSCRIBE_TEST_INIT_BACKENDS_DEFAULT), 2u);
}

} // namespace
} // namespace zelk::test
