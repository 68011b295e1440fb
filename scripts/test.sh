#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UBSan, warnings as errors, and runs every test:
# the native tests through CTest (unit, emulated speaker, GUI under Xvfb), the pages' tests,
# and the Debian package's; the Windows cross build's tests under Wine and its zip; then fuzzes
# each libFuzzer target for a minute, and runs the native tests again under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
scripts/check-format.sh
if [[ -f ui/package.json ]]; then
  (cd ui && npm ci --no-audit --no-fund --loglevel=error)
fi

jobs=$(nproc)
cmake --preset ci
cmake --build --preset ci -j "$jobs"
ctest --preset ci -j "$jobs"

if [[ -f ui/package.json ]]; then
  (cd ui && npm test)
  if grep -q '"test:browser"' ui/package.json; then
    (cd ui && npm run test:browser)
  fi
fi

# The Debian package: built twice (identical), checked, installed, run and purged.
tests/packaging/package_test.sh build/ci/emulator/libk7r-emulated-speaker.so build/ci/package-test

# Windows: the cross build (mingw-w64), its tests under Wine (tests/windows), and the zip for
# Windows users, checked for its files.
start=$SECONDS
cmake --preset windows-cross
cmake --build --preset windows-cross -j "$jobs"
ctest --preset windows-cross -j "$jobs"
zip=$(scripts/package-windows.sh)
listing=$(unzip -Z1 "$zip")
for f in k7r-flash.exe hidapi.dll README.txt licences/k7r-updater.txt licences/hidapi/LICENSE.txt; do
  grep -qx "k7r-flash-[0-9.]*-windows-x64/$f" <<<"$listing" || { echo "$zip lacks $f" >&2; exit 1; }
done
echo "Windows cross build, tests and zip: $((SECONDS - start)) s"

# The libFuzzer targets (clang, ASan + UBSan): every corpus input replayed, then each target
# fuzzed for a minute, two at a time. A finding fails here; its input is kept in
# build/fuzz/fuzz/<target>/findings/ and the fuzzer's log in build/fuzz/fuzz/<target>/run.log.
start=$SECONDS
cmake --preset fuzz
cmake --build --preset fuzz -j "$jobs"
ctest --preset fuzz -j 2
cat build/fuzz/fuzz/*/summary.txt
echo "fuzz targets: $((SECONDS - start)) s"

# Every native test again under ThreadSanitizer (suppressions and options: tests/tsan.supp and
# the tsan test preset).
start=$SECONDS
cmake --preset tsan
cmake --build --preset tsan -j "$jobs"
ctest --preset tsan -j "$jobs"
echo "ThreadSanitizer build and tests: $((SECONDS - start)) s"
