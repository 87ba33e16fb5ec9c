#pragma once

#include <QString>

#include <optional>
#include <variant>

namespace zelk {

// A stored preference value. The kinds are kept apart, so "the stored object when it is a
// Boolean" (or an integer) can be decided.
using DefaultsValue = std::variant<bool, qint64, double, QString>;

// The application's preferences domain: typed values under text keys. Thread-safe.
class Defaults {
public:
    virtual ~Defaults() = default;

    // The stored object under `key`, of whatever kind, or nothing.
    virtual std::optional<DefaultsValue> object(const QString& key) const = 0;
    // Stores `value` under `key` (and persists it before returning, where persisted).
    virtual void set(const QString& key, const DefaultsValue& value) = 0;
    // Removes `key`; nothing when it is not there.
    virtual void remove(const QString& key) = 0;

    // The stored object when it is of the asked kind; nothing otherwise.
    std::optional<bool> boolean(const QString& key) const;
    std::optional<qint64> integer(const QString& key) const;
    std::optional<double> real(const QString& key) const;
    std::optional<QString> string(const QString& key) const;

    // The process-wide domain: the file store at its standard place, unless a test installed
    // another one with setStandard().
    static Defaults& standard();
    static void setStandard(Defaults* defaults);
};

} // namespace zelk
