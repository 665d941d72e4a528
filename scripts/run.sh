#!/usr/bin/env bash
# Sets up, builds and starts Trellik on its embedded default: a local
# trellik-server on SQLite with the demo organization, and the desktop
# program. The server stops when the window is closed.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
scripts/build.sh release

bin=build/release/bin
data="${XDG_DATA_HOME:-$HOME/.local/share}/trellik-server"
listen=127.0.0.1:8790

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "run: no display. Trellik is a desktop program and needs a graphical session (DISPLAY is not set)." >&2
  echo "run: everything is built: start it from a desktop session with scripts/run.sh," >&2
  echo "run: or run the tests, which bring their own display, with scripts/test.sh." >&2
  exit 1
fi

# Seeds the demo organization once; later runs leave the data as it is.
"$bin/trellik-server" demo --data "$data"

"$bin/trellik-server" serve --data "$data" --listen "$listen" &
server_pid=$!
trap 'kill "$server_pid" 2>/dev/null; wait "$server_pid" 2>/dev/null || true' EXIT

# Wait until the backend answers before opening the window.
for _ in $(seq 1 100); do
  if (exec 3<>"/dev/tcp/${listen%:*}/${listen#*:}") 2>/dev/null; then break; fi
  if ! kill -0 "$server_pid" 2>/dev/null; then
    echo "run: trellik-server did not start (is port ${listen#*:} in use?)" >&2
    exit 1
  fi
  sleep 0.1
done

"$bin/trellik"
