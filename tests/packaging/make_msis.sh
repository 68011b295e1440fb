#!/usr/bin/env bash
# Makes the installers the Wine tests install: release builds of versions 1.0.0 and 1.0.1
# from this build's programs, with a 4 KiB test image in place of the maker's.
# Usage: make_msis.sh BUILD_DIR OUT_DIR
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$1
out=$2
rm -rf "$out"
mkdir -p "$out"
"$root/packaging/windows/stage.sh" "$build" "$out/stage"
# Every byte value, in an order that is not the file's offset.
for ((i = 0; i < 4096; i++)); do printf -v byte '\\x%02x' $(((i * 167 + 13) % 256)); printf "$byte"; done \
  >"$out/test-image.bin"
for version in 1.0.0 1.0.1; do
  "$root/packaging/windows/build-msi.sh" --stage "$out/stage" --version "$version" \
    --firmware "$out/test-image.bin" --out "$out/k7r-updater-$version-x64.msi"
done
