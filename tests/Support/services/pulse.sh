#!/usr/bin/env bash
# Test fixture: a PulseAudio server of its own with two null sinks and a microphone:
#  - "zelk_test_sink", the default sink: the audio the user listens to (the one ducked);
#  - "zelk_test_voice", not the default: what is played into it is what the microphone hears;
#  - "zelk_test_mic", the default source: a mono source over the voice sink's monitor.
# A stream of silence plays into the voice sink for as long as the server runs: an idle null
# sink renders in blocks of up to two seconds, and the first sound played into it would reach
# the microphone that late, so that what was said at the start of a recording could miss it.
# So speech played into the voice sink is recorded, while the default sink carries the other
# audio and recording leaves it idle.
#   pulse.sh start|stop <runtime folder>/pulse
# Once both exist, <folder>/server holds the server address ("unix:<socket>").

source "$(dirname "${BASH_SOURCE[0]}")/service-lib.sh"
svc_name=pulse
svc_processes=(silence pulseaudio)

readonly sink=zelk_test_sink
readonly voice=zelk_test_voice
readonly source=zelk_test_mic

pulse_ready() {
  local info
  info=$(pactl info) || return 1
  grep -qx "Default Sink: $sink" <<<"$info" || return 1
  grep -qx "Default Source: $source" <<<"$info" || return 1
  pactl list short sources | awk -v s="$source" '$2 == s { found = 1 } END { exit !found }' || return 1
  pactl list short sinks | awk -v s="$voice" '$2 == s { found = 1 } END { exit !found }'
}

# Whether the voice sink plays the silence with its latency down to a fraction of a second
# (the block rendered before the silence began has passed).
voice_prompt() {
  pactl list short sinks | awk -v s="$voice" '$2 == s && $NF == "RUNNING" { found = 1 } END { exit !found }' || return 1
  pactl list sinks | awk -v s="$voice" '
    $1 == "Name:" { name = $2 }
    $1 == "Latency:" && name == s && $2 < 100000 { found = 1 }
    END { exit !found }'
}

svc_start() {
  command -v pulseaudio >/dev/null || svc_fail "pulseaudio is not installed (run scripts/install-deps)"
  command -v pactl >/dev/null || svc_fail "pactl is not installed (run scripts/install-deps)"
  local sockets
  sockets=$(svc_socket_dir)
  mkdir -p "$svc_dir/state"
  # Everything the server and its clients read or write stays in the private folders; no
  # client may start a server of its own, and no D-Bus session is reachable or launched.
  export HOME=$svc_dir
  export XDG_RUNTIME_DIR=$sockets PULSE_RUNTIME_PATH=$sockets PULSE_STATE_PATH=$svc_dir/state
  export PULSE_SERVER=unix:$sockets/native
  export PULSE_CLIENTCONFIG=$svc_dir/client.conf
  export DBUS_SESSION_BUS_ADDRESS=unix:path=$svc_dir/no-session-bus
  unset DISPLAY
  echo "autospawn = no" >"$PULSE_CLIENTCONFIG"
  cat >"$svc_dir/server.pa" <<PA
load-module module-native-protocol-unix auth-anonymous=1 socket=$sockets/native
load-module module-null-sink sink_name=$sink
load-module module-null-sink sink_name=$voice
load-module module-remap-source master=$voice.monitor source_name=$source channels=1
set-default-sink $sink
set-default-source $source
PA
  svc_launch pulseaudio pulseaudio -n -F "$svc_dir/server.pa" --daemonize=no \
    --exit-idle-time=-1 --disallow-exit --use-pid-file=no --log-target=stderr
  svc_await 30 "$svc_pid" "pulseaudio to offer $sink and $source as defaults, and $voice" pulse_ready
  # shellcheck disable=SC2016
  svc_launch silence bash -c 'exec pacat --playback --device="$1" --latency-msec=20 --raw --rate=44100 --channels=2 --format=s16le </dev/zero' silence "$voice"
  svc_await 30 "$svc_pid" "silence to play into $voice promptly" voice_prompt
  svc_publish server "$PULSE_SERVER"
  svc_log "ready at $PULSE_SERVER"
}

svc_main "$@"
