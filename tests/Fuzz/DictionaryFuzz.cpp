// The user's dictionary file, which any text editor may have written: read by its line forms,
// then written back by the store (a delete that matches nothing saves every entry). The second
// reading must equal the first, and a file that could not be read is never saved over.

#include "FuzzTarget.h"
#include "QtFuzzEnvironment.h"

#include "ZELK/Dictionary/DictionaryStore.h"

#include <QDir>
#include <QStringDecoder>

using zelk::DictionaryEntry;
using zelk::DictionaryStore;
using zelk::fuzz::expect;

namespace {

QString g_folder;

// Order counts: the same entries in another sequence compare as different, so a save that reorders
// the file fails the check.
bool sameEntries(const QList<DictionaryEntry>& a, const QList<DictionaryEntry>& b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (a[i].kind != b[i].kind || a[i].write != b[i].write || a[i].hear != b[i].hear
            || a[i].isEnabled != b[i].isEnabled)
            return false;
    }
    return true;
}

// Covers the tab and Unicode space separators such as U+00A0. A line feed is a control character
// and not in this set, so checkEntry looks for it separately.
bool isHorizontalSpace(QChar c)
{
    return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space;
}

void checkEntry(const DictionaryEntry& entry)
{
    expect(!entry.write.isEmpty(), "an entry reads with nothing to write");
    expect(entry.kind == DictionaryEntry::Kind::correction ? !entry.hear.isEmpty() : entry.hear.isEmpty(),
           "a term reads with a heard text, or a correction without one");
    for (const QString* text : {&entry.write, &entry.hear}) {
        expect(!text->contains(QLatin1Char('\n')), "an entry reads with a line feed in it");
        // front() and back() need a non-empty string, so isEmpty() is asked first; a term's heard
        // text is empty here by the check above.
        expect(text->isEmpty() || (!isHorizontalSpace(text->front()) && !isHorizontalSpace(text->back())),
               "an entry reads with white space at an end, which reading trims");
    }
    // The arrow is barred only from the text before it. A correction that hears "a" and writes
    // "b->c" passes, while a term "a->b" would look like a correction.
    if (entry.kind == DictionaryEntry::Kind::term)
        expect(!entry.write.contains(QLatin1String("->")), "a term reads with an arrow in it");
    else
        expect(!entry.hear.contains(QLatin1String("->")), "a heard text reads with an arrow in it");
    // The text tested is the one its line begins with: the written text of a term, the heard text
    // of a correction. A disabled entry is exempt.
    if (entry.isEnabled)
        expect(!(entry.kind == DictionaryEntry::Kind::term ? entry.write : entry.hear).startsWith(QLatin1Char('#')),
               "an enabled entry reads with a line that starts a comment");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    zelk::fuzz::prepareQtProcess(argc, argv);
    g_folder = zelk::fuzz::temporaryRoot() + QStringLiteral("/dictionary");
    QDir().mkpath(g_folder);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    zelk::fuzz::beginQtInput();
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const QString path = g_folder + QStringLiteral("/dictionary.txt");
    zelk::fuzz::writeWholeFile(path, bytes);

    // Stateless makes a sequence cut off at the end of the input an error, instead of holding it
    // back for a next chunk.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringConverter::Flag::Stateless);
    // The decoder's call returns a proxy that decodes when it is converted to QString. With auto
    // here, hasError() would be asked before any byte was decoded.
    const QString decoded = utf8(bytes);
    Q_UNUSED(decoded)
    const bool readable = !utf8.hasError();

    QList<DictionaryEntry> first;
    {
        DictionaryStore store(g_folder);
        first = store.entries();
        if (!readable)
            expect(first.isEmpty(), "a file that is not UTF-8 reads with entries");
        for (const DictionaryEntry& entry : first)
            checkEntry(entry);

        const auto refusal = store.delete_(DictionaryEntry(DictionaryEntry::Kind::term, QStringLiteral("absent")));
        // One bad byte such as 0xFF is enough to come here. The checks after the block need a
        // rewritten file, so the input ends with this branch.
        if (!readable) {
            expect(refusal == zelk::DictionaryEditRefusal::unreadableFile, "a file that could not be read takes a save");
            expect(zelk::fuzz::readWholeFile(path, "the unreadable file is gone") == bytes, "a file that could not be read was saved over");
            return 0;
        }
        expect(!refusal.has_value(), "a delete of a readable file was refused");
        expect(sameEntries(store.entries(), first), "a delete that matches nothing changed the entries");
    }

    // The input need not have a header but the saved file must, so the two may differ in bytes.
    // What has to survive is the list of entries, read here through parse() without a store.
    const QByteArray written = zelk::fuzz::readWholeFile(path, "the written file cannot be read");
    expect(written.startsWith(DictionaryStore::header().toUtf8()), "the written file does not start with the header");
    expect(written.endsWith('\n'), "the written file does not end with a line feed");
    expect(sameEntries(DictionaryStore::parse(QString::fromUtf8(written)), first),
           "the written file reads as other entries than the file it was read from");

    // Reading what was written and writing it again changes no byte.
    DictionaryStore again(g_folder);
    // This store was built from the folder alone, so equal entries come from the file and not from
    // the first store's memory.
    expect(sameEntries(again.entries(), first), "the store reads the written file as other entries");
    expect(!again.delete_(DictionaryEntry(DictionaryEntry::Kind::term, QStringLiteral("absent"))).has_value(),
           "a delete of the written file was refused");
    expect(zelk::fuzz::readWholeFile(path, "the file written again cannot be read") == written, "writing the entries again changed the file");
    return 0;
}
