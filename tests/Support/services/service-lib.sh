# shellcheck shell=bash
# Shared by the service fixture scripts (sourced, not run).
#
# Every service runs in a private folder and in process groups of its own: each group leader
# is recorded as "<pid> <start time>" in <folder>/<name>.pid, so that stopping a service
# reaches every process it spawned (D-Bus activations included) and never a process that
# merely reuses the number. The address file is written only once the service answers, and
# removed when it stops.

set -euo pipefail

# Set by the sourcing script: the service's name and the names of its processes in the
# order they are stopped. svc_main sets the folder.
svc_name=""
svc_processes=()
svc_dir=""

svc_log() {
  echo "$svc_name fixture: $*" >&2
}

# svc_stat_field <pid> <field>: that field of /proc/<pid>/stat, numbered as there, from 3 on;
# nothing when there is no such process.
svc_stat_field() {
  local stat field=$2
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 0
  # The command name (field 2) may hold spaces and parentheses; count from the last ")".
  stat=${stat##*) }
  # shellcheck disable=SC2086
  set -- $stat
  field=$((field - 2))
  echo "${!field}"
}

# The start time of a process in clock ticks since boot, or nothing when there is no such
# process.
svc_start_time() {
  svc_stat_field "$1" 22
}

# The process group of a process, or nothing when it is gone.
svc_group_of() {
  svc_stat_field "$1" 5
}

# Whether a process of group <pgid> is still running (zombies do not count: they wait only
# for their new parent to reap them).
svc_group_alive() {
  ps -e -o pgid=,stat= | awk -v g="$1" '$1 == g && $2 !~ /^Z/ { found = 1 } END { exit !found }'
}

# svc_wait_gone <pgid> <tenths of a second>
svc_wait_gone() {
  local i
  for ((i = 0; i < $2; i++)); do
    svc_group_alive "$1" || return 0
    sleep 0.1
  done
  ! svc_group_alive "$1"
}

# svc_launch <name> <command...>: starts the command as the leader of a new session and
# process group, stdin from /dev/null and output into <folder>/<name>.log, so that CTest does
# not wait on the service's output, and records it in <folder>/<name>.pid. Sets svc_pid.
svc_launch() {
  local name=$1
  shift
  setsid "$@" </dev/null >>"$svc_dir/$name.log" 2>&1 &
  svc_pid=$!
  # The child leads its own group only once setsid has run in it, which on a busy machine can
  # be a while after the fork: until then every look at the group would find it gone.
  local i
  for ((i = 0; i < 100; i++)); do
    [ "$(svc_group_of "$svc_pid")" != "$svc_pid" ] || break
    kill -0 "$svc_pid" 2>/dev/null || break
    sleep 0.05
  done
  echo "$svc_pid $(svc_start_time "$svc_pid")" >"$svc_dir/$name.pid"
}

# svc_stop_pid_file <file>: stops the process group recorded in the file, with SIGTERM and,
# when that is not enough within five seconds, SIGKILL.
svc_stop_pid_file() {
  local file=$1 pid="" start="" now
  [ -f "$file" ] || return 0
  read -r pid start <"$file" || true
  rm -f "$file"
  [ -n "$pid" ] || return 0
  now=$(svc_start_time "$pid")
  if [ -n "$now" ] && [ "$now" != "$start" ]; then
    return 0 # the number now belongs to a process that is not ours
  fi
  svc_group_alive "$pid" || return 0
  kill -TERM -- "-$pid" 2>/dev/null || true
  svc_wait_gone "$pid" 50 && return 0
  svc_log "process group $pid ignored SIGTERM; killing it"
  kill -KILL -- "-$pid" 2>/dev/null || true
  svc_wait_gone "$pid" 50 && return 0
  svc_log "process group $pid is still running"
  return 1
}

# Stops the service's processes in order, then removes the address and runtime files (the
# logs stay for inspection).
svc_stop() {
  local name status=0 sockets
  [ -d "$svc_dir" ] || return 0
  for name in "${svc_processes[@]}"; do
    svc_stop_pid_file "$svc_dir/$name.pid" || status=1
  done
  rm -f "$svc_dir/display" "$svc_dir/server" "$svc_dir/address" "$svc_dir/environment"
  # An X display lock the fixture wrote for its server.
  if [ -f "$svc_dir/lock-file" ]; then
    local lock
    lock=$(cat "$svc_dir/lock-file")
    case "$lock" in
      /tmp/.X[0-9]*-lock) rm -f "$lock" ;;
    esac
    rm -f "$svc_dir/lock-file"
  fi
  if [ -f "$svc_dir/socket-dir" ]; then
    sockets=$(cat "$svc_dir/socket-dir")
    case "$sockets" in
      /tmp/zelk-"$svc_name".*) rm -rf "$sockets" ;;
    esac
    rm -f "$svc_dir/socket-dir"
  fi
  return $status
}

# Stops what an earlier run may have left behind and starts from an empty folder.
svc_prepare() {
  svc_stop || true
  rm -rf "$svc_dir"
  mkdir -p "$svc_dir"
}

# A folder for unix sockets: the private folder, unless its path is too long for a socket
# address (108 bytes with the file name), then a fresh one under /tmp that stopping removes.
svc_socket_dir() {
  local dir
  if [ ${#svc_dir} -le 80 ]; then
    echo "$svc_dir"
    return
  fi
  dir=$(mktemp -d "/tmp/zelk-$svc_name.XXXXXX")
  echo "$dir" >"$svc_dir/socket-dir"
  echo "$dir"
}

# svc_fail <message>: reports the failure with every log of the service, stops it and exits
# non-zero.
svc_fail() {
  local log
  svc_log "$1"
  for log in "$svc_dir"/*.log; do
    [ -f "$log" ] || continue
    echo "---- $(basename "$log") ----" >&2
    cat "$log" >&2
  done
  svc_stop || true
  exit 1
}

# svc_await <seconds> <leader pid> <what> <command...>: polls the command every tenth of a
# second until it succeeds; fails the start (svc_fail) when the process group of <leader pid>
# dies first or time runs out. <what> names the awaited state in the failure message.
svc_await() {
  local tenths=$(($1 * 10)) seconds=$1 leader=$2 what=$3 i
  shift 3
  for ((i = 0; i < tenths; i++)); do
    if "$@" >/dev/null 2>&1; then
      return 0
    fi
    svc_group_alive "$leader" || svc_fail "the service exited while waiting for $what"
    sleep 0.1
  done
  "$@" >/dev/null 2>&1 || svc_fail "timed out after $seconds seconds waiting for $what"
}

# svc_publish <file> <value>: writes the address file in one step, so that a reader never
# sees it half written.
svc_publish() {
  printf '%s\n' "$2" >"$svc_dir/$1.tmp"
  mv -f "$svc_dir/$1.tmp" "$svc_dir/$1"
}

# svc_start_session_bus <socket folder> [<configuration file>]: starts a private D-Bus session
# bus ("session-bus") with its socket in the folder, the system's session bus configuration
# unless another is given, waits until it listens and exports DBUS_SESSION_BUS_ADDRESS. Sets
# svc_session_bus_pid.
svc_start_session_bus() {
  local config=--session
  [ $# -lt 2 ] || config=--config-file=$2
  : >"$svc_dir/session-bus.address"
  svc_launch session-bus dbus-daemon "$config" --nofork --address="unix:path=$1/bus" \
    --print-address=3 3>"$svc_dir/session-bus.address"
  svc_session_bus_pid=$svc_pid
  svc_await 30 "$svc_session_bus_pid" "the session bus address" \
    grep -q '^unix:' "$svc_dir/session-bus.address"
  DBUS_SESSION_BUS_ADDRESS=$(head -n 1 "$svc_dir/session-bus.address")
  export DBUS_SESSION_BUS_ADDRESS
}

svc_session_call() {
  dbus-send --session --print-reply=literal "$@"
}

# Asks the bus daemon rather than the name itself, so that the session bus does not activate
# a second service for the name while ours is still starting.
svc_bus_has_owner() {
  svc_session_call --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner "string:$1" | grep -q 'boolean true'
}

svc_find_a11y_launcher() {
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

svc_a11y_enabled() {
  svc_session_call --dest=org.a11y.Bus /org/a11y/bus org.freedesktop.DBus.Properties.Get \
    string:org.a11y.Status string:IsEnabled | grep -q 'boolean true'
}

svc_a11y_registry_answers() {
  dbus-send --bus="$svc_a11y_address" --print-reply=literal --dest=org.a11y.atspi.Registry \
    /org/a11y/atspi/accessible/root org.freedesktop.DBus.Properties.Get \
    string:org.a11y.atspi.Accessible string:Name
}

# Starts the AT-SPI accessibility bus ("launcher") on the session bus and switches
# accessibility on (org.a11y.Status.IsEnabled), as a desktop has it when the user turns
# accessibility on; returns once the registry answers. Sets svc_a11y_address.
svc_start_accessibility_bus() {
  local launcher
  launcher=$(svc_find_a11y_launcher) || svc_fail "at-spi-bus-launcher is not installed (run scripts/install-deps)"
  svc_launch launcher "$launcher" --launch-immediately --a11y=1
  svc_await 30 "$svc_pid" "the launcher to own org.a11y.Bus" svc_bus_has_owner org.a11y.Bus
  svc_a11y_address=$(svc_session_call --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress |
    sed -n 's/^ *\(unix:.*\)$/\1/p') || true
  [ -n "$svc_a11y_address" ] || svc_fail "the launcher gave no accessibility bus address"

  svc_session_call --dest=org.a11y.Bus /org/a11y/bus org.freedesktop.DBus.Properties.Set \
    string:org.a11y.Status string:IsEnabled variant:boolean:true >/dev/null ||
    svc_fail "cannot switch accessibility on"
  svc_await 10 "$svc_pid" "org.a11y.Status.IsEnabled to read true" svc_a11y_enabled
  # The first call activates the registry, which applications register with.
  svc_await 30 "$svc_pid" "the accessibility registry to answer" svc_a11y_registry_answers
}

# svc_main "$@": runs "start <folder>" (the script's svc_start) or "stop <folder>".
svc_main() {
  if [ $# -ne 2 ] || { [ "$1" != start ] && [ "$1" != stop ]; }; then
    echo "usage: $0 start|stop <folder>" >&2
    exit 2
  fi
  svc_dir=$2
  # The folder is wiped on start: accept only a folder named after the service.
  if [ "$(basename "$svc_dir")" != "$svc_name" ] || [ "$svc_dir" = "/$svc_name" ]; then
    echo "$0: the folder must be <runtime folder>/$svc_name, not $svc_dir" >&2
    exit 2
  fi
  if [ "$1" = start ]; then
    svc_prepare
    svc_start
  else
    svc_stop
  fi
}
