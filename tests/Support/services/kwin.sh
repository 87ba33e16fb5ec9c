#!/usr/bin/env bash
# Test fixture: a headless KDE Wayland session, as a user of KDE Plasma has it, for the tests
# of the Wayland paths: KWin on a virtual screen with XWayland, a private session bus with the
# AT-SPI bus and accessibility on, and the desktop portals with KDE's backend.
#   kwin.sh start|stop <runtime folder>/kwin
# ZELK_TEST_KEY_PRESSER names the tests' key presser, which KWin lets use its fake input
# protocol. Once the portal's GlobalShortcuts interface answers, <folder>/environment holds
# the session's variables, one "NAME=value" a line.

source "$(dirname "${BASH_SOURCE[0]}")/service-lib.sh"
svc_name=kwin
# The portals before what they talk to; the session bus last, so that nothing sees it vanish.
svc_processes=(portal portal-kde launcher kwin session-bus)

readonly socket_name=wayland-zelk
readonly portal_kde=/usr/lib/x86_64-linux-gnu/libexec/xdg-desktop-portal-kde
readonly portal=/usr/libexec/xdg-desktop-portal

x_display_ready() {
  grep -q '^:[0-9]' "$svc_dir/x-display"
}

# The session bus activates only the portals' permission store: the portals and everything
# else the session needs are started here, and the document portal (a FUSE file system in the
# runtime folder) is of no use to the tests.
# write_bus_configuration <socket folder>
write_bus_configuration() {
  mkdir -p "$svc_dir/dbus-services"
  cp /usr/share/dbus-1/services/org.freedesktop.impl.portal.PermissionStore.service "$svc_dir/dbus-services/"
  cat >"$svc_dir/session-bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=$1/bus</listen>
  <keep_umask/>
  <auth>EXTERNAL</auth>
  <servicedir>$svc_dir/dbus-services</servicedir>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
}

global_shortcuts_answer() {
  svc_session_call --dest=org.freedesktop.portal.Desktop \
    /org/freedesktop/portal/desktop org.freedesktop.DBus.Properties.Get \
    string:org.freedesktop.portal.GlobalShortcuts string:version | grep -q 'uint32'
}

# KWin lets a Wayland client use a restricted protocol when a desktop entry names the client's
# executable and the protocol; it finds the entry through KDE's service index.
grant_key_presser() {
  local presser=${ZELK_TEST_KEY_PRESSER:-}
  [ -n "$presser" ] || return 0
  [ -x "$presser" ] || svc_fail "the key presser $presser is not built"
  mkdir -p "$XDG_DATA_HOME/applications"
  cat >"$XDG_DATA_HOME/applications/zelk-test-key-presser.desktop" <<DESKTOP
[Desktop Entry]
Type=Application
Name=ZELK test key presser
Exec=$presser
NoDisplay=true
X-KDE-Wayland-Interfaces=org_kde_kwin_fake_input
DESKTOP
  kbuildsycoca5 --noincremental >>"$svc_dir/kbuildsycoca.log" 2>&1 ||
    svc_fail "kbuildsycoca5 could not index the key presser's desktop entry"
}

svc_start() {
  local tool
  for tool in dbus-daemon dbus-send dbus-update-activation-environment kwin_wayland Xwayland kbuildsycoca5 \
    "$portal" "$portal_kde"; do
    command -v "$tool" >/dev/null || svc_fail "$tool is not installed (run scripts/install-deps)"
  done
  local runtime kwin_pid
  runtime=$(svc_socket_dir)
  chmod 0700 "$runtime"
  unset DISPLAY WAYLAND_DISPLAY AT_SPI_BUS_ADDRESS QT_QPA_PLATFORM
  export HOME=$svc_dir/home XDG_RUNTIME_DIR=$runtime
  export XDG_CONFIG_HOME=$HOME/.config XDG_DATA_HOME=$HOME/.local/share XDG_CACHE_HOME=$HOME/.cache
  export XDG_STATE_HOME=$HOME/.local/state
  export XDG_CURRENT_DESKTOP=KDE XDG_SESSION_TYPE=wayland XDG_SESSION_DESKTOP=KDE
  mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_STATE_HOME"

  write_bus_configuration "$runtime"
  svc_start_session_bus "$runtime" "$svc_dir/session-bus.conf"

  grant_key_presser

  # The packaged binary carries a file capability that a container refuses to run; a copy has
  # none. KWin starts the "session" once XWayland is up: it reports the display.
  cp /usr/bin/kwin_wayland "$svc_dir/kwin_wayland"
  cat >"$svc_dir/session.sh" <<'SESSION'
#!/bin/sh
folder=$(dirname "$0")
printf '%s\n' "$DISPLAY" >"$folder/x-display.tmp" && mv -f "$folder/x-display.tmp" "$folder/x-display"
exec sleep infinity
SESSION
  chmod +x "$svc_dir/session.sh"
  : >"$svc_dir/x-display"
  export WAYLAND_DISPLAY=$socket_name
  KWIN_SCREENSHOT_NO_PERMISSION_CHECKS=1 svc_launch kwin "$svc_dir/kwin_wayland" --virtual --no-lockscreen \
    --xwayland --socket "$socket_name" --width 1280 --height 800 \
    --exit-with-session "$svc_dir/session.sh"
  kwin_pid=$svc_pid
  svc_await 60 "$kwin_pid" "KWin and XWayland" x_display_ready
  DISPLAY=$(head -n 1 "$svc_dir/x-display")
  export DISPLAY
  svc_await 30 "$kwin_pid" "KWin on the session bus" svc_bus_has_owner org.kde.KWin

  dbus-update-activation-environment DISPLAY WAYLAND_DISPLAY XDG_RUNTIME_DIR XDG_CURRENT_DESKTOP \
    XDG_SESSION_TYPE XDG_SESSION_DESKTOP HOME XDG_CONFIG_HOME XDG_DATA_HOME XDG_CACHE_HOME XDG_STATE_HOME ||
    svc_fail "cannot set the session bus's activation environment"

  svc_start_accessibility_bus
  svc_group_alive "$svc_session_bus_pid" || svc_fail "the session bus exited"

  QT_QPA_PLATFORM=wayland svc_launch portal-kde "$portal_kde"
  svc_await 30 "$svc_pid" "the KDE portal backend on the bus" svc_bus_has_owner org.freedesktop.impl.portal.desktop.kde
  svc_launch portal "$portal"
  svc_await 30 "$svc_pid" "the portal on the bus" svc_bus_has_owner org.freedesktop.portal.Desktop
  svc_await 30 "$svc_pid" "the portal's GlobalShortcuts interface" global_shortcuts_answer
  svc_group_alive "$kwin_pid" || svc_fail "KWin exited"

  svc_publish environment "$(printf '%s\n' "WAYLAND_DISPLAY=$WAYLAND_DISPLAY" "DISPLAY=$DISPLAY" \
    "XDG_RUNTIME_DIR=$XDG_RUNTIME_DIR" "DBUS_SESSION_BUS_ADDRESS=$DBUS_SESSION_BUS_ADDRESS" \
    "XDG_CURRENT_DESKTOP=$XDG_CURRENT_DESKTOP" "XDG_SESSION_TYPE=$XDG_SESSION_TYPE")"
  svc_log "ready on $WAYLAND_DISPLAY and $DISPLAY, bus $DBUS_SESSION_BUS_ADDRESS"
}

svc_main "$@"
