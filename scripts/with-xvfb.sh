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
cleanup() { [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null; }
trap cleanup EXIT

if [ -z "${DISPLAY:-}" ]; then
  for n in $(seq 90 160); do
    [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] || break
  done
  Xvfb ":$n" -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb_pid=$!
  export DISPLAY=":$n"
  for _ in $(seq 1 100); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.05; done
  if [ ! -e "/tmp/.X11-unix/X$n" ]; then echo "with-xvfb: Xvfb did not start on :$n" >&2; exit 1; fi
fi

"$@"
