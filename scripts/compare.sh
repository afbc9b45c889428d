#!/usr/bin/env bash
# The end-to-end comparison with the peers: installs Debian's OpenCV, scikit-image and numpy
# for Debian's Python when they are missing, builds vuro-slic in build-bench (Release) and
# runs scripts/compare.py with it. Arguments go to compare.py (see compare.py --help), e.g.
#   scripts/compare.sh --json build-bench/compare.json
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-bench"
source "$root/scripts/jobs.sh"

# compare.py runs on Debian's Python, which sees these packages; a python3 found first on
# PATH (pyenv, a virtual environment) would not.
"$root/scripts/setup.sh" python3-numpy python3-opencv python3-skimage

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DVURO_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target vuro-slic -j"$jobs" >/dev/null

exec /usr/bin/python3 "$root/scripts/compare.py" --vuro-slic "$build/bin/vuro-slic" "$@"
