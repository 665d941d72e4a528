#!/usr/bin/env bash
# Builds the decoder fuzzer with AddressSanitizer and UBSan and runs each
# target for SECONDS of CPU time (default 180) at low priority, printing what
# it found. Not part of the test suites: a bounded search run by hand.
#   bash bench/fuzz/run.sh [SECONDS] [SEED]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
seconds="${1:-180}"
seed="${2:-$(date +%s)}"
out="$root/build/fuzz"
mkdir -p "$out"
src="$root/server"
nice -n 10 ${CXX:-c++} -std=c++20 -O1 -g -fno-omit-frame-pointer -fsanitize=address,undefined \
  -fno-sanitize-recover=undefined -I"$src" \
  "$here/fuzz_decoders.cpp" "$src/http/request_parser.cpp" "$src/files/multipart.cpp" \
  "$src/calls/validation.cpp" "$src/store/value.cpp" "$src/tools/crypto.cpp" "$src/tools/encoding.cpp" \
  "$src/tools/clock.cpp" "$src/store/sqlite_store.cpp" "$src/store/time_order.cpp" -lboost_json -lcrypto -lsqlite3 -o "$out/fuzz_decoders"
status=0
for target in http json multipart; do
  echo "== $target (seed $seed, ${seconds} s)"
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 nice -n 10 "$out/fuzz_decoders" "$target" "$seconds" "$seed" || status=1
done
exit $status
