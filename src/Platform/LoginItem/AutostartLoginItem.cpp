/*
 * Starts the application at login by keeping a desktop entry in an autostart folder. The file
 * itself is the only state: registering writes it, unregistering deletes it, and the status is
 * read from it afresh each time. execValue() and execProgram() are inverses, so a path written
 * into the Exec line comes back unchanged and can be compared with the executable. The settings
 * page is opened through a launcher that the constructor can replace.
 */
#include "AutostartLoginItem.h"

#include "Platform/Desktop/DesktopCommand.h"
#include "Platform/Files/AtomicFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QProcess>
#include <QStandardPaths>

namespace zelk {

namespace {

const QLatin1String kFileName("org.zelk.ZELK.desktop");

bool startDetached(const QString& program, const QStringList& arguments)
{
    return QProcess::startDetached(program, arguments);
}

// The keys of the entry's [Desktop Entry] group with their values; the first of a repeated
// key counts.
QHash<QByteArray, QByteArray> mainGroup(const QByteArray& content)
{
    QHash<QByteArray, QByteArray> values;
    bool inMainGroup = false;
    for (const QByteArray& rawLine : content.split('\n')) {
        const QByteArray line = rawLine.trimmed();
        // Any group header ends the previous group, so keys of later groups such as actions are
        // left out.
        if (line.startsWith('[')) {
            inMainGroup = line == "[Desktop Entry]";
            continue;
        }
        const qsizetype equals = line.indexOf('=');
        if (!inMainGroup || line.startsWith('#') || equals < 0)
            continue;
        const QByteArray key = line.left(equals).trimmed();
        if (!values.contains(key))
            values.insert(key, line.mid(equals + 1).trimmed());
    }
    return values;
}

// Booleans as the desktop's own readers take them.
bool isTrue(const QByteArray& value)
{
    return value == "true" || value == "1";
}

bool isFalse(const QByteArray& value)
{
    return value == "false" || value == "0";
}

// Undoes the string escapes of a desktop-entry value.
QString unescapeString(const QString& value)
{
    QString out;
    out.reserve(value.size());
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value.at(i);
        // A backslash at the very end has nothing to escape and is kept.
        if (c != QLatin1Char('\\') || i + 1 == value.size()) {
            out += c;
            continue;
        }
        switch (value.at(++i).unicode()) {
        case 's': out += QLatin1Char(' '); break;
        case 'n': out += QLatin1Char('\n'); break;
        case 't': out += QLatin1Char('\t'); break;
        case 'r': out += QLatin1Char('\r'); break;
        case '\\': out += QLatin1Char('\\'); break;
        // An unknown escape keeps its backslash, so \$ passes through whole for the unquoting step
        // that follows in execProgram().
        default: out += c; out += value.at(i);
        }
    }
    return out;
}

// Whether `program` names the file `executable` names.
bool isSameProgram(const QString& program, const QString& executable)
{
    // A bare command name would be looked up in PATH, so it does not prove which file would run.
    if (!QDir::isAbsolutePath(program))
        return false;
    if (program == executable)
        return true;
    // Resolving symbolic links lets two paths to one file match. A missing file gives an empty
    // canonical path, and without the emptiness test two missing files would count as equal.
    const QString canonical = QFileInfo(program).canonicalFilePath();
    return !canonical.isEmpty() && canonical == QFileInfo(executable).canonicalFilePath();
}

} // namespace

AutostartLoginItem::AutostartLoginItem(QString directory, QString executable, Launcher launcher)
    : m_directory(std::move(directory))
    , m_executable(std::move(executable))
    , m_launcher(launcher ? std::move(launcher) : Launcher(startDetached))
{
}

QString AutostartLoginItem::filePath() const
{
    return m_directory + QLatin1Char('/') + kFileName;
}

// Checks the executable first, so a vanished program reports notFound even when an entry remains.
// Then the entry has to be readable, not disabled by either key, and its Exec line has to lead to
// this executable; failing any of these gives notRegistered.
LoginItemStatus AutostartLoginItem::status() const
{
    if (m_executable.isEmpty() || !QFileInfo(m_executable).isFile())
        return LoginItemStatus::notFound;
    QFile file(filePath());
    if (!file.open(QIODevice::ReadOnly))
        return LoginItemStatus::notRegistered;
    // An entry counts only when the desktop will start this very program from it.
    const QHash<QByteArray, QByteArray> group = mainGroup(file.readAll());
    // An absent key yields an empty value, which is neither true nor false, so it does not disable
    // the entry.
    if (isTrue(group.value("Hidden")) || isFalse(group.value("X-GNOME-Autostart-enabled")))
        return LoginItemStatus::notRegistered;
    const std::optional<QString> program = execProgram(QString::fromUtf8(group.value("Exec")));
    if (!program || !isSameProgram(*program, m_executable))
        return LoginItemStatus::notRegistered;
    return LoginItemStatus::enabled;
}

// Writes the whole entry anew, so keys a user or desktop added, such as Hidden=true, are not
// carried over. Throws LoginItemError when the executable is missing, the folder cannot be made or
// the write fails.
void AutostartLoginItem::register_()
{
    if (m_executable.isEmpty() || !QFileInfo(m_executable).isFile())
        throw LoginItemError(QStringLiteral("The application could not be found at %1.").arg(m_executable));
    if (!QDir().mkpath(m_directory))
        throw LoginItemError(QStringLiteral("Could not create the folder %1.").arg(m_directory));
    const QByteArray content = desktopEntry(m_executable);
    QString reason;
    if (!AtomicFile::write(filePath(), content, &reason))
        throw LoginItemError(QStringLiteral("Could not write %1: %2").arg(filePath(), reason));
}

void AutostartLoginItem::unregister()
{
    const QFileInfo info(filePath());
    // exists() follows links and is false for a dangling one, so the link is tested as well and
    // still gets removed. With nothing there, unregistering is a successful no-op.
    if (!info.exists() && !info.isSymLink())
        return;
    QFile file(filePath());
    if (!file.remove())
        throw LoginItemError(QStringLiteral("Could not remove %1: %2").arg(filePath(), file.errorString()));
}

void AutostartLoginItem::openSystemSettings()
{
    const QStringList command = settingsCommand(qEnvironmentVariable("XDG_CURRENT_DESKTOP"));
    // first() needs a non-empty list, so an empty command opens nothing.
    if (!command.isEmpty())
        m_launcher(command.first(), command.mid(1));
}

QByteArray AutostartLoginItem::desktopEntry(const QString& executable)
{
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=ZELK\n"
           "Exec="
        + execValue(executable).toUtf8()
        + "\n"
          "Terminal=false\n";
}

QString AutostartLoginItem::execValue(const QString& executable)
{
    // Inside a quoted argument, ", `, $ and \ take a backslash; "%" is doubled because field
    // codes start with it. Then the value as a whole gets the string escapes, which double
    // every backslash again and spell out line breaks and tabs.
    QString quoted;
    quoted.reserve(executable.size() + 8);
    quoted += QLatin1Char('"');
    // For /opt/a$b% this pass gives "/opt/a\$b%%", and the second pass doubles the backslash:
    // "/opt/a\\$b%%".
    for (const QChar c : executable) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
            quoted += QLatin1Char('\\');
        if (c == QLatin1Char('%'))
            quoted += QLatin1Char('%');
        quoted += c;
    }
    quoted += QLatin1Char('"');

    QString value;
    value.reserve(quoted.size() + 8);
    for (const QChar c : quoted) {
        switch (c.unicode()) {
        case '\\': value += QLatin1String("\\\\"); break;
        case '\n': value += QLatin1String("\\n"); break;
        case '\t': value += QLatin1String("\\t"); break;
        case '\r': value += QLatin1String("\\r"); break;
        default: value += c;
        }
    }
    return value;
}

std::optional<QString> AutostartLoginItem::execProgram(const QString& value)
{
    // The reverse of execValue(): the string escapes first, then the quoting of the first
    // argument, then "%%" as a percent sign.
    const QString command = unescapeString(value);
    qsizetype i = 0;
    while (i < command.size() && command.at(i) == QLatin1Char(' '))
        ++i;
    QString program;
    bool quoted = false;
    // Quotes switch a mode and are dropped, so a space ends the program only outside them:
    // "/opt/my app" --x gives /opt/my app.
    for (; i < command.size(); ++i) {
        const QChar c = command.at(i);
        if (quoted) {
            if (c == QLatin1Char('"')) {
                quoted = false;
            } else if (c == QLatin1Char('\\') && i + 1 < command.size()
                       && QStringView(u"\"`$\\").contains(command.at(i + 1))) {
                program += command.at(++i);
            } else {
                program += c;
            }
        } else if (c == QLatin1Char('"')) {
            quoted = true;
        } else if (c == QLatin1Char(' ')) {
            break;
        } else {
            program += c;
        }
    }
    // An unclosed quote or an empty program means the value names nothing that can be compared.
    if (quoted || program.isEmpty())
        return std::nullopt;
    return program.replace(QStringLiteral("%%"), QStringLiteral("%"));
}

QString AutostartLoginItem::standardDirectory()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/autostart");
}

QStringList AutostartLoginItem::settingsCommand(const QString& currentDesktop)
{
    // Each row pairs a desktop name with a program and its arguments; openSystemSettings() splits
    // off the first word as the program.
    static const DesktopCommand known[] = {
        {"KDE", {QStringLiteral("systemsettings"), QStringLiteral("kcm_autostart")}},
        {"GNOME", {QStringLiteral("gnome-session-properties")}},
        {"Unity", {QStringLiteral("gnome-session-properties")}},
        {"X-Cinnamon", {QStringLiteral("cinnamon-settings"), QStringLiteral("startup")}},
        {"XFCE", {QStringLiteral("xfce4-session-settings")}},
        {"MATE", {QStringLiteral("mate-session-properties")}},
        {"LXQt", {QStringLiteral("lxqt-config-session")}},
    };
    return commandForDesktop(currentDesktop, known);
}

} // namespace zelk
