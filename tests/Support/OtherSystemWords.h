#pragma once

#include <QRegularExpression>
#include <QString>

namespace zelk::test {

// The first place where `text` speaks of another system than the Linux desktop: a Mac (also
// in Russian), macOS, Apple, its settings app, its data folder, its Russian name for
// accessibility ("Универсальный доступ"), or the ⌥ and ⌘ key symbols.
// An empty text when there is none. Words count only whole ("pineapple" or "Machine" do not).
inline QString otherSystemWord(const QString& text)
{
    static const QRegularExpression words(
        QStringLiteral(R"(\b(?:Mac|Maca|Macs|macOS|Apple|Мак|Маке|Маку|Маком|Маки)\b|System Settings|)"
                       R"(Application Support|Системн\w* настройк\w*|Универсальн\w*|⌥|⌘)"),
        QRegularExpression::UseUnicodePropertiesOption);
    return words.match(text).captured();
}

} // namespace zelk::test
