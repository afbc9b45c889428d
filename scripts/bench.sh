#!/usr/bin/env bash
# Builds the benchmarks in build-bench (Release) and runs them, then prints the median figures
# as tables. The full JSON report stays in build-bench/bench.json.
#
#   scripts/bench.sh                 every benchmark, 5 repetitions (a few minutes)
#   scripts/bench.sh --quick         640x480 only, short runs, smaller bandwidth buffers (CI)
#   scripts/bench.sh [--quick] ARGS  extra arguments go to vuro_bench, for instance
#                                    --benchmark_filter='RGB2LAB/.*/3840x2160'
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-bench"
source "$root/scripts/jobs.sh"

quick=0
if [ "${1:-}" = "--quick" ]; then
  quick=1
  shift
fi

# The tests are not needed here, so the benchmark tree leaves them out.
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DVURO_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target vuro_bench -j"$jobs" >/dev/null

if ((quick)); then
  args=(--bandwidth_mib=256 --bandwidth_passes=2 --benchmark_min_time=0.01
        --benchmark_filter='640x480')
else
  args=(--benchmark_repetitions=5 --benchmark_report_aggregates_only=true
        --benchmark_min_time=0.1)
fi

report="$build/bench.json"
"$build/bin/vuro_bench" "${args[@]}" --benchmark_out="$report" --benchmark_out_format=json "$@"
echo
python3 "$root/bench/summarize.py" "$report"
