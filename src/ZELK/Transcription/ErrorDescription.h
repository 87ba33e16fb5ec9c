#pragma once

#include <QString>

#include <exception>

namespace zelk {

// The text that shows and logs a failure: the error's own description for the errors of the
// dictation and the speech module, what() for any other standard exception. Any thread.
QString errorDescription(const std::exception_ptr& error);

// The text that shows a failure to the user: errorDescription(), except for a failure that ZELK
// found itself (a TranscribeError without a library status), which is its context alone: the
// library has no words for it, only "unknown status". Any thread.
QString failureInWords(const std::exception_ptr& error);

} // namespace zelk
