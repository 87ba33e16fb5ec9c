/*
 * Checks how a dictionary phrase is cut into the words a recogniser would report, and how apply()
 * puts the dictionary's spelling back into recognised text. Both tests are tables of input and
 * expected output; a failing row prints its input.
 */
#include "Platform/SpeechFramework/PhraseCasing.h"

#include <gtest/gtest.h>

namespace zelk {
namespace {

TEST(PhraseCasing, TheRecognisersWordsOfAPhrase)
{
    struct Row {
        const char* phrase;
        QStringList words;
    };
    // Punctuation goes only at the edges of a word: the dot in "node.js", the apostrophe in
    // "o'brien" and the plus signs of "c++" stay. A phrase with nothing but dashes and dots gives
    // no words.
    const Row rows[] = {
        {"PostgreSQL", {QStringLiteral("postgresql")}},
        {"  Visual   Studio Code ", {QStringLiteral("visual"), QStringLiteral("studio"), QStringLiteral("code")}},
        {"C++", {QStringLiteral("c++")}},
        {"\"Node.js,\"", {QStringLiteral("node.js")}},
        {"O'Brien", {QStringLiteral("o'brien")}},
        {"— ...", {}},
    };
    for (const Row& row : rows)
        EXPECT_EQ(PhraseCasing::recogniserWords(QString::fromUtf8(row.phrase)), row.words) << row.phrase;
}

TEST(PhraseCasing, RecognisedPhrasesAreWrittenAsTheDictionaryWritesThem)
{
    // "Visual Studio" is also the start of "Visual Studio Code", so the rows can tell the longest
    // match from the first one found.
    const PhraseCasing casing({QStringLiteral("PostgreSQL"), QStringLiteral("McAllister"),
                               QStringLiteral("Visual Studio"), QStringLiteral("Visual Studio Code"),
                               QStringLiteral("C++")});
    struct Row {
        const char* heard;
        const char* written;
    };
    const Row rows[] = {
        {"we use postgresql at work", "we use PostgreSQL at work"},
        {"ask mcallister", "ask McAllister"},
        // The longest phrase wins; a part of a phrase alone is left as heard.
        {"open visual studio code now", "open Visual Studio Code now"},
        {"open visual studio", "open Visual Studio"},
        {"the studio code", "the studio code"},
        {"c++ and postgresql", "C++ and PostgreSQL"},
        // Only whole words match.
        {"postgresqls", "postgresqls"},
        {"", ""},
    };
    for (const Row& row : rows)
        EXPECT_EQ(casing.apply(QString::fromUtf8(row.heard)), QString::fromUtf8(row.written)) << row.heard;
    // With no phrases the text comes back unchanged.
    EXPECT_EQ(PhraseCasing().apply(QStringLiteral("postgresql")), QStringLiteral("postgresql"));
}

} // namespace
} // namespace zelk
