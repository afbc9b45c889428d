#!/usr/bin/env bash
# Checks that two builds behave alike: the product's dynamic symbols and dependencies, and
# what vuro-slic writes and logs (ZEP_LOG_LEVEL=2) for the sample photographs at a few
# settings. Timings and cycle counts are masked; log lines are compared sorted, since the
# worker pool interleaves them.
#   scripts/same-outputs.sh OLD_BUILD NEW_BUILD [IMAGE_FOLDER]
# OLD_BUILD and NEW_BUILD are build folders (holding bin/vuro-slic); IMAGE_FOLDER defaults to
# ../shared/data/samples beside the repository, else the bundled samples/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
[ $# -ge 2 ] || { echo "usage: scripts/same-outputs.sh OLD_BUILD NEW_BUILD [IMAGE_FOLDER]" >&2; exit 2; }
images=${3:-$root/../shared/data/samples}
[ -d "$images" ] || images=$root/samples
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

record() { # build folder, output folder
  local build=$1 out=$2 product=$1/bin/libvuroObjectSegmentation_skel.so
  mkdir -p "$out"
  nm -D "$product" | awk '{print $(NF-1), $NF}' >"$out/exports.txt"
  readelf -d "$product" | grep -E 'NEEDED|RUNPATH' >"$out/dynamic.txt"
  for img in "$images"/*.png "$images"/*.jpg; do
    [ -f "$img" ] || continue
    for args in "-k 400" "-k 1000 -m 20 -n 5" "-k 100 -j 1" "-k 70000"; do
      local case_dir=$out/$(basename "$img")${args// /_}
      mkdir -p "$case_dir"
      ZEP_LOG_LEVEL=2 "$build/bin/vuro-slic" $args -o "$case_dir" --json "$img" \
        2>"$case_dir/log.txt" | sed "s/\"ms\":.*//; s#$out##g" >"$case_dir/json.txt" || true
      perl -i -pe 's/^([^:]*:[0-9]+: )(.*)/my ($p, $r) = ($1, $2); $r =~ s{[0-9]+}{N}g; $p . $r/e' \
        "$case_dir/log.txt"
      sort -o "$case_dir/log.txt" "$case_dir/log.txt"
    done
  done
}

record "$(cd "$1" && pwd)" "$work/old"
record "$(cd "$2" && pwd)" "$work/new"
if diff -r "$work/old" "$work/new"; then
  echo "same outputs: $(find "$work/old" -type f | wc -l) files compared"
else
  echo "outputs differ" >&2
  exit 1
fi
