#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

namespace zelk {

// The readings of words that the recogniser's dictionary lacks, as the acoustic model's phones.
// A name or a product is said in more than one way, and espeak-ng's one guess is often not the
// speaker's: "Redis" is "red is" to most, "Okafor" is "okay for", "kombucha" is read syllable by
// syllable. Each word gets up to four readings, each of which the recogniser may hear:
//  - espeak-ng's American English reading of the word;
//  - the word as two words of the recogniser's own dictionary, said one after the other;
//  - espeak-ng's reading of the written syllables, each said as if on its own (full vowels
//    where the whole word's reading reduces them);
//  - espeak-ng's British English reading.
// The syllable and British readings add as many terms heard again as the other two together
// (bench_dictionary_terms); no reading changed the ordinary sentences' errors.
class WordPronunciations {
public:
    // The recogniser's own phones for a word of its dictionary; empty when it lacks the word.
    using Lookup = std::function<QString(const QString& word)>;

    // The distinct readings of each of `words` (lower case, as the recogniser hears them), in
    // order, the first the likeliest; a word without any (espeak-ng unusable and no parts the
    // recogniser knows) has an empty list. Any thread; `known` is called on the caller's.
    static QList<QStringList> of(const QStringList& words, const Lookup& known);

    // The written syllables of `word`: a break after a vowel that a consonant and a vowel
    // follow ("re|dis"), and between two consonants that a vowel follows ("kom|bu"), where "ch",
    // "sh", "th", "ph", "ck", "qu", "gh" and "wh" count as one consonant ("bu|cha"); a final
    // silent e is no vowel.
    static QStringList syllables(const QString& word);
    // The phones of `word` as two words of the recogniser's dictionary said one after the other,
    // each of at least two letters and one of at least three, the most even split first
    // ("redis" is "red" and "is"); empty when there is no such split.
    static QString compound(const QString& word, const Lookup& known);
};

} // namespace zelk
