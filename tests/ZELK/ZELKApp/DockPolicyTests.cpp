/*
 * Checks, on plain descriptions of windows and without opening one, that the application goes back
 * to being an accessory exactly when no visible window of normal level would stay open.
 */
#include "ZELK/ZELKApp/DockPolicy.h"

#include <gtest/gtest.h>

namespace zelk {
namespace {

// A level other than the normal one: such a window does not keep the dock icon.
constexpr int kCapsuleLevel = 3;

TEST(DockPolicy, RevertsOnlyWhenNoVisibleNormalWindowStays)
{
    const WindowPresence keeper{WindowPresence::kNormalLevel, true, false};
    // A closing window is still visible when the question is asked, so its own flag has to take it
    // out of the count.
    const WindowPresence closing{WindowPresence::kNormalLevel, true, true};
    const WindowPresence hidden{WindowPresence::kNormalLevel, false, false};
    const WindowPresence capsule{kCapsuleLevel, true, false};
    const WindowPresence below{-1, true, false};
    struct Row {
        const char* name;
        QList<WindowPresence> windows;
        bool expected;
    };
    const Row rows[] = {
        {"no windows", {}, true},
        {"only the closing window", {closing}, true},
        {"a normal window stays", {closing, keeper, capsule}, false},
        {"order does not matter", {capsule, hidden, keeper}, false},
        {"only a hidden window", {hidden}, true},
        {"only the capsule remains", {closing, capsule}, true},
        {"a window below normal level", {below, hidden, closing}, true},
    };
    for (const Row& row : rows)
        EXPECT_EQ(DockPolicy::shouldRevertToAccessory(row.windows), row.expected) << row.name;
}

} // namespace
} // namespace zelk
