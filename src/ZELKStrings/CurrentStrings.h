#pragma once

#include "ZELKStrings/Strings.h"

namespace zelk {

// The process-wide current string table, for code away from the user interface (error
// texts of the dictation pipeline and the model holder, clean-up reasons). Holds the
// English table until something sets another. Readable and settable from any thread: one
// mutex guards the table and is held only while a whole table is copied in or out, so a
// reader always gets one complete table.
class CurrentStrings {
public:
    CurrentStrings() = delete;

    // A copy of the current table.
    static Strings value();

    // Makes `strings` the current table; every later read, on any thread, sees it.
    static void set(const Strings& strings);
};

} // namespace zelk
