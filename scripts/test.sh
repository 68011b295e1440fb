#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UBSan, warnings as errors, and runs every test:
# the native tests through CTest (unit, emulated speaker, GUI under Xvfb) and the pages' tests.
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
