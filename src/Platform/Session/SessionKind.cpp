/*
 * Judges the session from two environment variables; X11 is the fallback, also when neither is
 * set.
 */
#include "SessionKind.h"

#include <QByteArray>
#include <QtGlobal>

namespace zelk {

SessionKind currentSessionKind()
{
    if (!qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        return SessionKind::wayland;
    if (qgetenv("XDG_SESSION_TYPE") == QByteArrayLiteral("wayland"))
        return SessionKind::wayland;
    return SessionKind::x11;
}

} // namespace zelk
