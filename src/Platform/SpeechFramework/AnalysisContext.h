#pragma once

#include <QHash>
#include <QStringList>

namespace zelk {

// What an analyzer may know before it listens: phrases the recogniser should prefer, by tag.
struct AnalysisContext {
    enum class ContextualStringsTag { general };

    QHash<ContextualStringsTag, QStringList> contextualStrings;
};

} // namespace zelk
