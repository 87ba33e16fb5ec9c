#pragma once

#include "Defaults.h"

#include <QHash>

#include <mutex>

namespace zelk {

// A domain kept in memory only (tests, and the fallback when nothing can be stored).
class InMemoryDefaults final : public Defaults {
public:
    std::optional<DefaultsValue> object(const QString& key) const override;
    void set(const QString& key, const DefaultsValue& value) override;
    void remove(const QString& key) override;

private:
    mutable std::mutex m_mutex;
    QHash<QString, DefaultsValue> m_values;
};

} // namespace zelk
