#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UBSan, warnings as errors, and runs every test:
# the native tests through CTest (unit, emulated speaker, GUI under Xvfb), the pages' tests,
# and the Debian package's.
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
