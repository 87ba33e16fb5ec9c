/*
 * Keeps typed preferences in a hash and mirrors them to a JSON file. The constructor loads the
 * file once; from then on reads are served from memory, while a set or an effective removal
 * encodes the whole domain again and writes it under the same mutex. Entries that did not decode
 * are held beside the decoded ones and merged back at each save. A file that can be neither opened
 * nor moved aside turns saving off for the life of the object.
 */
#include "FileDefaults.h"

#include "Platform/Files/AtomicFile.h"
#include "Platform/Log/Log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>

#include <cmath>

namespace zelk {

namespace {

const QString kType = QStringLiteral("type");
const QString kValue = QStringLiteral("value");

// The tag is needed because JSON has a single number type: a bare 1 could not be told to be an
// integer or a double when read back.
QJsonObject encode(const DefaultsValue& value)
{
    QJsonObject out;
    if (const bool* b = std::get_if<bool>(&value)) {
        out.insert(kType, QStringLiteral("bool"));
        out.insert(kValue, *b);
    } else if (const qint64* i = std::get_if<qint64>(&value)) {
        out.insert(kType, QStringLiteral("int"));
        out.insert(kValue, QString::number(*i));
    } else if (const double* d = std::get_if<double>(&value)) {
        out.insert(kType, QStringLiteral("double"));
        if (std::isnan(*d))
            out.insert(kValue, QStringLiteral("nan"));
        else if (std::isinf(*d))
            out.insert(kValue, *d > 0 ? QStringLiteral("inf") : QStringLiteral("-inf"));
        else
            out.insert(kValue, *d);
    } else {
        out.insert(kType, QStringLiteral("string"));
        out.insert(kValue, std::get<QString>(value));
    }
    return out;
}

std::optional<DefaultsValue> decode(const QJsonValue& json)
{
    if (!json.isObject())
        return std::nullopt;
    const QJsonObject object = json.toObject();
    const QString type = object.value(kType).toString();
    const QJsonValue value = object.value(kValue);
    if (type == QLatin1String("bool") && value.isBool())
        return value.toBool();
    if (type == QLatin1String("int") && value.isString()) {
        bool ok = false;
        // Text beyond 64 bits fails here: "9223372036854775808", one past the largest qint64,
        // leaves ok false and the entry undecoded.
        const qint64 number = value.toString().toLongLong(&ok);
        if (ok)
            return number;
        return std::nullopt;
    }
    if (type == QLatin1String("double")) {
        if (value.isDouble())
            return value.toDouble();
        const QString text = value.toString();
        if (text == QLatin1String("nan"))
            return std::nan("");
        if (text == QLatin1String("inf"))
            return HUGE_VAL;
        if (text == QLatin1String("-inf"))
            return -HUGE_VAL;
        return std::nullopt;
    }
    if (type == QLatin1String("string") && value.isString())
        return value.toString();
    return std::nullopt;
}

QString asidePath(const QString& path)
{
    QString candidate = path + QStringLiteral(".corrupt");
    // The plain suffix counts as the first, so numbering starts at 2: with .corrupt and .corrupt-2
    // present the result is .corrupt-3.
    for (int n = 2; QFileInfo::exists(candidate); ++n)
        candidate = path + QStringLiteral(".corrupt-") + QString::number(n);
    return candidate;
}

} // namespace

FileDefaults::FileDefaults(QString path)
    : m_path(std::move(path))
{
    load();
}

QString FileDefaults::standardPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
        + QStringLiteral("/org.zelk.ZELK/defaults.json");
}

// Called from the constructor alone, before the object can be shared, so it takes no lock. A
// missing file leaves the domain empty but writable, and the first set creates it.
void FileDefaults::load()
{
    QFile file(m_path);
    if (!file.exists())
        return;
    if (!file.open(QIODevice::ReadOnly)) {
        m_writable = false;
        Log::app().error("defaults file %{public}s could not be opened; changes stay in memory", m_path);
        return;
    }
    const QByteArray bytes = file.readAll();
    file.close();

    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error == QJsonParseError::NoError && document.isObject()) {
        // An entry that does not decode reads as missing, so its key alone falls back to its
        // default; it is kept to be written back as it stood.
        const QJsonObject root = document.object();
        for (auto it = root.begin(); it != root.end(); ++it) {
            if (const std::optional<DefaultsValue> value = decode(it.value()))
                m_values.insert(it.key(), *value);
            else
                m_undecoded.insert(it.key(), it.value());
        }
        return;
    }

    const QString aside = asidePath(m_path);
    // After a successful rename the path is free and m_writable stays true, so the next save
    // starts a new file there.
    if (QFile::rename(m_path, aside)) {
        Log::app().error("defaults file %{public}s could not be parsed; moved aside to %{public}s", m_path, aside);
    } else {
        m_writable = false;
        Log::app().error("defaults file %{public}s could not be parsed nor moved aside; changes stay in memory",
                         m_path);
    }
}

// The caller must hold m_mutex, which is not recursive, so this must not lock it again. When the
// write fails, the change stays in memory and the next save tries again with the whole domain.
void FileDefaults::save()
{
    if (!m_writable)
        return;
    QJsonObject root = m_undecoded;
    for (auto it = m_values.constBegin(); it != m_values.constEnd(); ++it)
        root.insert(it.key(), encode(it.value()));

    const QFileInfo info(m_path);
    if (!QDir().mkpath(info.absolutePath())) {
        Log::app().error("defaults folder %{public}s could not be created", info.absolutePath());
        return;
    }
    QString error;
    if (!AtomicFile::write(m_path, QJsonDocument(root).toJson(QJsonDocument::Indented), &error))
        Log::app().error("defaults file %{public}s could not be written: %{public}s", m_path, error);
}

std::optional<DefaultsValue> FileDefaults::object(const QString& key) const
{
    std::lock_guard lock(m_mutex);
    const auto it = m_values.constFind(key);
    if (it == m_values.constEnd())
        return std::nullopt;
    return *it;
}

void FileDefaults::set(const QString& key, const DefaultsValue& value)
{
    std::lock_guard lock(m_mutex);
    // Keeps each key in only one of the two containers.
    m_undecoded.remove(key);
    m_values.insert(key, value);
    save();
}

void FileDefaults::remove(const QString& key)
{
    std::lock_guard lock(m_mutex);
    // An undecoded entry reads as missing but is still in the file, so removing it must save too.
    // A key found in neither container costs no write.
    const bool undecoded = m_undecoded.contains(key);
    m_undecoded.remove(key);
    if (m_values.remove(key) > 0 || undecoded)
        save();
}

} // namespace zelk
