#!/usr/bin/env bash
# Builds the page into dist-native/ and then every C++ target with the given
# CMake preset (default: release). Usage: scripts/build.sh [preset]
set -euo pipefail
cd "$(dirname "$0")/.."
preset=${1:-release}

echo "build: page"
npm run --silent build

echo "build: C++ ($preset)"
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" -j "${TRELLIK_JOBS:-$(nproc)}"
