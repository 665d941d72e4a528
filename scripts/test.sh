#!/usr/bin/env bash
# Sets up, builds once and runs every test suite of Trellik: C++ unit and
# window tests (CTest), page tests (Vitest), the backend's SDK conformance
# tests, the end-to-end tests in Chromium and in the desktop program, and the
# C++ unit tests again under AddressSanitizer/UBSan. Brings its own display
# (Xvfb) when none is set. Ends with one line: "N passed, N failed".
# TRELLIK_SKIP_ASAN=1 leaves out the sanitizer build (quicker local runs).
set -uo pipefail
cd "$(dirname "$0")/.."
root=$PWD

scripts/setup.sh || exit 1
scripts/build.sh test || { echo "test: build failed" >&2; exit 1; }

results="$root/build/test-results"
rm -rf "$results" && mkdir -p "$results"

# A private display and session bus for everything that opens a window.
cleanup() { [ -n "${xvfb_pid:-}" ] && kill "$xvfb_pid" 2>/dev/null; [ -n "${DBUS_SESSION_BUS_PID:-}" ] && kill "$DBUS_SESSION_BUS_PID" 2>/dev/null; }
trap cleanup EXIT
if [ -z "${DISPLAY:-}" ]; then
  for n in $(seq 90 120); do
    [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] || break
  done
  Xvfb ":$n" -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb_pid=$!
  export DISPLAY=":$n"
  for _ in $(seq 1 50); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.1; done
fi
if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ] && command -v dbus-launch >/dev/null; then
  eval "$(dbus-launch --sh-syntax)"
fi
export TRELLIK_BUILD_DIR="$root/build/test"
export TRELLIK_SERVER_BIN="$TRELLIK_BUILD_DIR/bin/trellik-server"
export TRELLIK_BIN="$TRELLIK_BUILD_DIR/bin/trellik"

failed_suites=()
suite() { # name, command...
  local name=$1; shift
  echo
  echo "=== $name"
  if ! "$@"; then failed_suites+=("$name"); fi
}

suite "C++ unit and window tests" ctest --preset test --output-junit "$results/ctest.xml"
suite "page tests" npx vitest run --reporter=default --reporter=junit --outputFile.junit="$results/vitest.xml"

node_suite() { # name, folder, pattern
  local files
  files=$(find "$2" -name "$3" 2>/dev/null | sort)
  [ -n "$files" ] || return 0
  # shellcheck disable=SC2086
  suite "$1" node --test --test-concurrency=1 \
    --test-reporter=spec --test-reporter-destination=stdout \
    --test-reporter=junit --test-reporter-destination="$results/$(echo "$1" | tr ' ' '-').xml" $files
}
node_suite "backend conformance" server/tests/conformance '*.test.mjs'
node_suite "end to end in Chromium" page/e2e '*.e2e.mjs'
node_suite "desktop program" tests/desktop '*.test.mjs'

if [ "${TRELLIK_SKIP_ASAN:-0}" != 1 ]; then
  echo
  echo "=== build: C++ unit tests under AddressSanitizer/UBSan"
  if cmake --preset asan >/dev/null && cmake --build --preset asan -j "${TRELLIK_JOBS:-$(nproc)}"; then
    suite "C++ unit tests (sanitizers)" ctest --preset asan --output-junit "$results/ctest-asan.xml"
  else
    failed_suites+=("sanitizer build")
  fi
fi

echo
node scripts/count-results.mjs "$results" "${failed_suites[@]}"
