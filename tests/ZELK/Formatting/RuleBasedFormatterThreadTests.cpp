// Many clean-ups at once on the real pool: the expressions are compiled once, on first use,
// and every call matches on its own copy. Also run under ThreadSanitizer.

#include "Runtime/Runtime.h"
#include "TextPrinters.h"
#include "ZELK/Formatting/RuleBasedFormatter.h"

#include <gtest/gtest.h>

#include <vector>

namespace zelk {
namespace {

TEST(RuleBasedFormatterThreads, ConcurrentCallsGiveTheSameResults)
{
    const RuleBasedFormatter formatter;
    const QString english = QStringLiteral("um so new line hello , world uh");
    const QString russian = QStringLiteral("эм, привет new paragraph как дела");
    std::vector<TaskHandle<QString>> handles;
    for (int i = 0; i < 64; ++i)
        handles.push_back(spawn(ThreadPool::shared(), formatter.format(i % 2 == 0 ? english : russian)));
    for (std::size_t i = 0; i < handles.size(); ++i) {
        handles[i].wait();
        EXPECT_EQ(handles[i].get(), i % 2 == 0 ? QStringLiteral("So \n Hello, world.") : QStringLiteral("Эм, привет \n\n Как дела."));
    }
}

} // namespace
} // namespace zelk
