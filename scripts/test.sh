#!/usr/bin/env bash
# Builds and runs every test: the release build, then the same suite under AddressSanitizer
# and UndefinedBehaviorSanitizer.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
jobs=$(nproc)

"$root/scripts/build.sh" build
ctest --test-dir "$root/build" -j"$jobs" --output-on-failure

# No Python tests here: the interpreter would need the sanitizer run-time preloaded.
"$root/scripts/build.sh" build-asan -DVURO_SANITIZE=ON
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir "$root/build-asan" -j"$jobs" --output-on-failure
