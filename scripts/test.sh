#!/usr/bin/env bash
# Sets up, builds once and runs every test suite of Trellik: C++ unit and
# window tests (CTest), page tests (Vitest), the backend's SDK conformance
# tests, the end-to-end tests in Chromium and in the desktop program, and the
# C++ unit tests again under AddressSanitizer/UBSan. Brings its own display
# (Xvfb) when none is set. Ends with one line: "N passed, N failed".
# TRELLIK_SKIP_ASAN=1 leaves out the sanitizer build (quicker local runs).
set -uo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh || exit 1
scripts/build.sh test || { echo "test: build failed" >&2; exit 1; }

# Every suite runs with a display and a session bus of its own when none is set.
exec scripts/with-xvfb.sh scripts/test-suites.sh
