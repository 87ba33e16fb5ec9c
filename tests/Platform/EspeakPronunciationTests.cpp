#include "Platform/SpeechFramework/EspeakPronunciation.h"

#include <QSet>
#include <QStringList>
#include <gtest/gtest.h>

namespace zelk {
namespace {

// The phones of the US English acoustic model; nothing else may reach the recogniser.
const QSet<QString>& modelPhones()
{
    static const QSet<QString> phones = [] {
        QSet<QString> set;
        for (const char* phone : {"AA", "AE", "AH", "AO", "AW", "AY", "B",  "CH", "D",  "DH", "EH", "ER", "EY",
                                  "F",  "G",  "HH", "IH", "IY", "JH", "K",  "L",  "M",  "N",  "NG", "OW", "OY",
                                  "P",  "R",  "S",  "SH", "T",  "TH", "UH", "UW", "V",  "W",  "Y",  "Z",  "ZH"})
            set.insert(QString::fromLatin1(phone));
        return set;
    }();
    return phones;
}

TEST(EspeakPronunciation, EspeakPhonemesBecomeTheModelsPhones)
{
    // espeak-ng's American English phonemes for the word, as its library writes them.
    struct Row {
        const char* word;
        const char* espeak;
        const char* phones;
    };
    const Row rows[] = {
        {"kombucha", "k|'0|m|b|V|tS|@", "K AA M B AH CH AH"},
        {"grafana", "g|r|a|f|'A:|n|@", "G R AE F AA N AH"},
        // Variant marks fall back to the plain phoneme; the flap is a T.
        {"terraform", "t|'E|r|a#|f|,O@|m", "T EH R AH F AO R M"},
        {"redis", "r|I#|d|i|z", "R IH D IY Z"},
        {"jupyter", "dZ|'V|p|aI|t#|3", "JH AH P AY T ER"},
        // Syllabic consonants and r-coloured diphthongs take two phones.
        {"bottle", "b|'0|t#|@L", "B AA T AH L"},
        {"button", "b|'V|?|n-", "B AH T AH N"},
        {"fire", "f|'aI3", "F AY ER"},
        {"near", "n|'i@3", "N IH R"},
        // An r-coloured vowel before a syllabic r is one ER; words of one name run together.
        {"postgresql", "p|'oU|s|t|g|3|r- ,E|s|k|j|,u:|'E|l", "P OW S T G ER EH S K Y UW EH L"},
        // Pauses and marks that are no phonemes are dropped.
        {"gpt-4", "dZ|,i:|p|,i:|t|'i: _ f|'o@", "JH IY P IY T IY F AO R"},
        {"sing", "s|'I|N", "S IH NG"},
        {"", "", ""},
    };
    for (const Row& row : rows)
        EXPECT_EQ(EspeakPronunciation::fromEspeak(QString::fromUtf8(row.espeak)), QString::fromLatin1(row.phones))
            << row.word;
}

TEST(EspeakPronunciation, UnknownNamesAreDroppedNotPassedOn)
{
    EXPECT_EQ(EspeakPronunciation::fromEspeak(u"k|@|~|Q|t"), QStringLiteral("K AH T"));
}

TEST(EspeakPronunciation, WordsTheRecogniserLacksGetTheModelsPhones)
{
    for (const char* word : {"kombucha", "okonkwo", "kubernetes", "PostgreSQL", "C++", "Zabbix"}) {
        const QString phones = EspeakPronunciation::phones(QString::fromUtf8(word));
        const QStringList list = phones.split(u' ', Qt::SkipEmptyParts);
        ASSERT_GE(list.size(), 3) << word << ": " << phones.toStdString();
        for (const QString& phone : list)
            EXPECT_TRUE(modelPhones().contains(phone)) << word << ": " << phone.toStdString();
    }
    EXPECT_EQ(EspeakPronunciation::phones(QStringLiteral("kombucha")), QStringLiteral("K AA M B AH CH AH"));
}

} // namespace
} // namespace zelk
