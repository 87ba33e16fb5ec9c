/*
 * Turns text into the acoustic model's phones in two stages. phones() has espeak-ng translate each
 * text clause by clause into its own phoneme names, then fromEspeak() splits these and maps each
 * through a fixed table. The library's state and the selected voice are shared by the whole
 * process, so one mutex is held from initialisation to the last text. Failure shows as empty
 * strings, not as an error.
 */
#include "EspeakPronunciation.h"

#include <QHash>
#include <QStringList>

#include <mutex>

#include <espeak-ng/speak_lib.h>

namespace zelk {

namespace {

// espeak-ng's American English phoneme names and the model's phones for each. Its r-coloured
// vowels and syllabic consonants become two phones where the model spells them so ("start" is
// AA R T, "bottle" ends in AH L); its flap and glottal stop are the T they stand for.
const QHash<QString, QString>& espeakToModel()
{
    // Keys are case-sensitive: "t" is T but "T" is TH. A value may hold several phones separated
    // by spaces, which fromEspeak() splits again.
    static const QHash<QString, QString> table = {
        // vowels
        {QStringLiteral("a"), QStringLiteral("AE")}, {QStringLiteral("aa"), QStringLiteral("AE")},
        {QStringLiteral("a#"), QStringLiteral("AH")}, {QStringLiteral("A:"), QStringLiteral("AA")},
        {QStringLiteral("A"), QStringLiteral("AA")}, {QStringLiteral("0"), QStringLiteral("AA")},
        {QStringLiteral("A@"), QStringLiteral("AA R")}, {QStringLiteral("O"), QStringLiteral("AO")},
        {QStringLiteral("O:"), QStringLiteral("AO")}, {QStringLiteral("O@"), QStringLiteral("AO R")},
        {QStringLiteral("o@"), QStringLiteral("AO R")}, {QStringLiteral("V"), QStringLiteral("AH")},
        {QStringLiteral("@"), QStringLiteral("AH")}, {QStringLiteral("@L"), QStringLiteral("AH L")},
        {QStringLiteral("3"), QStringLiteral("ER")}, {QStringLiteral("3:"), QStringLiteral("ER")},
        {QStringLiteral("E"), QStringLiteral("EH")}, {QStringLiteral("e"), QStringLiteral("EH")},
        {QStringLiteral("e@"), QStringLiteral("EH R")}, {QStringLiteral("I"), QStringLiteral("IH")},
        {QStringLiteral("i"), QStringLiteral("IY")}, {QStringLiteral("i:"), QStringLiteral("IY")},
        {QStringLiteral("i@"), QStringLiteral("IH R")}, {QStringLiteral("i@3"), QStringLiteral("IH R")},
        {QStringLiteral("U"), QStringLiteral("UH")}, {QStringLiteral("u"), QStringLiteral("UW")},
        {QStringLiteral("u:"), QStringLiteral("UW")}, {QStringLiteral("U@"), QStringLiteral("UH R")},
        {QStringLiteral("aI"), QStringLiteral("AY")}, {QStringLiteral("aI@"), QStringLiteral("AY ER")},
        {QStringLiteral("aI3"), QStringLiteral("AY ER")}, {QStringLiteral("aU"), QStringLiteral("AW")},
        {QStringLiteral("aU@"), QStringLiteral("AW ER")}, {QStringLiteral("aU3"), QStringLiteral("AW ER")},
        {QStringLiteral("eI"), QStringLiteral("EY")}, {QStringLiteral("oU"), QStringLiteral("OW")},
        {QStringLiteral("o"), QStringLiteral("OW")}, {QStringLiteral("OI"), QStringLiteral("OY")},
        // consonants
        {QStringLiteral("p"), QStringLiteral("P")}, {QStringLiteral("b"), QStringLiteral("B")},
        {QStringLiteral("t"), QStringLiteral("T")}, {QStringLiteral("d"), QStringLiteral("D")},
        {QStringLiteral("k"), QStringLiteral("K")}, {QStringLiteral("g"), QStringLiteral("G")},
        {QStringLiteral("f"), QStringLiteral("F")}, {QStringLiteral("v"), QStringLiteral("V")},
        {QStringLiteral("T"), QStringLiteral("TH")}, {QStringLiteral("D"), QStringLiteral("DH")},
        {QStringLiteral("s"), QStringLiteral("S")}, {QStringLiteral("z"), QStringLiteral("Z")},
        {QStringLiteral("S"), QStringLiteral("SH")}, {QStringLiteral("Z"), QStringLiteral("ZH")},
        {QStringLiteral("h"), QStringLiteral("HH")}, {QStringLiteral("tS"), QStringLiteral("CH")},
        {QStringLiteral("dZ"), QStringLiteral("JH")}, {QStringLiteral("m"), QStringLiteral("M")},
        {QStringLiteral("n"), QStringLiteral("N")}, {QStringLiteral("N"), QStringLiteral("NG")},
        {QStringLiteral("l"), QStringLiteral("L")}, {QStringLiteral("r"), QStringLiteral("R")},
        {QStringLiteral("j"), QStringLiteral("Y")}, {QStringLiteral("w"), QStringLiteral("W")},
        {QStringLiteral("x"), QStringLiteral("K")}, {QStringLiteral("C"), QStringLiteral("HH")},
        {QStringLiteral("?"), QStringLiteral("T")},
        // syllabic consonants
        {QStringLiteral("r-"), QStringLiteral("ER")}, {QStringLiteral("n-"), QStringLiteral("AH N")},
        {QStringLiteral("m-"), QStringLiteral("AH M")}, {QStringLiteral("l-"), QStringLiteral("AH L")},
    };
    return table;
}

bool isStressOrLengthMark(QChar c)
{
    // The colon is not among these marks, since it belongs to names such as "A:" and "3:".
    return c == u'\'' || c == u',' || c == u'%' || c == u'=';
}

QString modelPhones(QString name)
{
    // Marks stand in front of the name, so "'0" is looked up as "0" and gives AA.
    while (!name.isEmpty() && isStressOrLengthMark(name.front()))
        name.remove(0, 1);
    // A name made of marks alone has no phone.
    if (name.isEmpty())
        return {};
    const QHash<QString, QString>& table = espeakToModel();
    // The full name is tried first because some variants have entries of their own: "a#" is AH,
    // while its stem "a" is AE.
    if (const auto found = table.constFind(name); found != table.constEnd())
        return *found;
    // A variant of a phoneme ("I#", "O2", "t#") sounds close enough to the phoneme itself.
    while (name.size() > 1 && (name.back() == u'#' || name.back().isDigit()))
        name.chop(1);
    // Stripping stops at one character, so a name like "0" is not emptied. "O2" becomes "O" and
    // gives AO; a stem that is still unknown gives an empty string, which adds no phone.
    return table.value(name);
}

} // namespace

// For example, "k|'0|m|b|V|tS|@" becomes "K AA M B AH CH AH". Word boundaries are not kept: the
// phones of several words form one flat list.
QString EspeakPronunciation::fromEspeak(QStringView espeakPhonemes)
{
    QStringList phones;
    const QList<QStringView> words = espeakPhonemes.split(u' ', Qt::SkipEmptyParts);
    for (QStringView word : words) {
        for (QStringView name : word.split(u'|', Qt::SkipEmptyParts)) {
            const QString mapped = modelPhones(name.toString());
            // Splitting lets the check below compare single phones: "aI@" followed by "r-" is AY
            // ER and then ER, written as AY ER.
            for (const QString& phone : mapped.split(u' ', Qt::SkipEmptyParts)) {
                // espeak-ng writes an r-coloured vowel and a syllabic r side by side where the
                // model has one ER ("PostgreSQL").
                if (phone == QStringLiteral("ER") && !phones.isEmpty() && phones.back() == phone)
                    continue;
                phones << phone;
            }
        }
    }
    return phones.join(u' ');
}

QString EspeakPronunciation::phones(const QString& word)
{
    // The list overload returns one entry per text, even on failure, so entry 0 is this word's.
    return phones(QStringList{word}, "en-us").value(0);
}

QStringList EspeakPronunciation::phones(const QStringList& texts, const char* voice)
{
    // These live as long as the process, like the library state they describe, and are read and
    // written only under the mutex.
    static std::mutex mutex;
    static bool ready = false;
    static bool tried = false;
    static QByteArray current;
    std::lock_guard lock(mutex);
    // Initialisation is attempted once; after a failure every later call returns empty strings
    // without trying again.
    if (!tried) {
        tried = true;
        // Only the phoneme translation is used: no audio device is opened.
        ready = espeak_Initialize(AUDIO_OUTPUT_SYNCHRONOUS, 0, nullptr, espeakINITIALIZE_DONT_EXIT) > 0;
    }
    QStringList out;
    // The voice is switched only when it differs from the last one selected. `current` starts
    // empty, so the first call selects its voice explicitly.
    if (!ready || (current != voice && espeak_SetVoiceByName(voice) != EE_OK)) {
        // Forgetting the voice makes the next call select one again instead of relying on what the
        // failed switch left behind.
        current.clear();
        // One null string per text keeps the result's indexes in line with those of `texts`.
        for (qsizetype i = 0; i < texts.size(); ++i)
            out << QString();
        return out;
    }
    current = voice;
    for (const QString& text : texts) {
        // `at` points into these bytes, so they must stay alive and unchanged until the loop ends.
        const QByteArray bytes = text.toUtf8();
        const void* at = bytes.constData();
        QString espeak;
        // One clause at a time; the library moves `at` on and sets it to null at the end.
        while (at) {
            // The separator character goes into the mode from bit 8 up; the low bits stay zero,
            // which selects espeak-ng's ASCII phoneme names, the table's keys, rather than IPA.
            const char* clause = espeak_TextToPhonemes(&at, espeakCHARS_UTF8, int(u'|') << 8);
            if (!clause)
                break;
            // The text is copied before the next call reuses the library's buffer. The space keeps
            // the last phoneme of one clause from merging with the first of the next, and
            // fromEspeak() skips the empty part it leaves in front.
            espeak += QLatin1Char(' ') + QString::fromUtf8(clause);
        }
        out << fromEspeak(espeak);
    }
    return out;
}

} // namespace zelk
