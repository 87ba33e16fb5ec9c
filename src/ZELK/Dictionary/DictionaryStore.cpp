/*
 * Keeps a list of dictionary entries in step with a text file that people may also edit by hand.
 * Reading runs from load() through parse() to setEntries(); an edit is checked by refusal(),
 * applied to a copy of the list, announced, and then saved as a whole new file. m_knownBytes holds
 * the bytes last read or written, so that fileEvent() can tell an outside change from the store's
 * own save. While m_readable is false, edits are refused, which keeps a file that could not be
 * read from being overwritten.
 */
#include "DictionaryStore.h"

#include "Platform/Files/AtomicFile.h"
#include "Platform/Files/PrivateFiles.h"
#include "Platform/Log/Log.h"
#include "ZELK/Search/LocalizedSearch.h"
#include "ZELK/History/RunLog.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace zelk {

namespace {

const QString kFileName = QStringLiteral("dictionary.txt");
const QString kArrow = QStringLiteral("->");

// Space, tab and the other Unicode space separators; never a line break.
bool isHorizontalSpace(QChar c)
{
    return c == u'\t' || c.category() == QChar::Separator_Space;
}

QString trimHorizontal(QStringView text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    // A text of nothing but spaces moves begin up to end, the second loop then has nothing to do,
    // and the result is empty.
    while (begin < end && isHorizontalSpace(text.at(begin)))
        ++begin;
    while (end > begin && isHorizontalSpace(text.at(end - 1)))
        --end;
    return text.mid(begin, end - begin).toString();
}

// What reading trims from a line and from each text in it: horizontal space, and carriage
// returns, which belong to a CR LF line end (or to a run of them) and which a text written
// back at the end of its line could not keep.
QString trimForReading(QStringView text)
{
    const auto trimmable = [](QChar c) { return c == u'\r' || isHorizontalSpace(c); };
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && trimmable(text.at(begin)))
        ++begin;
    while (end > begin && trimmable(text.at(end - 1)))
        --end;
    return text.mid(begin, end - begin).toString();
}

// Stricter than parse(), which splits at line feeds alone: the vertical tab, form feed, next line,
// line separator and paragraph separator are refused as well.
bool containsLineBreak(const QString& text)
{
    for (const QChar c : text) {
        switch (c.unicode()) {
        case u'\n':
        case u'\r':
        case u'\v':
        case u'\f':
        case 0x0085:
        case 0x2028:
        case 0x2029:
            return true;
        default:
            break;
        }
    }
    return false;
}

// Writes `bytes` to a missing `path` in one step, never replacing a file that appeared
// meanwhile: the content goes to a temporary file first, which is then hard-linked to the
// path (a link fails when the path exists).
void createExclusively(const QString& path, const QByteArray& bytes)
{
    // The POSIX calls below need the name as bytes in the file system's encoding.
    const QByteArray target = QFile::encodeName(path);
    // The temporary file stands beside the target because a hard link cannot cross file systems.
    // mkstemp() fills in the six X characters in place, hence the writable copy.
    QByteArray temporary = target + ".XXXXXX";
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0)
        return;
    bool written = ::write(fd, bytes.constData(), size_t(bytes.size())) == bytes.size();
    // fsync() stands first in the condition so that it runs even after a short write. The name is
    // linked only once the content has been flushed.
    written = ::fsync(fd) == 0 && written;
    ::close(fd);
    // EEXIST means that another file took the path first; that file stays and the temporary one is
    // dropped.
    if (written && ::link(temporary.constData(), target.constData()) != 0 && errno != EEXIST) {
        // A file system without hard links: fall back to an exclusive create.
        const int direct = ::open(target.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (direct >= 0) {
            [[maybe_unused]] const ssize_t n = ::write(direct, bytes.constData(), size_t(bytes.size()));
            ::close(direct);
        }
    }
    ::unlink(temporary.constData());
}

} // namespace

QString describe(DictionaryEditRefusal refusal, AppLanguage::Resolved language)
{
    const bool ru = language == AppLanguage::Resolved::ru;
    switch (refusal) {
    case DictionaryEditRefusal::unreadableFile:
        return ru ? QStringLiteral("Файл словаря не читается, поэтому он не меняется. Сначала исправьте или удалите dictionary.txt.")
                  : QStringLiteral("The dictionary file can't be read, so it isn't changed. Fix or remove dictionary.txt first.");
    case DictionaryEditRefusal::lineBreak:
        return ru ? QStringLiteral("Запись не может содержать перевод строки.")
                  : QStringLiteral("An entry can't contain a line break.");
    case DictionaryEditRefusal::emptyText:
        return ru ? QStringLiteral("Записи нужен текст, а замене - и слышимый, и записываемый текст.")
                  : QStringLiteral("An entry needs a text, and a correction needs both a heard and a written text.");
    case DictionaryEditRefusal::startsComment:
        return ru ? QStringLiteral("Запись не может начинаться с «#»: в файле словаря она прочитается как комментарий.")
                  : QStringLiteral("An entry can't start with “#”: the dictionary file would read it as a comment.");
    case DictionaryEditRefusal::termWithArrow:
        return ru ? QStringLiteral("Термин не может содержать «->»: в файле словаря он прочитается как замена.")
                  : QStringLiteral("A term can't contain “->”: the dictionary file would read it as a correction.");
    case DictionaryEditRefusal::heardWithArrow:
        return ru ? QStringLiteral("Слышимый текст не может содержать «->».")
                  : QStringLiteral("A heard text can't contain “->”.");
    case DictionaryEditRefusal::edgeSpace:
        return ru ? QStringLiteral("Запись не может начинаться или заканчиваться пробелом или табуляцией.")
                  : QStringLiteral("An entry can't start or end with a space or tab.");
    }
    // Reached only by a value outside the enum, since each named refusal returns above.
    return {};
}

// The first call belongs after the application object is made: before that instance() is null and
// the store would have no owner.
DictionaryStore& DictionaryStore::shared()
{
    // Owned by the application object: it lives for the whole run.
    static DictionaryStore* const store = new DictionaryStore(RunLog::directoryPath(), QCoreApplication::instance());
    return *store;
}

// m_path is built from m_folder, so m_folder has to be declared before it. Signals raised by this
// first load() reach no outside listener; callers read the state once the store is built.
DictionaryStore::DictionaryStore(QString folder, QObject* parent)
    : QObject(parent)
    , m_folder(std::move(folder))
    , m_path(m_folder + u'/' + kFileName)
    , m_watcher(std::make_unique<QFileSystemWatcher>())
{
    connect(m_watcher.get(), &QFileSystemWatcher::fileChanged, this, [this] { fileEvent(); });
    connect(m_watcher.get(), &QFileSystemWatcher::directoryChanged, this, [this] { fileEvent(); });
    load();
    startWatching();
}

DictionaryStore::~DictionaryStore() = default;

// Opens both a new file and every saved one, so each line must be one that parse() skips. The
// sample "#   # off: some rule" is skipped too: after its first # the text starts with "# of", not
// "off:".
const QString& DictionaryStore::header()
{
    static const QString text = QStringLiteral(
        "# ZELK dictionary\n"
        "#\n"
        "#   Anthropic                 a term - the engine is told this word exists\n"
        "#   cloud code -> Claude Code a correction - when you hear X, write Y\n"
        "#   # off: some rule -> Rule  a disabled entry\n"
        "#\n"
        "# Edit this file directly if you like; the app picks up changes immediately.\n");
    return text;
}

// Returns the path even when the folder or file could not be made, so callers check for themselves
// that the file exists.
QString DictionaryStore::materialise(const QString& folder)
{
    PrivateFiles::makeFolder(folder);
    const QString path = folder + u'/' + kFileName;
    // This test merely spares work; createExclusively() is what protects a file that appears in
    // between.
    if (!QFileInfo::exists(path))
        createExclusively(path, (header() + u'\n').toUtf8());
    return path;
}

// Gives a plain path in the RunLog folder, whatever folder a particular store was built with.
QString DictionaryStore::fileURL()
{
    return materialise(RunLog::directoryPath());
}

// A line that yields no entry is dropped without a report, so one malformed line does not cost the
// others.
QList<DictionaryEntry> DictionaryStore::parse(const QString& text)
{
    QList<DictionaryEntry> entries;
    QString normalised = text;
    normalised.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    const auto lines = QStringView(normalised).split(u'\n');
    for (const QStringView rawLine : lines) {
        const QString line = trimForReading(rawLine);
        if (line.isEmpty())
            continue;
        QString entryText = line;
        bool enabled = true;
        if (line.startsWith(u'#')) {
            const QString rest = trimForReading(QStringView(line).mid(1));
            // "# OFF: a -> b" passes and leaves "a -> b" as a disabled correction, while "#
            // official" compares "offi" and stays a comment. A shorter rest is compared whole and
            // fails.
            if (QStringView(rest).left(4).compare(QLatin1String("off:"), Qt::CaseInsensitive) != 0)
                continue;
            entryText = trimForReading(QStringView(rest).mid(4));
            enabled = false;
            if (entryText.isEmpty())
                continue;
        }
        // The first arrow splits the line: "a -> b -> c" is heard as "a" and written as "b -> c".
        // Hence checkStorable() refuses an arrow in a heard text but allows one in a written text.
        const qsizetype arrow = entryText.indexOf(kArrow);
        if (arrow >= 0) {
            const QString hear = trimForReading(QStringView(entryText).left(arrow));
            const QString write = trimForReading(QStringView(entryText).mid(arrow + kArrow.size()));
            if (hear.isEmpty() || write.isEmpty())
                continue;
            entries.append(DictionaryEntry(DictionaryEntry::Kind::correction, write, hear, enabled));
        } else {
            entries.append(DictionaryEntry(DictionaryEntry::Kind::term, entryText, QString(), enabled));
        }
    }
    return entries;
}

// Admits the texts that parse() can read back as they were. The order picks the reason reported: a
// text of spaces alone counts as empty, not as having a space at its edge.
std::optional<DictionaryEditRefusal> DictionaryStore::checkStorable(const DictionaryEntry& entry)
{
    if (containsLineBreak(entry.write) || containsLineBreak(entry.hear))
        return DictionaryEditRefusal::lineBreak;
    const QString write = trimHorizontal(entry.write);
    if (entry.kind == DictionaryEntry::Kind::term) {
        if (write.isEmpty())
            return DictionaryEditRefusal::emptyText;
        if (write.contains(kArrow))
            return DictionaryEditRefusal::termWithArrow;
        // A disabled entry may start with #, because its line starts with the off mark: "# off:
        // #tag" reads back as the term "#tag".
        if (entry.isEnabled && write.startsWith(u'#'))
            return DictionaryEditRefusal::startsComment;
        if (write != entry.write)
            return DictionaryEditRefusal::edgeSpace;
        return std::nullopt;
    }
    const QString hear = trimHorizontal(entry.hear);
    if (hear.isEmpty() || write.isEmpty())
        return DictionaryEditRefusal::emptyText;
    if (hear.contains(kArrow))
        return DictionaryEditRefusal::heardWithArrow;
    // The heard text comes first on the line, so a # at the start of the written text does no harm
    // and is not checked.
    if (entry.isEnabled && hear.startsWith(u'#'))
        return DictionaryEditRefusal::startsComment;
    if (hear != entry.hear || write != entry.write)
        return DictionaryEditRefusal::edgeSpace;
    return std::nullopt;
}

// An equal list raises no signal. The new list is in place before the signal, so a listener that
// reads the store sees it.
void DictionaryStore::setEntries(QList<DictionaryEntry> entries)
{
    if (entries == m_entries)
        return;
    m_entries = std::move(entries);
    Q_EMIT entriesChanged();
}

// loadFile() has several exits; comparing the flag around it gives them one place to signal.
// entriesChanged() therefore comes before readableChanged(), though m_readable already has its new
// value by then.
void DictionaryStore::load()
{
    const bool wasReadable = m_readable;
    loadFile();
    if (m_readable != wasReadable)
        Q_EMIT readableChanged();
}

void DictionaryStore::loadFile()
{
    const QString path = materialise(m_folder);
    QFile file(path);
    if (!file.exists()) {
        // Not even the header could be written (the folder cannot be made): there is no
        // content a save could destroy, so changes are kept in memory and saves keep trying.
        m_knownBytes.reset();
        m_readable = true;
        setEntries({});
        return;
    }
    std::optional<QString> text;
    QByteArray bytes;
    if (file.open(QIODevice::ReadOnly)) {
        bytes = file.readAll();
        // readAll() has no way to report a failure in its result, so a read that broke off shows
        // only here.
        if (file.error() == QFileDevice::NoError) {
            // Stateless makes a character cut off at the end of the file an error, instead of
            // holding it back for a next piece.
            QStringDecoder decoder(QStringDecoder::Utf8, QStringConverter::Flag::Stateless);
            // decode() converts lazily. Storing its result in a QString forces the conversion, and
            // without that hasError() below would be asked too early.
            QString decoded = decoder.decode(bytes);
            if (!decoder.hasError())
                text = std::move(decoded);
        }
    }
    // Remembered even when the text could not be decoded, so that further events over the same bad
    // bytes do not load them again.
    m_knownBytes = bytes;
    if (!text) {
        // Logged on the change from readable to unreadable, not at each later attempt.
        if (m_readable)
            Log::app().error("dictionary file %{public}s could not be read; changes are not saved until it can be",
                             path);
        m_readable = false;
        setEntries({});
        return;
    }
    m_readable = true;
    setEntries(parse(*text));
}

// Writes the header and the entries and nothing else, so comments added by hand are not carried
// over. With no entries the bytes equal those materialise() puts into a new file.
void DictionaryStore::save()
{
    QStringList lines;
    lines.reserve(m_entries.size());
    for (const DictionaryEntry& entry : std::as_const(m_entries))
        lines << entry.fileLine();
    const QByteArray bytes = (header() + lines.join(u'\n') + u'\n').toUtf8();

    PrivateFiles::makeFolder(m_folder);
    // The watcher reports this write later, through the event loop, and by then m_knownBytes
    // matches the file. After a failed write it keeps its earlier value.
    if (AtomicFile::write(m_path, bytes, nullptr, PrivateFiles::kFile))
        m_knownBytes = bytes;
}

void DictionaryStore::startWatching()
{
    const QString path = materialise(m_folder);
    // A watch follows the file it was set on, not the path: after a replacement the old file
    // may live on (another name, an open descriptor) and keep its watch, so the watch is
    // always set anew on whatever stands at the path now.
    const QStringList watched = m_watcher->files() + m_watcher->directories();
    // removePaths() prints a warning when given an empty list.
    if (!watched.isEmpty())
        m_watcher->removePaths(watched);
    // The folder is watched too, because a file that is created or renamed into place raises no
    // event on a watch set on an earlier file.
    m_watcher->addPath(m_folder);
    if (QFileInfo::exists(path))
        m_watcher->addPath(path);
}

void DictionaryStore::fileEvent()
{
    // Re-armed before reading, so that a change landing while the file is read still
    // raises an event.
    startWatching();
    QFile file(m_path);
    // A file that cannot be opened, or bytes not known yet, count as a change and leave the
    // decision to load(). When the file was deleted, startWatching() has just made a fresh one
    // with the header alone, so a dictionary that had entries becomes empty.
    const bool unchanged = file.open(QIODevice::ReadOnly) && m_knownBytes && file.readAll() == *m_knownBytes;
    file.close();
    if (!unchanged)
        load();
}

std::optional<DictionaryEditRefusal> DictionaryStore::refusal(const DictionaryEntry& entry) const
{
    if (!m_readable)
        return DictionaryEditRefusal::unreadableFile;
    return checkStorable(entry);
}

// An empty result means that the entry was accepted into the list; a failed write is not reported
// to the caller.
std::optional<DictionaryEditRefusal> DictionaryStore::add(const DictionaryEntry& entry)
{
    if (auto refused = refusal(entry))
        return refused;
    // The edit is made on a copy because setEntries() compares it with m_entries to decide whether
    // to signal.
    QList<DictionaryEntry> entries = m_entries;
    entries.append(entry);
    setEntries(std::move(entries));
    save();
    return std::nullopt;
}

std::optional<DictionaryEditRefusal> DictionaryStore::update(const DictionaryEntry& entry)
{
    if (auto refused = refusal(entry))
        return refused;
    QList<DictionaryEntry> entries = m_entries;
    const auto it = std::find_if(entries.begin(), entries.end(), [&](const DictionaryEntry& e) { return e.id == entry.id; });
    // An unknown id is no refusal: nothing changes and nothing is written.
    if (it == entries.end())
        return std::nullopt;
    *it = entry;
    setEntries(std::move(entries));
    save();
    return std::nullopt;
}

// The entry's texts are not checked, since removing one needs no storable text. An unknown id
// leaves the list as it is, and the file is still rewritten.
std::optional<DictionaryEditRefusal> DictionaryStore::delete_(const DictionaryEntry& entry)
{
    if (!m_readable)
        return DictionaryEditRefusal::unreadableFile;
    QList<DictionaryEntry> entries = m_entries;
    entries.removeIf([&](const DictionaryEntry& e) { return e.id == entry.id; });
    setEntries(std::move(entries));
    save();
    return std::nullopt;
}

QList<DictionaryEntry> DictionaryStore::filtered(const QString& query) const
{
    const QString needle = query.trimmed();
    // A blank query gives the whole list, in file order.
    if (needle.isEmpty())
        return m_entries;
    const LocalizedSearch search(needle);
    QList<DictionaryEntry> out;
    for (const DictionaryEntry& entry : m_entries) {
        if (search.matches(entry.write) || (!entry.hear.isEmpty() && search.matches(entry.hear)))
            out.append(entry);
    }
    return out;
}

// Disabled entries are handed over as well, here and in biasPhrases(); this class does not filter
// them out.
DictionaryCorrector DictionaryStore::corrector() const
{
    return DictionaryCorrector(m_entries);
}

QStringList DictionaryStore::biasPhrases() const
{
    return DictionaryCorrector::biasPhrases(m_entries);
}

} // namespace zelk
