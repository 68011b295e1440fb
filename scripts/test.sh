#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UBSan, warnings as errors, and runs every test:
# the native tests through CTest (unit, emulated speaker, GUI under Xvfb), the pages' tests,
# and the Debian package's; the Windows cross build's tests under Wine, its zip and its MSI;
# then fuzzes each libFuzzer target for a minute, and runs the native tests again under
# ThreadSanitizer.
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
# The signed apt repository, from that test's .deb.
tests/packaging/apt_repository_test.sh build/ci/package-test/one/k7r-updater_*.deb build/ci/apt-repository-test

# Windows: the cross build (mingw-w64), its tests under Wine (tests/windows, the installer's
# among them), and the zip and the MSI for Windows users: no release without the maker's
# image; a development build made twice (the same bytes), checked for its files and entries.
start=$SECONDS
cmake --preset windows-cross
cmake --build --preset windows-cross -j "$jobs"
ctest --preset windows-cross -j "$jobs"
if scripts/package-windows.sh >/dev/null 2>&1; then
  echo "package-windows.sh made a release without the maker's image" >&2; exit 1
fi
mapfile -t packages < <(scripts/package-windows.sh --development)
zip=${packages[0]} msi=${packages[1]}
mapfile -t again < <(scripts/package-windows.sh --development --out build/package-windows/again)
cmp "$zip" "${again[0]}" && cmp "$msi" "${again[1]}"
listing=$(unzip -Z1 "$zip")
for f in k7r-flash.exe hidapi.dll README.txt licences/k7r-updater.txt licences/hidapi/LICENSE.txt; do
  grep -qx "k7r-flash-[0-9.]*-windows-x64/$f" <<<"$listing" || { echo "$zip lacks $f" >&2; exit 1; }
done
listing=$(msiextract -l "$msi")
for f in k7r-updater.exe WebView2Loader.dll k7r-flash.exe hidapi.dll licences/k7r-updater.txt \
  licences/hidapi/LICENSE.txt licences/webview2/LICENSE.txt; do
  grep -qx "K7R Updater/$f" <<<"$listing" || { echo "$msi lacks $f" >&2; exit 1; }
done
properties=$(msiinfo export "$msi" Property)
for p in "ProductName	K7R Updater (development build)" "Manufacturer	VELM Audio" "ALLUSERS	1"; do
  grep -qx "$p"$'\r' <<<"$properties" || { echo "$msi: no property $p" >&2; exit 1; }
done
echo "Windows cross build, tests, zip and MSI: $((SECONDS - start)) s"
# The signed Windows release, from that build's programs.
tests/packaging/signing_test.sh build/windows-cross build/windows-cross/signing-test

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
