#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>

namespace zelk {

// Pronunciations for words the recogniser's dictionary lacks, in the acoustic model's phone set
// (the 39 phones of the US English model, as in "K AA M B UW CH AH"). espeak-ng's English
// letter-to-sound rules guess the phonemes; a table of ours maps its phoneme names onto the
// model's phones.
class EspeakPronunciation {
public:
    // The phones of `word` as espeak-ng's American English voice says it, separated by spaces;
    // empty when espeak-ng cannot be used or says nothing we can map. Any thread: calls into
    // the library are serialised, since it keeps one global state.
    static QString phones(const QString& word);
    // The phones of each of `texts` as the espeak-ng voice `voice` ("en-us", "en") says it, in
    // order; an empty text where that voice cannot be used. Changing the voice costs about half
    // a millisecond, so many words are read with one voice at a time.
    static QStringList phones(const QStringList& texts, const char* voice);

    // The model's phones for espeak-ng's phoneme names, as espeak_TextToPhonemes writes them with
    // '|' between phonemes and a space between words ("k|'0|m|b|V|tS|@"). Stress marks and
    // pauses are dropped; a name the table lacks is dropped too, after trying it without its
    // variant mark ("I#" is "I").
    static QString fromEspeak(QStringView espeakPhonemes);
};

} // namespace zelk
