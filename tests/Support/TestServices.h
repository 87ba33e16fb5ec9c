#pragma once

#include <QString>

namespace zelk::test {

// The service fixtures (Xvfb, PulseAudio, the private D-Bus with AT-SPI) write their
// addresses into files under $ZELK_TEST_SERVICES; this sets DISPLAY, PULSE_SERVER and
// DBUS_SESSION_BUS_ADDRESS from those that are running, and leaves the rest alone.
void applyServiceEnvironment();

// The folder of one service's private files ("xvfb", "pulse", "atspi"), or empty.
QString serviceDir(const QString& service);

// The address a running service published: the X display of "xvfb", the server of "pulse",
// the session bus of "atspi". Empty when the service is not running or unknown.
QByteArray serviceAddress(const QString& service);

// The names the PulseAudio fixture gives its default sink (the audio the user listens to), its
// voice sink (what the microphone hears; not the default) and its mono microphone over the
// voice sink's monitor (the default source).
inline constexpr char kTestSink[] = "zelk_test_sink";
inline constexpr char kTestVoiceSink[] = "zelk_test_voice";
inline constexpr char kTestSource[] = "zelk_test_mic";

} // namespace zelk::test
