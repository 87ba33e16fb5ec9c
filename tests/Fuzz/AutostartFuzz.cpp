// The autostart entry, which the desktop's settings or the user may have edited: the login item
// is on only while the entry's main group neither hides it nor has it switched off and its Exec
// line starts this executable. Reading never fails or reports anything else; an entry the
// login item writes for any executable path reads as on.

#include "FuzzTarget.h"
#include "QtFuzzEnvironment.h"

#include "Platform/LoginItem/AutostartLoginItem.h"

#include <QDir>
#include <QFile>

using zelk::AutostartLoginItem;
using zelk::LoginItemStatus;
using zelk::fuzz::expect;

namespace {

QString g_directory;
QString g_binFolder;
QString g_executable;

void createFile(const QString& path)
{
    QFile file(path);
    expect(file.open(QIODevice::WriteOnly), "an executable file cannot be made");
}

LoginItemStatus statusOf(const QByteArray& entry)
{
    const AutostartLoginItem item(g_directory, g_executable);
    zelk::fuzz::writeWholeFile(item.filePath(), entry);
    const LoginItemStatus status = item.status();
    expect(status == LoginItemStatus::enabled || status == LoginItemStatus::notRegistered,
           "an entry reads as neither on nor off while the executable exists");
    return status;
}

// The entry with "Hidden=true" as the first key of its first main group; none when it has no
// main group.
std::optional<QByteArray> hiddenFirst(const QByteArray& entry)
{
    qsizetype begin = 0;
    while (begin <= entry.size()) {
        qsizetype end = entry.indexOf('\n', begin);
        if (end < 0)
            end = entry.size();
        if (entry.mid(begin, end - begin).trimmed() == "[Desktop Entry]") {
            QByteArray out = entry;
            out.insert(end, end < entry.size() ? "\nHidden=true" : "\nHidden=true\n");
            return out;
        }
        begin = end + 1;
    }
    return std::nullopt;
}

// A name for an executable taken from the input: the first Exec value, or else the first
// line, cut short and made a single file name.
QString executableName(const QByteArray& input)
{
    QByteArray source = input;
    const qsizetype exec = input.indexOf("Exec=");
    if (exec >= 0)
        source = input.mid(exec + 5);
    source = source.left(source.indexOf('\n') < 0 ? source.size() : source.indexOf('\n')).left(60);
    source.replace('/', '_').replace('\0', '_');
    return QStringLiteral("x-") + QString::fromUtf8(source);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    zelk::fuzz::prepareQtProcess(argc, argv);
    g_directory = AutostartLoginItem::standardDirectory();
    g_binFolder = zelk::fuzz::temporaryRoot() + QStringLiteral("/bin");
    QDir().mkpath(g_directory);
    QDir().mkpath(g_binFolder);
    g_executable = g_binFolder + QStringLiteral("/ZELK app");
    createFile(g_executable);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    zelk::fuzz::beginQtInput();
    const QByteArray input(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    // Inputs name this run's executable by a placeholder, so that entries which start it occur.
    QByteArray entry = input;
    entry.replace("@ZELK@", g_executable.toUtf8());
    const LoginItemStatus status = statusOf(entry);

    // The first of a repeated key counts: a hiding key put first turns the entry off.
    const std::optional<QByteArray> hidden = hiddenFirst(entry);
    if (!hidden)
        expect(status == LoginItemStatus::notRegistered, "an entry without a main group reads as on");
    else
        expect(statusOf(*hidden) == LoginItemStatus::notRegistered, "a hidden entry reads as on");

    // Another group after the entry changes nothing.
    QByteArray withAction = entry;
    if (!withAction.isEmpty() && !withAction.endsWith('\n'))
        withAction += '\n';
    withAction += "[Desktop Action other]\nHidden=true\nX-GNOME-Autostart-enabled=false\nExec=/bin/false\n";
    expect(statusOf(withAction) == status, "a group after the main group changed the reading");

    // The entry written for an executable of any name reads as on, and its Exec line names it.
    const QString executable = g_binFolder + QLatin1Char('/') + executableName(input);
    createFile(executable);
    AutostartLoginItem item(g_directory, executable);
    expect(AutostartLoginItem::execProgram(AutostartLoginItem::execValue(executable)) == executable,
           "an Exec value does not name the executable it was written for");
    item.register_();
    expect(item.status() == LoginItemStatus::enabled, "the entry written for an executable reads as off");
    item.unregister();
    expect(item.status() == LoginItemStatus::notRegistered, "an unregistered entry reads as on");
    QFile::remove(executable);
    return 0;
}
