#!/usr/bin/env bash
# Fails when a C++ file of ours is not formatted as .clang-format says.
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t files < <(git ls-files '*.cpp' '*.hpp' '*.h' '*.cc' | grep -v '^ui/')
((${#files[@]})) || exit 0
if ! clang-format --dry-run -Werror "${files[@]}"; then
  echo "Some C++ files are not formatted: run clang-format -i on them." >&2
  exit 1
fi
