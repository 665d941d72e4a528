#!/usr/bin/env bash
# Runs a command with a display and a session bus: a private Xvfb server when
# DISPLAY is unset, and a private D-Bus session when none is set. Everything
# it starts ends with the command. Exit status: the command's.
#   scripts/with-xvfb.sh node --test src/shell/tests/desktop/
set -uo pipefail

if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ] && [ -z "${TRELLIK_WITH_XVFB_BUS:-}" ] && command -v dbus-run-session >/dev/null; then
  TRELLIK_WITH_XVFB_BUS=1 exec dbus-run-session -- "$0" "$@"
fi

xvfb_pid=
xvfb_log=
cleanup() {
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  [ -n "$xvfb_log" ] && rm -f "$xvfb_log"
}
trap cleanup EXIT

if [ -z "${DISPLAY:-}" ]; then
  # Xvfb picks a free display itself and writes its number to -displayfd once
  # it accepts connections: polling for a free number and for the socket file
  # raced with other X servers starting at the same time, and the socket file
  # exists before the server is ready. -noreset keeps the server from
  # resetting whenever its last client leaves: a program starting during such
  # a reset (one test's program has closed, the next one's is starting on a
  # loaded machine) could not open the display.
  xvfb_log=$(mktemp -t trellik-xvfb.XXXXXX)
  ready=$(mktemp -u -t trellik-xvfb-ready.XXXXXX)
  mkfifo "$ready"
  Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset 3>"$ready" >"$xvfb_log" 2>&1 &
  xvfb_pid=$!
  n=$(timeout 60 head -n 1 <"$ready")
  rm -f "$ready"
  if [ -z "$n" ]; then
    echo "with-xvfb: Xvfb did not start:" >&2
    cat "$xvfb_log" >&2
    exit 1
  fi
  export DISPLAY=":$n"
fi

"$@"
