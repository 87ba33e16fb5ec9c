#!/usr/bin/env bash
# Test fixture: an Xvfb X server on a free display.
#   xvfb.sh start|stop <runtime folder>/xvfb
# Once the server accepts clients, <folder>/display holds its display name (":N").

source "$(dirname "${BASH_SOURCE[0]}")/service-lib.sh"
svc_name=xvfb
svc_processes=(xvfb)

display_ready() {
  local number
  number=$(head -n 1 "$svc_dir/displayfd" 2>/dev/null)
  [[ "$number" =~ ^[0-9]+$ ]] || return 1
  # The server writes its number when it is ready; a client round trip proves it.
  if command -v xset >/dev/null; then
    DISPLAY=":$number" xset q >/dev/null 2>&1 || return 1
  fi
}

# Xvfb started with -displayfd claims its number by its socket alone and writes no lock file;
# another X server started meanwhile (the Wayland session fixture's XWayland) picks its number
# from the lock files and would take the same one. So the fixture writes the lock for it.
claim_display_lock() {
  local lock="/tmp/.X$1-lock"
  if (set -o noclobber; printf '%10d\n' "$svc_pid" >"$lock") 2>/dev/null; then
    echo "$lock" >"$svc_dir/lock-file"
  fi
}

svc_start() {
  command -v Xvfb >/dev/null || svc_fail "Xvfb is not installed (run scripts/install-deps)"
  : >"$svc_dir/displayfd"
  # -displayfd picks the first free display and writes its number once it is listening;
  # -noreset keeps the server's state when its last client leaves between tests.
  svc_launch xvfb Xvfb -displayfd 3 -nolisten tcp -noreset -screen 0 1280x800x24 \
    3>"$svc_dir/displayfd"
  svc_await 30 "$svc_pid" "Xvfb to accept clients" display_ready
  claim_display_lock "$(head -n 1 "$svc_dir/displayfd")"
  svc_publish display ":$(head -n 1 "$svc_dir/displayfd")"
  svc_log "ready on $(cat "$svc_dir/display")"
}

svc_main "$@"
