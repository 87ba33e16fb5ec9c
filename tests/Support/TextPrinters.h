#pragma once

// Lets GoogleTest show Qt texts readably (UTF-8, with line breaks and other controls
// escaped) when an expectation fails.

#include <QString>
#include <QStringList>

#include <ostream>

inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"';
    for (const char32_t c : text.toUcs4()) {
        if (c == U'\n')
            *out << "\\n";
        else if (c == U'\t')
            *out << "\\t";
        else if (c != U' ' && (QChar::category(c) == QChar::Other_Control || QChar::isMark(c) || QChar::isSpace(c)))
            *out << "\\u{" << std::hex << static_cast<unsigned>(c) << std::dec << '}';
        else
            *out << QString::fromUcs4(&c, 1).toUtf8().constData();
    }
    *out << '"';
}

inline void PrintTo(const QStringList& texts, std::ostream* out)
{
    *out << '[';
    for (qsizetype i = 0; i < texts.size(); ++i) {
        if (i > 0)
            *out << ", ";
        PrintTo(texts.at(i), out);
    }
    *out << ']';
}
