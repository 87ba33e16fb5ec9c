#pragma once

#include "DictionaryEntry.h"

#include <QList>
#include <QString>

namespace zelk {

// Advice about a correction that the entry editor shows before saving; it never blocks the
// save. The messages are fixed English texts, outside the string tables.
struct DictionaryWarning {
    QString message;

    explicit DictionaryWarning(QString message);

    // A warning is identified by its message.
    const QString& id() const { return message; }

    // The warnings for `entry`, in a fixed order: ordinary word or very short (at most one of
    // the two, only for a single heard word), then rewrites to itself. Empty for a term and
    // for a correction whose heard text is blank. No side effects.
    static QList<DictionaryWarning> check(const DictionaryEntry& entry);

    friend bool operator==(const DictionaryWarning&, const DictionaryWarning&) = default;
};

} // namespace zelk
