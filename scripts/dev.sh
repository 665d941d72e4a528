#!/usr/bin/env bash
# The page in Vite's dev server (changes show at once) against a local
# trellik-server on the demo organization, with a stand-in for the desktop
# program's native commands. Needs a built trellik-server (scripts/build.sh).
# TRELLIK_DEV_PORT (default 5173) is the page's port, TRELLIK_DEV_BACKEND_PORT
# (default 8792) the server's; both listen on 127.0.0.1 only.
set -euo pipefail
cd "$(dirname "$0")/.."

page_port=${TRELLIK_DEV_PORT:-5173}
backend_port=${TRELLIK_DEV_BACKEND_PORT:-8792}
data="${XDG_DATA_HOME:-$HOME/.local/share}/trellik-dev-server"

bin=${TRELLIK_SERVER_BIN:-}
if [ -z "$bin" ]; then
  # The newest trellik-server of the build folders (a sanitizer build runs slowly).
  bin=$(ls -t build/*/bin/trellik-server 2>/dev/null | grep -v "^build/asan/" | head -n 1 || true)
fi
if [ -z "$bin" ] || [ ! -x "$bin" ]; then
  echo "dev: no trellik-server built; build one first with scripts/build.sh (or set TRELLIK_SERVER_BIN)." >&2
  exit 1
fi
if (exec 3<>"/dev/tcp/127.0.0.1/$backend_port") 2>/dev/null; then
  echo "dev: port $backend_port is in use; set TRELLIK_DEV_BACKEND_PORT to a free one." >&2
  exit 1
fi

# Seeds the demo organization once and keeps its accounts (passwords are shown
# only when it is made) in the data folder, readable by this user only.
mkdir -p "$data"
accounts="$data/demo-accounts.txt"
if [ ! -s "$accounts" ]; then
  (umask 077 && "$bin" demo --data "$data" > "$accounts.new") && mv "$accounts.new" "$accounts"
fi

"$bin" serve --data "$data" --listen "127.0.0.1:$backend_port" \
  --allow-origin "http://127.0.0.1:$page_port" --allow-origin "http://localhost:$page_port" &
server_pid=$!
trap 'kill "$server_pid" 2>/dev/null; wait "$server_pid" 2>/dev/null || true' EXIT

for _ in $(seq 1 100); do
  if (exec 3<>"/dev/tcp/127.0.0.1/$backend_port") 2>/dev/null; then break; fi
  if ! kill -0 "$server_pid" 2>/dev/null; then
    echo "dev: trellik-server did not start" >&2
    exit 1
  fi
  sleep 0.1
done

echo "dev: trellik-server on http://127.0.0.1:$backend_port, data in $data"
cat "$accounts"
echo "dev: to start afresh, stop this and remove $data (and the site's data in the browser)."
VITE_TRELLIK_BACKEND_URL="http://127.0.0.1:$backend_port" \
  npx vite --host 127.0.0.1 --port "$page_port" --strictPort
