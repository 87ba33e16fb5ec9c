#include "Platform/Log/Log.h"
#include "ZELK/Formatting/IcuRegex.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>

namespace zelk {
namespace {

// Shows on standard error what reaches the log, so that the dying process's log can be
// told apart from anything it wrote to standard error itself.
class StandardErrorSink final : public LogSink {
public:
    void write(const LogRecord& record) override
    {
        std::fprintf(stderr, "logged %s %s: %s\n", qPrintable(record.category),
                     record.level == LogLevel::error ? "error" : "info", qPrintable(record.message));
    }
};

TEST(IcuRegexDeathTest, APatternThatDoesNotCompileIsLoggedOnlyThenAborts)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            StandardErrorSink sink;
            Log::installSink(&sink);
            const IcuRegex broken(QStringLiteral("(unclosed"));
        },
        testing::KilledBySignal(SIGABRT),
        "^logged app error: regular expression \\(unclosed does not compile: U_[A-Z_]+\n$");
}

} // namespace
} // namespace zelk
