#!/usr/bin/env bash
# The main job: builds everything and segments the bundled sample photograph into
# superpixels, writing the label map, the overlay and the mean-colour picture to out/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
"$root/scripts/build.sh" build
mkdir -p "$root/out"
"$root/build/bin/vuro-slic" -k 400 -o "$root/out" "$root/samples/astronaut.png"
echo "outputs in $root/out/"
