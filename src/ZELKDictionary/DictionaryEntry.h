#pragma once

#include <QJsonObject>
#include <QString>
#include <QUuid>

#include <optional>

namespace zelk {

// One entry of the user's dictionary: a term the speech engine is told exists, or a
// correction that rewrites a heard text into a written one. A plain value; all fields are
// mutable. The id lives only while the program runs (the dictionary file does not keep it).
struct DictionaryEntry {
    enum class Kind { term, correction };

    QUuid id = QUuid::createUuid();
    Kind kind = Kind::term;
    // A term's text, or a correction's replacement.
    QString write;
    // A correction's heard text; empty for a term.
    QString hear;
    bool isEnabled = true;

    DictionaryEntry(Kind kind, QString write, QString hear = {}, bool isEnabled = true);
    DictionaryEntry(QUuid id, Kind kind, QString write, QString hear = {}, bool isEnabled = true);

    // The entry's line in the dictionary file, without a line break: the term's text, or
    // "heard -> written"; "# off: " in front when the entry is switched off. Texts are
    // written as they are, without escaping.
    QString fileLine() const;

    // The keyed form: "id", "kind", "write", "hear", "isEnabled". Decoding gives nothing
    // when a key is missing or holds a value of the wrong type or an unknown kind.
    QJsonObject toJson() const;
    static std::optional<DictionaryEntry> fromJson(const QJsonObject& object);

    // All five fields, the id included.
    friend bool operator==(const DictionaryEntry&, const DictionaryEntry&) = default;
};

// "term" or "correction".
QString kindRawValue(DictionaryEntry::Kind kind);
std::optional<DictionaryEntry::Kind> kindFromRawValue(const QString& rawValue);

size_t qHash(const DictionaryEntry& entry, size_t seed = 0) noexcept;

} // namespace zelk
