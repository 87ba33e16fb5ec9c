#include "AutostartLoginItem.h"

#include "Platform/Files/AtomicFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

namespace zelk {

namespace {

const QLatin1String kFileName("org.zelk.ZELK.desktop");

bool startDetached(const QString& program, const QStringList& arguments)
{
    return QProcess::startDetached(program, arguments);
}

// Whether the entry's [Desktop Entry] group says Hidden=true.
bool isHidden(const QByteArray& content)
{
    bool inMainGroup = false;
    for (const QByteArray& rawLine : content.split('\n')) {
        const QByteArray line = rawLine.trimmed();
        if (line.startsWith('[')) {
            inMainGroup = line == "[Desktop Entry]";
            continue;
        }
        if (!inMainGroup)
            continue;
        const qsizetype equals = line.indexOf('=');
        if (equals < 0)
            continue;
        if (line.left(equals).trimmed() == "Hidden")
            return line.mid(equals + 1).trimmed() == "true";
    }
    return false;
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

LoginItemStatus AutostartLoginItem::status() const
{
    if (m_executable.isEmpty() || !QFileInfo(m_executable).isFile())
        return LoginItemStatus::notFound;
    QFile file(filePath());
    if (!file.open(QIODevice::ReadOnly))
        return LoginItemStatus::notRegistered;
    return isHidden(file.readAll()) ? LoginItemStatus::notRegistered : LoginItemStatus::enabled;
}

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
    if (!info.exists() && !info.isSymLink())
        return;
    QFile file(filePath());
    if (!file.remove())
        throw LoginItemError(QStringLiteral("Could not remove %1: %2").arg(filePath(), file.errorString()));
}

void AutostartLoginItem::openSystemSettings()
{
    const QStringList command = settingsCommand(qEnvironmentVariable("XDG_CURRENT_DESKTOP"));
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

QString AutostartLoginItem::standardDirectory()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/autostart");
}

QStringList AutostartLoginItem::settingsCommand(const QString& currentDesktop)
{
    struct Known {
        const char* desktop;
        QStringList command;
    };
    static const Known known[] = {
        {"KDE", {QStringLiteral("systemsettings"), QStringLiteral("kcm_autostart")}},
        {"GNOME", {QStringLiteral("gnome-session-properties")}},
        {"Unity", {QStringLiteral("gnome-session-properties")}},
        {"X-Cinnamon", {QStringLiteral("cinnamon-settings"), QStringLiteral("startup")}},
        {"XFCE", {QStringLiteral("xfce4-session-settings")}},
        {"MATE", {QStringLiteral("mate-session-properties")}},
        {"LXQt", {QStringLiteral("lxqt-config-session")}},
    };
    // The variable lists the desktop's names, most specific first.
    for (const QString& name : currentDesktop.split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
        for (const Known& entry : known) {
            if (name.compare(QLatin1String(entry.desktop), Qt::CaseInsensitive) == 0)
                return entry.command;
        }
    }
    return {};
}

} // namespace zelk
