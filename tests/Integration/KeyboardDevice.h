#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>

#include <X11/Xlib.h>
#include <X11/XKBlib.h>
#include <X11/extensions/XInput.h>
#include <X11/extensions/XTest.h>

namespace zelk::test {

// The X server's own keyboard device, driven as a user's fingers would: its events come from
// that device, not from the XTest device that synthesized keys use.
class KeyboardDevice {
public:
    explicit KeyboardDevice(Display* display)
        : m_display(display)
    {
        int count = 0;
        XDeviceInfo* devices = XListInputDevices(display, &count);
        for (int i = 0; i < count && !m_device; ++i) {
            if (devices[i].use == IsXExtensionKeyboard && !QByteArray(devices[i].name).contains("XTEST"))
                m_device = XOpenDevice(display, devices[i].id);
        }
        if (devices)
            XFreeDeviceList(devices);
    }
    ~KeyboardDevice()
    {
        if (m_device)
            XCloseDevice(m_display, m_device);
    }
    KeyboardDevice(const KeyboardDevice&) = delete;
    KeyboardDevice& operator=(const KeyboardDevice&) = delete;

    explicit operator bool() const { return m_device != nullptr; }

    void key(int keycode, bool down)
    {
        XTestFakeDeviceKeyEvent(m_display, m_device, unsigned(keycode), down ? True : False, nullptr, 0, CurrentTime);
        XSync(m_display, False);
    }

private:
    Display* m_display;
    XDevice* m_device = nullptr;
};

// The keyboard layout `name` on `display` for the object's lifetime; the fixture's "us" after.
class KeyboardLayout {
public:
    KeyboardLayout(QByteArray display, const QString& name)
        : m_display(std::move(display))
        , m_set(apply(name))
    {
    }
    ~KeyboardLayout() { apply(QStringLiteral("us")); }
    KeyboardLayout(const KeyboardLayout&) = delete;
    KeyboardLayout& operator=(const KeyboardLayout&) = delete;

    explicit operator bool() const { return m_set; }

    // The highest key code whose first keysym is `keysym` under the layout (the right-hand key
    // where a keysym sits on two), 0 when none; asked on a connection of its own, whose copy
    // of the keymap is the new one.
    int code(KeySym keysym) const
    {
        Display* display = XOpenDisplay(m_display.constData());
        if (!display)
            return 0;
        int minCode = 0;
        int maxCode = 0;
        XDisplayKeycodes(display, &minCode, &maxCode);
        int found = 0;
        for (int c = minCode; c <= maxCode; ++c) {
            if (XkbKeycodeToKeysym(display, KeyCode(c), 0, 0) == keysym)
                found = c;
        }
        XCloseDisplay(display);
        return found;
    }

private:
    bool apply(const QString& name)
    {
        return QProcess::execute(QStringLiteral("setxkbmap"),
                                 {QStringLiteral("-display"), QString::fromUtf8(m_display), name})
               == 0;
    }

    QByteArray m_display;
    bool m_set;
};

} // namespace zelk::test
