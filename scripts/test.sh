#!/usr/bin/env bash
# Builds and runs every test: the release build, then the same suite under AddressSanitizer
# and UndefinedBehaviorSanitizer.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
source "$root/scripts/jobs.sh"

# The tree keeps one format; a file that differs fails the run before anything is built.
"$root/scripts/format.sh" --check

"$root/scripts/build.sh" build
ctest --test-dir "$root/build" -j"$jobs" --output-on-failure

# No Python tests here: the interpreter would need the sanitizer run-time preloaded.
"$root/scripts/build.sh" build-asan -DVURO_SANITIZE=ON
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir "$root/build-asan" -j"$jobs" --output-on-failure

# ThreadSanitizer over the tests that drive the worker pool, which carry the label
# "concurrency" (vuro_test's CONCURRENCY in tests/CMakeLists.txt).
"$root/scripts/build.sh" build-tsan -DVURO_TSAN=ON
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}
ctest --test-dir "$root/build-tsan" -j"$jobs" --output-on-failure -L concurrency

# A short run of the remote entry's fuzzer (clang, AddressSanitizer and UBSan), from a fixed
# seed so that a clean checkout sees the same run.
FUZZ_FLAGS=-seed=1 "$root/scripts/fuzz.sh" 60
