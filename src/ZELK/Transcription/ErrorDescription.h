#pragma once

#include <QString>

#include <exception>

namespace zelk {

// The text that shows and logs a failure: the error's own description for the errors of the
// dictation and the speech module, what() for any other standard exception. Any thread.
QString errorDescription(const std::exception_ptr& error);

} // namespace zelk
