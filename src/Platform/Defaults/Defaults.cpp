/*
 * Builds the typed getters on the virtual object() and resolves the process-wide domain: an
 * installed one first, else a file store loaded on first use.
 */
#include "Defaults.h"

#include "FileDefaults.h"

#include <atomic>

namespace zelk {

namespace {

std::atomic<Defaults*> g_standard{nullptr};

// Compares the held kind and converts nothing: a stored qint64 5 asked for as a double gives
// nothing, just like a missing key.
template <typename T>
std::optional<T> objectOfKind(const Defaults& defaults, const QString& key)
{
    const std::optional<DefaultsValue> value = defaults.object(key);
    if (value && std::holds_alternative<T>(*value))
        return std::get<T>(*value);
    return std::nullopt;
}

} // namespace

std::optional<bool> Defaults::boolean(const QString& key) const
{
    return objectOfKind<bool>(*this, key);
}

std::optional<qint64> Defaults::integer(const QString& key) const
{
    return objectOfKind<qint64>(*this, key);
}

std::optional<double> Defaults::real(const QString& key) const
{
    return objectOfKind<double>(*this, key);
}

std::optional<QString> Defaults::string(const QString& key) const
{
    return objectOfKind<QString>(*this, key);
}

Defaults& Defaults::standard()
{
    if (Defaults* installed = g_standard.load(std::memory_order_acquire))
        return *installed;
    static FileDefaults file(FileDefaults::standardPath());
    return file;
}

// Takes no ownership, and null brings the file store back.
void Defaults::setStandard(Defaults* defaults)
{
    g_standard.store(defaults, std::memory_order_release);
}

} // namespace zelk
