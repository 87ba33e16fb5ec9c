#pragma once

#include <QString>
#include <QStringList>

#include <span>

namespace zelk {

// A program and its arguments that one desktop environment offers for something.
struct DesktopCommand {
    // The desktop's name as $XDG_CURRENT_DESKTOP gives it ("GNOME", "KDE", …).
    const char* desktop;
    QStringList command;
};

// The command of the first desktop named in an $XDG_CURRENT_DESKTOP value (most specific
// first, separated by colons; names compared without case) that `known` lists; empty when
// none is listed.
QStringList commandForDesktop(const QString& currentDesktop, std::span<const DesktopCommand> known);

} // namespace zelk
