/*
 * Tells whether windows can be translucent; only on Qt's xcb platform does this take a question to
 * the X server.
 */
#include "LinuxCompositor.h"

#include <QByteArray>
#include <QGuiApplication>
#include <QtGui/qguiapplication_platform.h>

// Xlib's macros clash with Qt's names: it comes last.
#include <X11/Xlib.h>

namespace zelk {

bool LinuxCompositor::isActive() const
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return true;
    const auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    Display* display = x11 ? x11->display() : nullptr;
    if (!display)
        return false;
    // Screen 0 gives _NET_WM_CM_S0. The selection has no owner while no compositing manager runs,
    // which reads as inactive.
    const QByteArray name = "_NET_WM_CM_S" + QByteArray::number(DefaultScreen(display));
    const Atom selection = XInternAtom(display, name.constData(), False);
    return XGetSelectionOwner(display, selection) != 0;
}

} // namespace zelk
