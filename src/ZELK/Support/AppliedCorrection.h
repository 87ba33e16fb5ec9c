#pragma once

#include <QString>

namespace zelk {

// One dictionary rule that changed a dictated text: the text of its first match as found,
// the written form that replaced the matches, and how many matches it replaced.
struct AppliedCorrection {
    QString from;
    QString to;
    qint64 count = 0;

    friend bool operator==(const AppliedCorrection&, const AppliedCorrection&) = default;
};

} // namespace zelk
