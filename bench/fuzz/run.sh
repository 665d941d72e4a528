#!/usr/bin/env bash
# Builds the decoder fuzzer (bench/fuzz/CMakeLists.txt, linked against the
# server's own library and the desktop program's settings library) with AddressSanitizer and UBSan in build/fuzz and runs
# each target for SECONDS of CPU time (default 180) at low priority, printing
# what it found. Not part of the test suites: a bounded search run by hand.
#   bash bench/fuzz/run.sh [SECONDS] [SEED]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
seconds="${1:-180}"
seed="${2:-$(date +%s)}"
out="$root/build/fuzz"
nice -n 10 cmake -S "$root" -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTRELLIK_SANITIZE=ON \
  -DTRELLIK_BUILD_HOST=OFF -DTRELLIK_BUILD_TESTS=OFF -DTRELLIK_BUILD_BENCH=ON >/dev/null
nice -n 10 cmake --build "$out" --target fuzz_decoders -j "${TRELLIK_JOBS:-4}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
status=0
for target in http json multipart live settings; do
  echo "== $target (seed $seed, ${seconds} s)"
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 FUZZ_DATA_DIR="$work/$target" nice -n 10 \
    "$out/bin/fuzz_decoders" "$target" "$seconds" "$seed" || status=1
done
exit $status
