/*
 * Holds preferences in a hash behind one mutex and writes nothing to disk. Reads return copies, so
 * a result stays valid after the lock is released.
 */
#include "InMemoryDefaults.h"

namespace zelk {

std::optional<DefaultsValue> InMemoryDefaults::object(const QString& key) const
{
    std::lock_guard lock(m_mutex);
    const auto it = m_values.constFind(key);
    if (it == m_values.constEnd())
        return std::nullopt;
    return *it;
}

void InMemoryDefaults::set(const QString& key, const DefaultsValue& value)
{
    std::lock_guard lock(m_mutex);
    m_values.insert(key, value);
}

void InMemoryDefaults::remove(const QString& key)
{
    std::lock_guard lock(m_mutex);
    m_values.remove(key);
}

} // namespace zelk
