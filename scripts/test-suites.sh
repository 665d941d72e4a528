#!/usr/bin/env bash
# Runs every test suite on an existing test build (scripts/test.sh builds it
# and provides the display) and ends with one line: "N passed, N failed".
set -uo pipefail
cd "$(dirname "$0")/.."
root=$PWD

results="$root/build/test-results"
rm -rf "$results" && mkdir -p "$results"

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

# Linters: each counts as one test case, failed with its findings listed.
lint_page() { # shows the findings on the console too when there are any
  npx eslint --max-warnings=0 -f ./scripts/eslint-junit.mjs -o "$results/eslint.xml" page && return
  npx eslint --max-warnings=0 page
  return 1
}
suite "lint (ESLint)" lint_page
suite "lint (clang-tidy)" scripts/clang-tidy.sh --junit "$results/clang-tidy.xml"
suite "format" scripts/format.sh --check --junit "$results/format.xml"

node_suite() { # name, folder, pattern
  local files
  files=$(find "$2" -name "$3" 2>/dev/null | sort)
  [ -n "$files" ] || return 0
  # shellcheck disable=SC2086
  suite "$1" env ${NODE_SUITE_ENV:-} node --test --test-concurrency=1 \
    --test-reporter=spec --test-reporter-destination=stdout \
    --test-reporter=junit --test-reporter-destination="$results/$(echo "$1" | tr ' ' '-').xml" $files
}
# Chromium needs no session bus; without one it does not wake desktop portals.
NODE_SUITE_ENV=DBUS_SESSION_BUS_ADDRESS=disabled: node_suite "end to end in Chromium" page/e2e '*.e2e.mjs'
node_suite "desktop program" src/shell/tests/desktop '*.test.mjs'
# Builds both packages from a release build and installs them on this machine (root only; removed after);
# runs the installed desktop program on the display, typing with the test build's trellik_x11_probe.
node_suite "packages" packaging/tests '*.test.mjs'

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
