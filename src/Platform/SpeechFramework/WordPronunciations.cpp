/*
 * Builds candidate phone strings for words by combining espeak-ng readings with readings pieced
 * together from words the recogniser knows. The words and their syllable spellings go to espeak-ng
 * in one American and one British batch, and the answers are merged per word by index, without
 * empty or repeated ones.
 */
#include "WordPronunciations.h"

#include "EspeakPronunciation.h"

#include <algorithm>
#include <utility>

namespace zelk {

namespace {

bool isVowel(QChar c)
{
    return QStringView(u"aeiouy").contains(c);
}

// Consonant pairs that spell one sound, or whose first letter is read by the second.
bool isDigraph(QChar first, QChar second)
{
    static const QStringList pairs = {QStringLiteral("ch"), QStringLiteral("sh"), QStringLiteral("th"),
                                      QStringLiteral("ph"), QStringLiteral("ck"), QStringLiteral("qu"),
                                      QStringLiteral("gh"), QStringLiteral("wh")};
    return pairs.contains(QString(first) + second);
}

} // namespace

QStringList WordPronunciations::syllables(const QString& word)
{
    QStringList parts;
    QString part;
    const qsizetype n = word.size();
    // A vowel at `at` that is not a final silent e.
    const auto sounded = [&](qsizetype at) { return at < n && isVowel(word.at(at)) && !(at + 1 == n && word.at(at) == u'e'); };
    // Whether a syllable may start at `at`: a consonant, or a pair read as one, and a vowel.
    const auto startsSyllable = [&](qsizetype at) {
        if (at >= n || isVowel(word.at(at)))
            return false;
        return sounded(at + 1) || (at + 1 < n && isDigraph(word.at(at), word.at(at + 1)) && sounded(at + 2));
    };
    for (qsizetype i = 0; i < n; ++i) {
        part += word.at(i);
        const qsizetype next = i + 1;
        const bool afterVowel = isVowel(word.at(i));
        // A consonant after a vowel closes its syllable only when another consonant follows that
        // does not pair with it. In "kombucha" the m before b does so, and the u ends the next
        // part because "ch" and a vowel follow: kom|bu|cha.
        const bool betweenConsonants = !afterVowel && i > 0 && isVowel(word.at(i - 1)) && next < n
            && !isVowel(word.at(next)) && !isDigraph(word.at(i), word.at(next));
        if ((afterVowel || betweenConsonants) && startsSyllable(next))
            parts << std::exchange(part, QString());
    }
    // The rest is the last syllable. "make" comes out whole, as its final e cannot start one.
    if (!part.isEmpty())
        parts << part;
    return parts;
}

QString WordPronunciations::compound(const QString& word, const Lookup& known)
{
    QString best;
    qsizetype bestShorter = 0;
    // The bounds keep two letters on each side and the length test rejects 2 + 2, so a word needs
    // five letters to split. Among equally even splits the earliest wins.
    for (qsizetype at = 2; at + 2 <= word.size(); ++at) {
        const QString first = word.left(at);
        const QString second = word.mid(at);
        const qsizetype shorter = std::min(first.size(), second.size());
        if (std::max(first.size(), second.size()) < 3 || shorter <= bestShorter)
            continue;
        const QString a = known(first);
        if (a.isEmpty())
            continue;
        const QString b = known(second);
        if (b.isEmpty())
            continue;
        best = a + u' ' + b;
        bestShorter = shorter;
    }
    return best;
}

QList<QStringList> WordPronunciations::of(const QStringList& words, const Lookup& known)
{
    // Each voice reads every word in one go.
    QStringList american = words;
    // Appends one entry per word, an empty one for a single syllable, so that entry words.size() +
    // i belongs to word i: "redis", "make" become "redis", "make", "re dis", "".
    for (const QString& word : words) {
        const QStringList parts = syllables(word);
        american << (parts.size() > 1 ? parts.join(u' ') : QString());
    }
    const QStringList read = EspeakPronunciation::phones(american, "en-us");
    const QStringList british = EspeakPronunciation::phones(words, "en");

    QList<QStringList> out;
    for (qsizetype i = 0; i < words.size(); ++i) {
        QStringList readings;
        const auto add = [&](const QString& phones) {
            if (!phones.isEmpty() && !readings.contains(phones))
                readings << phones;
        };
        // value() gives an empty string past the end of a short list, which add() drops.
        add(read.value(i));
        add(compound(words.at(i), known));
        if (!american.at(words.size() + i).isEmpty())
            add(read.value(words.size() + i));
        add(british.value(i));
        out << readings;
    }
    return out;
}

} // namespace zelk
