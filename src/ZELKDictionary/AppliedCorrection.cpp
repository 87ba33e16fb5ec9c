/*
 * Converts a correction record to and from JSON, and hashes it over the same three fields that
 * equality compares.
 */
#include "AppliedCorrection.h"

#include <QHashFunctions>

#include <limits>

namespace zelk {

QJsonObject AppliedCorrection::toJson() const
{
    QJsonObject object;
    object.insert(QStringLiteral("from"), from);
    object.insert(QStringLiteral("to"), to);
    object.insert(QStringLiteral("count"), count);
    return object;
}

std::optional<AppliedCorrection> AppliedCorrection::fromJson(const QJsonObject& object)
{
    const QJsonValue from = object.value(QStringLiteral("from"));
    const QJsonValue to = object.value(QStringLiteral("to"));
    const QJsonValue count = object.value(QStringLiteral("count"));
    if (!from.isString() || !to.isString() || !count.isDouble())
        return std::nullopt;
    // A count is a whole number that fits; toInteger gives the fallback for 2.5 or 1e300.
    constexpr qint64 kNotWhole = std::numeric_limits<qint64>::min();
    const qint64 number = count.toInteger(kNotWhole);
    // The fallback is itself a possible count, so getting it back is ambiguous. A stored -2^63
    // also equals it as a double and is kept; 2.5 gives the fallback but differs from it as a
    // double, so the record is rejected.
    if (number == kNotWhole && count.toDouble() != static_cast<double>(kNotWhole))
        return std::nullopt;
    return AppliedCorrection{from.toString(), to.toString(), number};
}

size_t qHash(const AppliedCorrection& correction, size_t seed) noexcept
{
    return qHashMulti(seed, correction.from, correction.to, correction.count);
}

} // namespace zelk
