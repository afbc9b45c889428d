#!/usr/bin/env bash
# Formats the C, C++ and header files of the tree with clang-format (the style in .clang-format):
#   scripts/format.sh           rewrite the files in place
#   scripts/format.sh --check   change nothing; fail, listing what differs
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
mapfile -t files < <(git ls-files '*.c' '*.cpp' '*.h' '*.hpp')
if [ "${1:-}" = "--check" ]; then
  clang-format --dry-run -Werror "${files[@]}"
else
  clang-format -i "${files[@]}"
fi
