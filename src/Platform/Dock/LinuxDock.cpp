/*
 * Brings a window to the front under X11 by asking the window manager over a connection opened for
 * that one request, and keeps the application running once its last window closes.
 */
#include "LinuxDock.h"

#include "Platform/X11/X11Connection.h"

#include <QGuiApplication>

#include <X11/Xlib.h>

namespace zelk {

void LinuxDock::bringToFront(quintptr windowId)
{
    if (windowId == 0 || QGuiApplication::platformName() != QStringLiteral("xcb"))
        return;
    X11Connection connection;
    if (!connection.isOpen())
        return;
    Display* display = connection.display();
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = Window(windowId);
    event.xclient.message_type = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = 2; // the request comes from the user, through a tool of theirs
    event.xclient.data.l[1] = CurrentTime;
    // The message goes to the root window, where the window manager listens for these masks;
    // xclient.window names the window to activate.
    XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask,
               &event);
    connection.syncAndTakeError();
}

LinuxDock::LinuxDock()
{
    QGuiApplication::setQuitOnLastWindowClosed(false);
}

} // namespace zelk
