#pragma once

#include "LoginItem.h"

#include <QStringList>

#include <functional>
#include <optional>

namespace zelk {

// The login item as an XDG autostart entry, "org.zelk.ZELK.desktop" in the user's autostart
// folder. Enabled while that file exists, is neither hidden nor switched off by the desktop
// (X-GNOME-Autostart-enabled=false) and its Exec line starts this executable; not registered
// otherwise (registering rewrites such an entry); not found when the executable is gone.
// Approval is never required.
class AutostartLoginItem final : public LoginItem {
public:
    // Starts `program` with `arguments` as a detached process, without a shell; true when it
    // started.
    using Launcher = std::function<bool(const QString& program, const QStringList& arguments)>;

    // `directory`: the autostart folder. `executable`: the absolute path written on the Exec
    // line. `launcher`: how the desktop's settings program is started.
    AutostartLoginItem(QString directory, QString executable, Launcher launcher = {});

    LoginItemStatus status() const override;
    void register_() override;
    void unregister() override;
    // Opens the autostart page of the desktop named by $XDG_CURRENT_DESKTOP (GNOME, KDE,
    // XFCE, Cinnamon, MATE, LXQt); nothing on other desktops.
    void openSystemSettings() override;

    QString filePath() const;

    // The entry's text for `executable`.
    static QByteArray desktopEntry(const QString& executable);
    // The Exec value that starts `executable` with no arguments: the path quoted, with the
    // escapes of the desktop-entry format.
    static QString execValue(const QString& executable);
    // The program an Exec value starts (its first argument, unquoted and unescaped); none
    // when the value names none or its quoting is broken.
    static std::optional<QString> execProgram(const QString& value);
    // $XDG_CONFIG_HOME/autostart
    static QString standardDirectory();
    // The settings command of a desktop named by an $XDG_CURRENT_DESKTOP value; empty when
    // none is known.
    static QStringList settingsCommand(const QString& currentDesktop);

private:
    QString m_directory;
    QString m_executable;
    Launcher m_launcher;
};

} // namespace zelk
