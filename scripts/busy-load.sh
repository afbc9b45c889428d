#!/usr/bin/env bash
# The tool on a busy machine: starts BUSY processes that only burn CPU (at normal priority),
# then segments IMAGE with one worker and with all cores, alternately, and prints the median
# of the tool's own total time for each, and their ratio.
#
#   scripts/busy-load.sh [--busy N] [--reps N] [--build DIR] [IMAGE]
#
# Defaults: N busy processes = the number of cores, 9 repetitions, the build in build/,
# samples/astronaut.png. With --busy 0 it measures the quiet machine the same way.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
busy=$(nproc)
reps=9
build="$root/build"
image="$root/samples/astronaut.png"
while [ $# -gt 0 ]; do
  case "$1" in
    --busy) busy=$2; shift 2 ;;
    --reps) reps=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    -*) echo "busy-load.sh: unknown option $1" >&2; exit 2 ;;
    *) image=$1; shift ;;
  esac
done
tool="$build/bin/vuro-slic"
[ -x "$tool" ] || { echo "busy-load.sh: no $tool (build first: scripts/build.sh)" >&2; exit 1; }
[ -r "$image" ] || { echo "busy-load.sh: cannot read $image" >&2; exit 1; }

out=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$out"
}
trap cleanup EXIT INT TERM
for _ in $(seq "$busy"); do
  sh -c 'while :; do :; done' &
  pids+=($!)
done
sleep 1

all=$(nproc)
one=()
many=()
total() {
  "$tool" -j "$1" --json -o "$out" "$image" | sed -n 's/.*"total":\([0-9.]*\).*/\1/p'
}
for _ in $(seq "$reps"); do
  one+=("$(total 1)")
  many+=("$(total "$all")")
done
median() { printf '%s\n' "$@" | sort -g | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }
m1=$(median "${one[@]}")
mn=$(median "${many[@]}")
echo "image $(basename "$image"), $busy busy processes, $reps runs each (medians, ms)"
echo "  1 worker:   $m1   (${one[*]})"
echo "  $all workers: $mn   (${many[*]})"
awk -v a="$mn" -v b="$m1" 'BEGIN {printf "  all cores / one worker: %.2f\n", a / b}'
