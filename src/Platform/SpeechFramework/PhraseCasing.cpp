/*
 * Pairs each dictionary phrase's lower-case words with its written ones, then rewrites recognised
 * text wherever a run of words equals a lower-case list. The constructor and recogniserWords both
 * go through writtenWords and then lower-case, so the words handed out for recognition are the
 * ones apply looks for. The comparison is exact, so text that is not lower-case stays as it is.
 */
#include "PhraseCasing.h"

#include <QRegularExpression>

#include <algorithm>

namespace zelk {

namespace {

// Letters and digits carry a word; so do the pluses and sharps of names like "C++" and "F#".
bool keepsAtEdge(QChar c)
{
    return c.isLetterOrNumber() || c == u'+' || c == u'#';
}

QString trimmedWord(QString word)
{
    // Both ends move inwards to the first character worth keeping: "(C++)," gives "C++", and "--"
    // leaves an empty word.
    qsizetype begin = 0;
    qsizetype end = word.size();
    while (begin < end && !keepsAtEdge(word.at(begin)))
        ++begin;
    while (end > begin && !keepsAtEdge(word.at(end - 1)))
        --end;
    return word.mid(begin, end - begin);
}

QStringList writtenWords(const QString& phrase)
{
    QStringList words;
    for (const QString& word : phrase.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts)) {
        const QString trimmed = trimmedWord(word);
        if (!trimmed.isEmpty())
            words << trimmed;
    }
    return words;
}

} // namespace

PhraseCasing::PhraseCasing(const QStringList& phrases)
{
    for (const QString& phrase : phrases) {
        const QStringList written = writtenWords(phrase);
        // An empty form would match everywhere and advance apply by nothing, so its loop would
        // never end.
        if (written.isEmpty())
            continue;
        QStringList heard;
        for (const QString& word : written)
            heard << word.toLower();
        m_forms.append(Form{heard, written});
    }
    // Longer phrases first, so that "Visual Studio Code" wins over "Visual Studio"; among equals
    // the dictionary's order stands.
    std::stable_sort(m_forms.begin(), m_forms.end(),
                     [](const Form& a, const Form& b) { return a.heard.size() > b.heard.size(); });
}

QStringList PhraseCasing::recogniserWords(const QString& phrase)
{
    QStringList words = writtenWords(phrase);
    for (QString& word : words)
        word = word.toLower();
    return words;
}

QString PhraseCasing::apply(const QString& recognised) const
{
    if (m_forms.isEmpty())
        return recognised;
    // Empty parts are kept, so doubled spaces survive the join.
    const QStringList words = recognised.split(u' ');
    QStringList out;
    qsizetype at = 0;
    while (at < words.size()) {
        const Form* match = nullptr;
        for (const Form& form : m_forms) {
            // The length check comes first because std::equal reads as many words as the phrase
            // has.
            if (at + form.heard.size() <= words.size()
                && std::equal(form.heard.begin(), form.heard.end(), words.begin() + at)) {
                match = &form;
                break;
            }
        }
        if (match) {
            out << match->written;
            at += match->heard.size();
        } else {
            out << words.at(at);
            ++at;
        }
    }
    return out.join(u' ');
}

} // namespace zelk
