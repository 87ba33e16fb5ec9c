#pragma once

// An X display as the end-to-end tests read it from outside: the key through XTest, the input
// focus, and the windows of a process that bypass the window manager (zelk's capsule).

#include "TestServices.h"

#include <QByteArray>
#include <QString>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <optional>

namespace zelk::test {

// The fixture's display (or another), for XTest keys and the window tree.
class XDisplay {
public:
    explicit XDisplay(const QByteArray& name = serviceAddress(QStringLiteral("xvfb")))
        : m_display(XOpenDisplay(name.constData()))
    {
        // A window that went away between two requests (or the focus on no window) is an
        // answer here, not a reason for Xlib to end the test.
        XSetErrorHandler([](::Display*, XErrorEvent*) { return 0; });
    }
    ~XDisplay()
    {
        if (m_display) {
            if (m_releaseKeyOnClose)
                setKey(false); // never leaves the key held down for the next test
            XCloseDisplay(m_display);
        }
    }
    // For a display that goes away with the key still held.
    void keepKeyHeldOnClose() { m_releaseKeyOnClose = false; }
    explicit operator bool() const { return m_display != nullptr; }

    void setKey(bool down)
    {
        const KeyCode code = XKeysymToKeycode(m_display, XK_Alt_R);
        XTestFakeKeyEvent(m_display, code, down ? True : False, CurrentTime);
        XSync(m_display, False);
    }

    Window focus()
    {
        Window window = None;
        int revert = 0;
        XGetInputFocus(m_display, &window, &revert);
        return window;
    }

    std::optional<qint64> processOf(Window window)
    {
        const Atom pidAtom = XInternAtom(m_display, "_NET_WM_PID", False);
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(m_display, window, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after,
                               &data)
                != Success
            || !data)
            return std::nullopt;
        std::optional<qint64> pid;
        if (count == 1 && format == 32)
            pid = qint64(*reinterpret_cast<unsigned long*>(data));
        XFree(data);
        return pid;
    }

    // The mapped windows of a process that bypass the window manager (the capsule is the
    // only such window of zelk).
    int mappedPanelsOf(qint64 pid)
    {
        Window root = None, parent = None;
        Window* children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(m_display, DefaultRootWindow(m_display), &root, &parent, &children, &count))
            return 0;
        int mapped = 0;
        for (unsigned int i = 0; i < count; ++i) {
            XWindowAttributes attributes{};
            if (XGetWindowAttributes(m_display, children[i], &attributes) && attributes.override_redirect
                && attributes.map_state == IsViewable && processOf(children[i]) == pid)
                ++mapped;
        }
        if (children)
            XFree(children);
        return mapped;
    }

private:
    ::Display* m_display;
    bool m_releaseKeyOnClose = true;
};

} // namespace zelk::test
