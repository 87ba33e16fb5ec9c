#include "LinuxDock.h"

#include <QGuiApplication>

namespace zelk {

LinuxDock::LinuxDock()
{
    QGuiApplication::setQuitOnLastWindowClosed(false);
}

} // namespace zelk
