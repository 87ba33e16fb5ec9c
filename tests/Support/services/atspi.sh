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

svc_start() {
  command -v dbus-daemon >/dev/null || svc_fail "dbus-daemon is not installed (run scripts/install-deps)"
  command -v dbus-send >/dev/null || svc_fail "dbus-send is not installed (run scripts/install-deps)"
  local sockets
  sockets=$(svc_socket_dir)
  # No X display: the launcher would otherwise publish its bus on the display's root window,
  # and D-Bus clients could launch session buses of their own through it.
  unset DISPLAY
  export HOME=$svc_dir XDG_RUNTIME_DIR=$sockets

  svc_start_session_bus "$sockets"
  svc_start_accessibility_bus
  svc_group_alive "$svc_session_bus_pid" || svc_fail "the session bus exited"

  svc_publish address "$DBUS_SESSION_BUS_ADDRESS"
  svc_log "ready at $DBUS_SESSION_BUS_ADDRESS (accessibility bus $svc_a11y_address)"
}

svc_main "$@"
