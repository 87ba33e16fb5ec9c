#!/usr/bin/env bash
# Test fixture: a private D-Bus session bus with the AT-SPI accessibility bus on it and
# accessibility switched on (org.a11y.Status.IsEnabled), as a desktop has it when the user
# turns accessibility on.
#   atspi.sh start|stop <runtime folder>/atspi
# Once the registry answers on the accessibility bus, <folder>/address holds the session bus
# address.

source "$(dirname "${BASH_SOURCE[0]}")/service-lib.sh"
svc_name=atspi
# The launcher's group holds the accessibility bus and the registry it activates; the
# session bus goes last so that they never see it vanish under them.
svc_processes=(launcher session-bus)

find_launcher() {
  local candidate
  for candidate in /usr/libexec/at-spi-bus-launcher /usr/libexec/at-spi2-core/at-spi-bus-launcher \
    /usr/lib/at-spi2-core/at-spi-bus-launcher; do
    if [ -x "$candidate" ]; then
      echo "$candidate"
      return 0
    fi
  done
  return 1
}

session_call() {
  dbus-send --session --print-reply=literal "$@"
}

session_bus_ready() {
  grep -q '^unix:' "$svc_dir/session-bus.address"
}

# Asks the bus daemon rather than the name itself, so that the session bus does not
# activate a second launcher while ours is still starting.
launcher_owns_bus_name() {
  session_call --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:org.a11y.Bus | grep -q 'boolean true'
}

accessibility_enabled() {
  session_call --dest=org.a11y.Bus /org/a11y/bus org.freedesktop.DBus.Properties.Get \
    string:org.a11y.Status string:IsEnabled | grep -q 'boolean true'
}

registry_answers() {
  dbus-send --bus="$a11y_address" --print-reply=literal --dest=org.a11y.atspi.Registry \
    /org/a11y/atspi/accessible/root org.freedesktop.DBus.Properties.Get \
    string:org.a11y.atspi.Accessible string:Name
}

svc_start() {
  command -v dbus-daemon >/dev/null || svc_fail "dbus-daemon is not installed (run scripts/install-deps)"
  command -v dbus-send >/dev/null || svc_fail "dbus-send is not installed (run scripts/install-deps)"
  local launcher sockets session_pid
  launcher=$(find_launcher) || svc_fail "at-spi-bus-launcher is not installed (run scripts/install-deps)"
  sockets=$(svc_socket_dir)
  # No X display: the launcher would otherwise publish its bus on the display's root window,
  # and D-Bus clients could launch session buses of their own through it.
  unset DISPLAY
  export HOME=$svc_dir XDG_RUNTIME_DIR=$sockets

  : >"$svc_dir/session-bus.address"
  svc_launch session-bus dbus-daemon --session --nofork --address="unix:path=$sockets/bus" \
    --print-address=3 3>"$svc_dir/session-bus.address"
  session_pid=$svc_pid
  svc_await 30 "$session_pid" "the session bus address" session_bus_ready
  DBUS_SESSION_BUS_ADDRESS=$(head -n 1 "$svc_dir/session-bus.address")
  export DBUS_SESSION_BUS_ADDRESS

  svc_launch launcher "$launcher" --launch-immediately --a11y=1
  svc_await 30 "$svc_pid" "the launcher to own org.a11y.Bus" launcher_owns_bus_name
  a11y_address=$(session_call --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress |
    sed -n 's/^ *\(unix:.*\)$/\1/p') || true
  [ -n "$a11y_address" ] || svc_fail "the launcher gave no accessibility bus address"

  session_call --dest=org.a11y.Bus /org/a11y/bus org.freedesktop.DBus.Properties.Set \
    string:org.a11y.Status string:IsEnabled variant:boolean:true >/dev/null ||
    svc_fail "cannot switch accessibility on"
  svc_await 10 "$svc_pid" "org.a11y.Status.IsEnabled to read true" accessibility_enabled
  # The first call activates the registry, which applications register with.
  svc_await 30 "$svc_pid" "the accessibility registry to answer" registry_answers
  svc_group_alive "$session_pid" || svc_fail "the session bus exited"

  svc_publish address "$DBUS_SESSION_BUS_ADDRESS"
  svc_log "ready at $DBUS_SESSION_BUS_ADDRESS (accessibility bus $a11y_address)"
}

svc_main "$@"
