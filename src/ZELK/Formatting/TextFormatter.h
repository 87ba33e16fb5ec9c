#pragma once

#include "Runtime/Task.h"

#include <QString>

namespace zelk {

// A clean-up of a finished transcript, applied before the dictionary corrects it.
class TextFormatter {
public:
    virtual ~TextFormatter();

    // Cleans `text` and gives the result. Never fails and throws nothing: every problem ends
    // in some text being returned; an empty text gives an empty text. May suspend; the
    // caller resumes on its own executor. The formatter must outlive the returned task.
    virtual Task<QString> format(QString text) const = 0;
};

} // namespace zelk
