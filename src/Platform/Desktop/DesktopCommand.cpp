/*
 * Matches desktops in the order of the value, not of the table: for "ubuntu:GNOME" every entry is
 * tried against ubuntu before GNOME.
 */
#include "DesktopCommand.h"

namespace zelk {

QStringList commandForDesktop(const QString& currentDesktop, std::span<const DesktopCommand> known)
{
    for (const QString& name : currentDesktop.split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
        for (const DesktopCommand& entry : known) {
            if (name.compare(QLatin1String(entry.desktop), Qt::CaseInsensitive) == 0)
                return entry.command;
        }
    }
    return {};
}

} // namespace zelk
