#pragma once

#include <QJsonObject>
#include <QString>

#include <optional>

namespace zelk {

// The record of one dictionary rule that changed a dictation's text; the history keeps it.
struct AppliedCorrection {
    // The text of the rule's first match, as it stood in the text.
    QString from;
    // The rule's written text with every backslash removed.
    QString to;
    // How many matches the rule found and replaced.
    qint64 count = 0;

    // The keyed form: "from" (string), "to" (string), "count" (integer).
    QJsonObject toJson() const;
    // Nothing when a key is missing or holds a value of the wrong type (a count must be a
    // whole number).
    static std::optional<AppliedCorrection> fromJson(const QJsonObject& object);

    friend bool operator==(const AppliedCorrection&, const AppliedCorrection&) = default;
};

size_t qHash(const AppliedCorrection& correction, size_t seed = 0) noexcept;

} // namespace zelk
