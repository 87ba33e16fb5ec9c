#include "Platform/SpeechFramework/EspeakPronunciation.h"
#include "Platform/SpeechFramework/WordPronunciations.h"
#include "TextPrinters.h"

#include <QHash>
#include <QSet>
#include <gtest/gtest.h>

namespace zelk {
namespace {

// A few words of the recogniser's dictionary, as its lookup gives them.
WordPronunciations::Lookup dictionary(const QHash<QString, QString>& words)
{
    return [words](const QString& word) { return words.value(word); };
}

TEST(WordPronunciations, TheWrittenSyllablesOfAWord)
{
    struct Row {
        const char* word;
        const char* syllables;
    };
    const Row rows[] = {
        {"kombucha", "kom bu cha"},
        {"redis", "re dis"},
        {"okonkwo", "o konkwo"},
        {"kubernetes", "ku ber ne tes"},
        {"terraform", "ter ra form"},
        // A final silent e makes no syllable; "ch", "th" and the like are one consonant.
        {"ansible", "an sible"},
        {"bike", "bike"},
        {"ketchup", "ket chup"},
        {"mothership", "mo ther ship"},
        // Three consonants in a row stay together, and so does a word without vowels.
        {"nextcloud", "nextcloud"},
        {"c++", "c++"},
        {"a", "a"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(WordPronunciations::syllables(QString::fromUtf8(row.word)).join(u' '), QString::fromUtf8(row.syllables))
            << row.word;
}

TEST(WordPronunciations, AWordMadeOfTwoDictionaryWords)
{
    const WordPronunciations::Lookup known = dictionary({
        {QStringLiteral("red"), QStringLiteral("R EH D")},
        {QStringLiteral("is"), QStringLiteral("IH Z")},
        {QStringLiteral("sun"), QStringLiteral("S AH N")},
        {QStringLiteral("flower"), QStringLiteral("F L AW ER")},
        {QStringLiteral("sunflow"), QStringLiteral("S AH N F L OW")},
        {QStringLiteral("er"), QStringLiteral("ER")},
        {QStringLiteral("a"), QStringLiteral("AH")},
        {QStringLiteral("ab"), QStringLiteral("AE B")},
    });
    struct Row {
        const char* word;
        const char* phones;
    };
    const Row rows[] = {
        {"redis", "R EH D IH Z"},
        // The most even split wins over "sunflow" and "er".
        {"sunflower", "S AH N F L AW ER"},
        // Parts of one letter, or two parts of two letters, are too short to trust.
        {"ared", ""},
        {"isis", ""},
        {"abab", ""},
        {"kombucha", ""},
    };
    for (const Row& row : rows)
        EXPECT_EQ(WordPronunciations::compound(QString::fromUtf8(row.word), known), QString::fromUtf8(row.phones))
            << row.word;
}

// The readings each word gets, in order: espeak-ng's American reading first, then the word as
// two dictionary words, the syllables read one by one, and the British reading, each only
// when it differs from those before.
TEST(WordPronunciations, TheReadingsOfWordsTheRecogniserLacks)
{
    const WordPronunciations::Lookup known = dictionary({
        {QStringLiteral("red"), QStringLiteral("R EH D")},
        {QStringLiteral("is"), QStringLiteral("IH Z")},
    });
    struct Row {
        const char* word;
        QStringList readings;
    };
    const Row rows[] = {
        {"kombucha", {QStringLiteral("K AA M B AH CH AH"), QStringLiteral("K AA M B UW CH AA")}},
        {"redis", {QStringLiteral("R IH D IY Z"), QStringLiteral("R EH D IH Z"), QStringLiteral("R IY D IH S")}},
        {"okonkwo",
         {QStringLiteral("AA K AO NG K W OW"), QStringLiteral("OW K AO NG K W OW"), QStringLiteral("AA K AA NG K W OW")}},
    };
    QStringList words;
    for (const Row& row : rows)
        words << QString::fromUtf8(row.word);
    const QList<QStringList> readings = WordPronunciations::of(words, known);
    ASSERT_EQ(readings.size(), qsizetype(std::size(rows)));
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        EXPECT_EQ(readings.at(qsizetype(i)), rows[i].readings) << rows[i].word;
        EXPECT_EQ(readings.at(qsizetype(i)).value(0), EspeakPronunciation::phones(words.at(qsizetype(i))))
            << rows[i].word;
    }
}

TEST(WordPronunciations, NoWordsNoReadings)
{
    EXPECT_TRUE(WordPronunciations::of({}, dictionary({})).isEmpty());
}

} // namespace
} // namespace zelk
