#!/usr/bin/env bash
# Installs the Debian packages the build needs when they are missing. Safe to run again.
set -euo pipefail

packages=(g++ cmake make pkg-config libgtest-dev libbenchmark-dev libpng-dev libdeflate-dev libjpeg-dev python3-dev pybind11-dev python3-numpy python3-pytest python3-pil clang-format libtiff-dev python3-tifffile python3-scipy python3-skimage python3-dask python3-distributed python3-zarr)
packages+=("$@")

missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
fi
