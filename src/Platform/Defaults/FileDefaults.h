#pragma once

#include "Defaults.h"

#include <QHash>
#include <QJsonObject>

#include <mutex>

namespace zelk {

// The domain kept in a JSON file, rewritten atomically on every change:
//   { "<key>": { "type": "bool" | "int" | "double" | "string", "value": … }, … }
// Integers are written as decimal text so that all 64 bits survive; doubles that JSON cannot
// hold are written as "nan", "inf" or "-inf".
//
// An entry that does not decode (an unknown type, a value of the wrong kind) reads as
// missing, so that key alone takes its default; it is written back as it stood until its key
// is set or removed. A file that is not a JSON object at all is moved aside (renamed with the
// suffix ".corrupt", or ".corrupt-<n>" when that name is taken), logged under "app" at error
// level, and the domain starts empty; it is never overwritten in place. A file that exists
// but cannot be read (or moved aside) is left alone: the domain then keeps changes in memory
// only.
class FileDefaults final : public Defaults {
public:
    explicit FileDefaults(QString path);

    std::optional<DefaultsValue> object(const QString& key) const override;
    void set(const QString& key, const DefaultsValue& value) override;
    void remove(const QString& key) override;

    const QString& path() const noexcept { return m_path; }

    // $XDG_CONFIG_HOME/org.zelk.ZELK/defaults.json
    static QString standardPath();

private:
    void load();
    void save();

    QString m_path;
    bool m_writable = true;
    mutable std::mutex m_mutex;
    QHash<QString, DefaultsValue> m_values;
    // Entries read from the file that did not decode, kept as they stood.
    QJsonObject m_undecoded;
};

} // namespace zelk
