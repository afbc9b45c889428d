#!/usr/bin/env bash
# Builds a libFuzzer target (clang, AddressSanitizer and UndefinedBehaviorSanitizer, in
# build-fuzz/) and fuzzes it for the given number of seconds:
#   scripts/fuzz.sh [seconds] [entry|image]     default: 60 seconds, the remote entry
# "image" fuzzes the image readers of the application side instead, with a 512 MB limit on
# any single allocation and on the process (a few bytes must never make the readers take
# more: a header that claims a huge chunk or image is refused before its memory is taken).
# A long run, several processes at once:
#   FUZZ_FLAGS="-fork=6" scripts/fuzz.sh 3600
# What a run finds is kept in build-fuzz/<target>-corpus/, crash inputs in build-fuzz/artifacts/;
# a fixed crash of the entry belongs in fuzz/regressions/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
target=${2:-entry}
case "$target" in
  entry) seeds=("$root/fuzz/corpus" "$root/fuzz/regressions"); limits=(-rss_limit_mb=4096) ;;
  image) seeds=("$root/fuzz/image-corpus" "$root/fuzz/image-regressions")
         limits=(-rss_limit_mb=2048 -malloc_limit_mb=512) ;;
  *) echo "usage: scripts/fuzz.sh [seconds] [entry|image]" >&2; exit 2 ;;
esac
"$root/scripts/setup.sh" clang libclang-rt-14-dev

build="$root/build-fuzz"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
  -DCMAKE_CXX_COMPILER=clang++ -DVURO_SANITIZE=ON -DVURO_FUZZ=ON -DVURO_BUILD_TESTS=OFF \
  >/dev/null
source "$root/scripts/jobs.sh"
cmake --build "$build" -j"${FUZZ_BUILD_JOBS:-$jobs}" --target "vuro_${target}_fuzzer"

mkdir -p "$build/$target-corpus" "$build/artifacts"
# The sanitizer runtime is a shared library here (the product is one too), loaded after the
# C++ runtime; the order check would refuse that although nothing is allocated before it.
export ASAN_OPTIONS=${ASAN_OPTIONS:-verify_asan_link_order=0:detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export LUMO_NUM_WORKERS=${LUMO_NUM_WORKERS:-2}
# shellcheck disable=SC2086  # FUZZ_FLAGS holds several flags
"$build/bin/vuro_${target}_fuzzer" -max_total_time="$seconds" -timeout=20 "${limits[@]}" \
  -max_len=4096 -print_final_stats=1 -artifact_prefix="$build/artifacts/" ${FUZZ_FLAGS:-} \
  "$build/$target-corpus" "${seeds[@]}"
