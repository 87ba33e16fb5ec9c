#pragma once

#include <QProcessEnvironment>
#include <QString>

namespace zelk::test {

// The service fixtures (Xvfb, PulseAudio, the private D-Bus with AT-SPI) write their
// addresses into files under $ZELK_TEST_SERVICES; this sets DISPLAY, PULSE_SERVER and
// DBUS_SESSION_BUS_ADDRESS from those that are running, and leaves the rest alone.
void applyServiceEnvironment();

// The folder of one service's private files ("xvfb", "pulse", "atspi", "kwin"), or empty.
QString serviceDir(const QString& service);

// The address a running service published: the X display of "xvfb", the server of "pulse",
// the session bus of "atspi". Empty when the service is not running or unknown.
QByteArray serviceAddress(const QString& service);

// The variables of the headless KDE Wayland session that the kwin fixture runs:
// WAYLAND_DISPLAY, DISPLAY (its XWayland), XDG_RUNTIME_DIR, DBUS_SESSION_BUS_ADDRESS (the
// session's bus, with the portals and accessibility on), XDG_CURRENT_DESKTOP and
// XDG_SESSION_TYPE. Empty when the session is not running.
QProcessEnvironment waylandSessionVariables();

// Puts the Wayland session's variables into this process's environment, for a test that acts
// as an application of that session; false (and nothing changed) when it is not running. Call it
// before the first connection to the display or the session bus. applyServiceEnvironment() does
// not: the variables would make every test's session a Wayland one.
bool applyWaylandSession();

// The environment of a program inside the Wayland session: this process's, with the session's
// variables and Qt on Wayland.
QProcessEnvironment waylandSessionEnvironment();

// The names the PulseAudio fixture gives its default sink (the audio the user listens to), its
// voice sink (what the microphone hears; not the default) and its mono microphone over the
// voice sink's monitor (the default source).
inline constexpr char kTestSink[] = "zelk_test_sink";
inline constexpr char kTestVoiceSink[] = "zelk_test_voice";
inline constexpr char kTestSource[] = "zelk_test_mic";

} // namespace zelk::test
