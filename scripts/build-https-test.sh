#!/usr/bin/env bash
# Builds the test build's desktop program once more, its page talking to a
# backend over HTTPS at https://127.0.0.1:8791 (CMake preset test-https, into
# build/test-https). The window test of a backend whose certificate comes from
# a private authority runs it; the page's address is fixed at build time.
set -euo pipefail
cd "$(dirname "$0")/.."

echo "build: page and desktop program for a backend over HTTPS"
VITE_TRELLIK_BACKEND_URL=https://127.0.0.1:8791 npx vite build --outDir ../build/test-https/page --emptyOutDir --logLevel error
cmake --preset test-https >/dev/null
cmake --build --preset test-https -j "${TRELLIK_JOBS:-$(nproc)}"
