/*
 * Writes a dictionary entry as a line of text, converts it to JSON and back, and hashes it.
 * Reading JSON is all or nothing: one missing or mistyped key, a malformed id or an unknown kind
 * rejects the whole entry. The kind is stored as a word, so kindRawValue and kindFromRawValue must
 * stay inverses, or saved entries would no longer load.
 */
#include "DictionaryEntry.h"

#include <QHashFunctions>
#include <QRegularExpression>

#include <utility>

namespace zelk {

namespace {

const QString kOffPrefix = QStringLiteral("# off: ");
const QString kArrow = QStringLiteral(" -> ");

// Only the hyphenated 36-character form is an id; QUuid::fromString would also take braces.
std::optional<QUuid> uuidFromText(const QString& text)
{
    // Compiled once and reused by later calls. The groups add up to 8 + 3 * 5 + 1 + 12 = 36
    // characters.
    static const QRegularExpression form(QStringLiteral("^[0-9A-Fa-f]{8}(-[0-9A-Fa-f]{4}){3}-[0-9A-Fa-f]{12}$"));
    if (!form.match(text).hasMatch())
        return std::nullopt;
    return QUuid::fromString(text);
}

} // namespace

DictionaryEntry::DictionaryEntry(Kind kind, QString write, QString hear, bool isEnabled)
    : kind(kind)
    , write(std::move(write))
    , hear(std::move(hear))
    , isEnabled(isEnabled)
{
}

DictionaryEntry::DictionaryEntry(QUuid id, Kind kind, QString write, QString hear, bool isEnabled)
    : id(id)
    , kind(kind)
    , write(std::move(write))
    , hear(std::move(hear))
    , isEnabled(isEnabled)
{
}

QString DictionaryEntry::fileLine() const
{
    // A term leaves out its heard text. A correction with hear "cute" and write "Qt" gives "cute
    // -> Qt", and "# off: cute -> Qt" when disabled.
    const QString body = kind == Kind::term ? write : hear + kArrow + write;
    return isEnabled ? body : kOffPrefix + body;
}

QJsonObject DictionaryEntry::toJson() const
{
    QJsonObject object;
    // QUuid prints lower-case digits; the id is stored in upper case, and uuidFromText accepts
    // either.
    object.insert(QStringLiteral("id"), id.toString(QUuid::WithoutBraces).toUpper());
    object.insert(QStringLiteral("kind"), kindRawValue(kind));
    object.insert(QStringLiteral("write"), write);
    object.insert(QStringLiteral("hear"), hear);
    object.insert(QStringLiteral("isEnabled"), isEnabled);
    return object;
}

std::optional<DictionaryEntry> DictionaryEntry::fromJson(const QJsonObject& object)
{
    const QJsonValue id = object.value(QStringLiteral("id"));
    const QJsonValue kind = object.value(QStringLiteral("kind"));
    const QJsonValue write = object.value(QStringLiteral("write"));
    const QJsonValue hear = object.value(QStringLiteral("hear"));
    const QJsonValue isEnabled = object.value(QStringLiteral("isEnabled"));
    // A missing key yields an undefined value, which fails these checks just as a wrong type does,
    // so no default is ever filled in.
    if (!id.isString() || !kind.isString() || !write.isString() || !hear.isString() || !isEnabled.isBool())
        return std::nullopt;
    const auto uuid = uuidFromText(id.toString());
    const auto parsedKind = kindFromRawValue(kind.toString());
    if (!uuid || !parsedKind)
        return std::nullopt;
    return DictionaryEntry(*uuid, *parsedKind, write.toString(), hear.toString(), isEnabled.toBool());
}

QString kindRawValue(DictionaryEntry::Kind kind)
{
    switch (kind) {
    case DictionaryEntry::Kind::term:
        return QStringLiteral("term");
    case DictionaryEntry::Kind::correction:
        return QStringLiteral("correction");
    }
    return {};
}

std::optional<DictionaryEntry::Kind> kindFromRawValue(const QString& rawValue)
{
    // The comparison is exact, so "Term" is an unknown kind.
    if (rawValue == QLatin1String("term"))
        return DictionaryEntry::Kind::term;
    if (rawValue == QLatin1String("correction"))
        return DictionaryEntry::Kind::correction;
    return std::nullopt;
}

size_t qHash(const DictionaryEntry& entry, size_t seed) noexcept
{
    // Equality must not ignore any field hashed here, or equal entries could get different hashes.
    return qHashMulti(seed, entry.id, static_cast<int>(entry.kind), entry.write, entry.hear, entry.isEnabled);
}

} // namespace zelk
