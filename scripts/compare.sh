#!/usr/bin/env bash
# The side-by-side comparison of vuro with fast-slic, OpenCV and scikit-image (a benchmark,
# not a test). Installs the Debian packages it needs (OpenCV, scikit-image, matplotlib,
# Cython) when they are missing, builds vuro-slic and the Python package in build-bench
# (Release), builds fast-slic from the peer source folder into build-bench/peers when that
# folder exists, and runs scripts/compare.py with Debian's Python. Options:
#   --peers DIR   folder holding fast-slic/ (default: ../shared/peers beside the repository)
#   everything else goes to compare.py (compare.py --help), e.g.
#   scripts/compare.sh --quick
#   scripts/compare.sh --markdown build-bench/compare.md --picture docs/images/benchmarks.png
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-bench"
source "$root/scripts/jobs.sh"
peers="$root/../shared/peers"
args=()
while (($#)); do
  case "$1" in
    --peers) peers=$2; shift 2 ;;
    --peers=*) peers=${1#--peers=}; shift ;;
    *) args+=("$1"); shift ;;
  esac
done

# compare.py runs on Debian's Python, which sees these packages; a python3 found first on
# PATH (pyenv, a virtual environment) would not.
"$root/scripts/setup.sh" python3-numpy python3-opencv python3-skimage python3-matplotlib cython3

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DVURO_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target vuro-slic vuro_python -j"$jobs" >/dev/null

fast=()
if [ -d "$peers/fast-slic" ]; then
  # Built from a copy, since the peer folder is read-only, and only once per source.
  dest="$build/peers/fast-slic"
  if [ ! -f "$dest/.built" ] || [ -n "$(find "$peers/fast-slic" -newer "$dest/.built" -print -quit)" ]; then
    rm -rf "$dest" && mkdir -p "$build/peers"
    cp -r "$peers/fast-slic" "$dest"
    (cd "$dest" && /usr/bin/python3 setup.py build_ext --inplace >"$build/peers/fast-slic-build.log" 2>&1) ||
      { echo "compare.sh: fast-slic did not build, see $build/peers/fast-slic-build.log" >&2; exit 1; }
    touch "$dest/.built"
  fi
  fast=(--fast-slic-path "$dest")
else
  echo "compare.sh: no $peers/fast-slic: fast-slic is left out" >&2
fi

exec /usr/bin/python3 "$root/scripts/compare.py" --vuro-slic "$build/bin/vuro-slic" \
  --vuro-python "$build/python" "${fast[@]}" "${args[@]}"
